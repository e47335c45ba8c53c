/*
 * Wraps sample errors in an exception_ptr and compares the code that comes back, covering coded
 * failures, file and format failures, and the fallback.
 */
#include "local/channel/failure_code.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ios>
#include <stdexcept>
#include <system_error>

#include "local/channel/host_channel.h"
#include "local/channel/json.h"
#include "local/channel/quota_exception.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

// A coded failure of a layer this one does not know, as terminal mode's own is.
class UpperFailure : public CodedFailure {
 public:
  using CodedFailure::CodedFailure;
};

// Error is deduced by value, so a sample handed over through a base reference would be sliced and
// matched as that base.
template <typename Error>
std::string codeFor(Error error) {
  return failureCode(std::make_exception_ptr(error));
}

TEST(FailureCode, CodedFailuresKeepTheirCode) {
  EXPECT_EQ(codeFor(QuotaException("batch_closed")), "batch_closed");
  EXPECT_EQ(codeFor(UpperFailure("invalid_job")), "invalid_job");
}

TEST(FailureCode, FileAndFormatFailuresHaveTheirCodes) {
  namespace fs = std::filesystem;
  EXPECT_EQ(codeFor(fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied))),
            "file_access_failed");
  EXPECT_EQ(codeFor(std::ios_base::failure("read")), "file_access_failed");
  EXPECT_EQ(codeFor(Utf8Error(3)), "invalid_json");
  EXPECT_EQ(codeFor(std::invalid_argument("stoi")), "invalid_json");
  std::exception_ptr parse;
  try {
    // The text stops where a value is due, so the parser throws its own error; had it not thrown,
    // `parse` would stay null and yield "operation_failed".
    const Json ignored = Json::parse("{\"a\": ");
  } catch (...) {
    parse = std::current_exception();
  }
  EXPECT_EQ(failureCode(parse), "invalid_json");
}

TEST(FailureCode, AnythingElseIsOperationFailed) {
  EXPECT_EQ(codeFor(std::runtime_error("other")), "operation_failed");
  EXPECT_EQ(codeFor(HostError("render_failed")), "operation_failed");
  // An int is no std::exception, so only the catch-all handler can take it.
  EXPECT_EQ(codeFor(42), "operation_failed");
  EXPECT_EQ(failureCode(nullptr), "operation_failed");
}

}  // namespace
}  // namespace vantle
