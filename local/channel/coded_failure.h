#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vantle {

// What every coded failure of the application shares: only a lower-case snake_case code
// ("batch_closed", "invalid_job", ...), since the views alone turn codes into words. Each layer
// throws its own kind (QuotaException, TerminalFailure); failureCode reads any of them through
// this base, so the mapping to codes needs to know none of the layers above it.
class CodedFailure : public std::exception {
 public:
  explicit CodedFailure(std::string code) : _code(std::move(code)) {}

  const std::string& code() const noexcept { return _code; }
  const char* what() const noexcept override { return _code.c_str(); }

 private:
  std::string _code;
};

}  // namespace vantle
