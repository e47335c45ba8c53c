#include "local/terminal/terminal_status.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

struct StatusCase {
  std::string code;
  unsigned refused;  // as the service's own refusal
  unsigned thrown;   // as a failure thrown while a request is handled
};

TEST(TerminalStatus, EachCodeHasItsStatus) {
  const StatusCase cases[] = {
      {"local_clients_only", 403, 400},
      {"unauthorized", 401, 400},
      {"queue_full", 429, 400},
      {"json_required", 415, 400},
      {"request_too_large", 413, 413},
      {"not_found", 404, 400},
      {"job_not_found", 404, 400},
      {"file_not_found", 404, 400},
      {"file_missing", 410, 400},
      // Every other code is a bad request, whichever way it comes.
      {"invalid_json", 400, 400},
      {"invalid_job", 400, 400},
      {"file_access_failed", 400, 400},
      {"operation_failed", 400, 400},
      {"", 400, 400},
      {"Queue_Full", 400, 400},
  };
  for (const StatusCase& c : cases) {
    EXPECT_EQ(terminalRefusalStatus(c.code), c.refused) << c.code;
    EXPECT_EQ(terminalFailureStatus(c.code), c.thrown) << c.code;
  }
}

TEST(TerminalStatus, GoodAnswersAndRangeRefusals) {
  EXPECT_EQ(kTerminalStatusOk, 200u);
  EXPECT_EQ(kTerminalStatusAccepted, 202u);
  EXPECT_EQ(kTerminalStatusPartial, 206u);
  EXPECT_EQ(kTerminalStatusRangeRefused, 416u);
}

}  // namespace
}  // namespace vantle
