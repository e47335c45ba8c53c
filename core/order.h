// Whether a requested clip order names exactly the clips a batch holds.
#pragma once

#include <string>
#include <vector>

namespace core::order {

// True when `requested` has the length of `current`, and each of its ids occurs in `current`
// and not earlier in `requested`.
bool order_matches(const std::vector<std::string>& current,
                   const std::vector<std::string>& requested);

}  // namespace core::order
