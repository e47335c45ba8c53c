/*
 * Rethrows the given exception and lets the first matching handler choose the code, so the result
 * depends on the exception's type alone.
 */
#include "local/channel/failure_code.h"

#include <filesystem>
#include <ios>
#include <stdexcept>

#include "local/channel/coded_failure.h"
#include "local/channel/json.h"
#include "local/text/utf8.h"

namespace vantle {

std::string failureCode(std::exception_ptr error) {
  if (!error) return "operation_failed";
  try {
    // Rethrowing is how the type behind an exception_ptr is reached; null is answered before this,
    // because rethrowing null is undefined.
    std::rethrow_exception(error);
  } catch (const CodedFailure& failure) {
    return failure.code();
  } catch (const std::filesystem::filesystem_error&) {
    return "file_access_failed";
  } catch (const std::ios_base::failure&) {
    return "file_access_failed";
  } catch (const Json::exception&) {
    return "invalid_json";
  } catch (const Utf8Error&) {
    return "invalid_json";
  } catch (const std::invalid_argument&) {
    // What the standard number conversions throw for a text that is not a number.
    return "invalid_json";
  } catch (...) {
    return "operation_failed";
  }
}

}  // namespace vantle
