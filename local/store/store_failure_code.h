#pragma once

#include <exception>
#include <string>

namespace vantle {

// failureCode for the layers that reach the store: a store file that cannot be opened or read
// (an SQLite failure to open, read or write it, or a refused permission) is a file-system failure
// seen through SQLite, "file_access_failed"; any other SQLite failure is "operation_failed";
// everything else is failureCode's answer.
std::string storeFailureCode(std::exception_ptr error);

}  // namespace vantle
