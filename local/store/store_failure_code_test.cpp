/*
 * Throws real and hand-made exceptions through storeFailureCode and compares the codes, covering
 * both the SQLite branch and the hand-over to failureCode.
 */
#include "local/store/store_failure_code.h"

#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <stdexcept>

#include "local/channel/quota_exception.h"
#include "local/store/ledger.h"

namespace vantle {
namespace {

std::string codeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return storeFailureCode(std::current_exception());
  }
  // Reached only when the action throws nothing, so a missing failure shows up as a mismatch.
  return "none";
}

TEST(StoreFailureCode, AStoreFileThatCannotBeOpenedOrReadIsAFileFailure) {
  EXPECT_EQ(codeOf([] { Ledger::readOnly("/nonexistent/folder/store.sqlite3"); }),
            "file_access_failed");
  // Exceptions built from a bare result code stand for failures that are hard to cause with a real
  // file. A busy or corrupt store is not a file failure.
  const struct {
    int code;
    const char* expected;
  } cases[] = {
      {SQLITE_CANTOPEN, "file_access_failed"}, {SQLITE_IOERR, "file_access_failed"},
      {SQLITE_PERM, "file_access_failed"},     {SQLITE_CONSTRAINT, "operation_failed"},
      {SQLITE_BUSY, "operation_failed"},       {SQLITE_CORRUPT, "operation_failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codeOf([&] { throw SQLite::Exception("sql", c.code); }), c.expected) << c.code;
  }
}

TEST(StoreFailureCode, EverythingElseIsTheGeneralCode) {
  EXPECT_EQ(codeOf([] { throw QuotaException("batch_closed"); }), "batch_closed");
  EXPECT_EQ(codeOf([] { throw std::invalid_argument("stoi"); }), "invalid_json");
  EXPECT_EQ(codeOf([] { throw std::runtime_error("other"); }), "operation_failed");
  // A null pointer cannot be thrown, so this call goes around codeOf.
  EXPECT_EQ(storeFailureCode(nullptr), "operation_failed");
}

}  // namespace
}  // namespace vantle
