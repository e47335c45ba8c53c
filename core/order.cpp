/*
 * Compares two id lists as permutations through equal length, membership and no repeats: current
 * {a, b} accepts requested {b, a} and rejects {a, a}.
 */
#include "core/order.h"

#include <algorithm>
#include <unordered_set>

namespace core::order {

bool order_matches(const std::vector<std::string>& current,
                   const std::vector<std::string>& requested) {
  if (current.size() != requested.size()) return false;
  std::unordered_set<std::string> seen;
  for (const auto& id : requested) {
    if (std::find(current.begin(), current.end(), id) == current.end()) return false;
    if (!seen.insert(id).second) return false;
  }
  return true;
}

}  // namespace core::order
