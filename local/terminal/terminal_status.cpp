/*
 * One constant table maps error codes to HTTP statuses, and two lookups read it, differing only in
 * whether the thrown flag counts.
 */
#include "local/terminal/terminal_status.h"

#include <algorithm>
#include <array>

namespace vantle {

namespace {

constexpr unsigned kBadRequest = 400;

struct Refusal {
  std::string_view code;
  unsigned status;
  // Whether a thrown failure with this code is answered with this status too.
  bool thrown;
};

constexpr std::array kRefusals{
    Refusal{"local_clients_only", 403, false}, Refusal{"unauthorized", 401, false},
    Refusal{"queue_full", 429, false},         Refusal{"json_required", 415, false},
    Refusal{"request_too_large", 413, true},   Refusal{"not_found", 404, false},
    Refusal{"job_not_found", 404, false},      Refusal{"file_not_found", 404, false},
    Refusal{"file_missing", 410, false},
};

const Refusal* refusal(std::string_view code) {
  // The comparison is exact and case-sensitive, so "Queue_Full" matches no entry.
  const auto found = std::find_if(kRefusals.begin(), kRefusals.end(),
                                  [&](const Refusal& entry) { return entry.code == code; });
  // The pointer refers into a static table, so it never dangles; null means the code is not
  // listed.
  return found == kRefusals.end() ? nullptr : &*found;
}

}  // namespace

unsigned terminalRefusalStatus(std::string_view code) {
  const Refusal* entry = refusal(code);
  return entry ? entry->status : kBadRequest;
}

unsigned terminalFailureStatus(std::string_view code) {
  const Refusal* entry = refusal(code);
  // Being listed is not enough here: "queue_full" has 429 but thrown is false, giving 400, while
  // "request_too_large" keeps 413.
  return entry && entry->thrown ? entry->status : kBadRequest;
}

}  // namespace vantle
