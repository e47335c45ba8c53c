#pragma once

#include <exception>
#include <string>

namespace vantle {

// The code a failure is reported with: a coded failure's own code (QuotaException,
// TerminalFailure, ...), "file_access_failed" for a file-system failure, "invalid_json" for a
// format failure (bad JSON, bad UTF-8, a number that does not parse), "operation_failed" for
// anything else and for no failure at all. A host's HostError is "operation_failed" too: its code
// names the host's failure, not one of the application's.
std::string failureCode(std::exception_ptr error);

}  // namespace vantle
