/*
 * Picks the code for an exception by rethrowing it: SQLite failures are sorted here by their
 * result code, and the rest goes to failureCode.
 */
#include "local/store/store_failure_code.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "local/channel/failure_code.h"

namespace vantle {

std::string storeFailureCode(std::exception_ptr error) {
  // rethrow_exception needs a non-null pointer, so null skips it.
  if (!error) return failureCode(error);
  try {
    std::rethrow_exception(error);
  } catch (const SQLite::Exception& failure) {
    const int code = failure.getErrorCode();
    const bool fileAccess = code == SQLITE_CANTOPEN || code == SQLITE_IOERR || code == SQLITE_PERM;
    return fileAccess ? "file_access_failed" : "operation_failed";
  } catch (...) {
    return failureCode(std::current_exception());
  }
}

}  // namespace vantle
