#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vantle {

// The coded failure of terminal mode. It carries only a snake_case code ("invalid_job",
// "env_not_found", ...), which every JSON answer of terminal mode prints as "error"; no words
// travel with it.
class TerminalFailure : public std::exception {
 public:
  explicit TerminalFailure(std::string code) : _code(std::move(code)) {}

  const std::string& code() const noexcept { return _code; }
  const char* what() const noexcept override { return _code.c_str(); }

 private:
  std::string _code;
};

}  // namespace vantle
