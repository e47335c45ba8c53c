#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vantle {

// The one coded failure of the store, the render code and the desks. It carries only a
// lower-case snake_case code ("batch_closed", "invalid_spec", ...): the views alone turn codes
// into words, so no message travels with it.
class QuotaException : public std::exception {
 public:
  explicit QuotaException(std::string code) : _code(std::move(code)) {}

  const std::string& code() const noexcept { return _code; }
  const char* what() const noexcept override { return _code.c_str(); }

 private:
  std::string _code;
};

}  // namespace vantle
