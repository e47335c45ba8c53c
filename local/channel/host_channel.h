#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <optional>
#include <string>

#include "local/channel/json.h"

namespace vantle {

// The name of the one platform channel between the application and its host.
inline constexpr const char* kHostChannelName = "vantle/local";

// The host answered the call with a failure of its own: a snake_case code and, sometimes, words.
class HostError : public std::exception {
 public:
  explicit HostError(std::string code, std::optional<std::string> message = std::nullopt);

  const std::string& code() const { return _code; }
  const std::optional<std::string>& message() const { return _message; }
  const char* what() const noexcept override { return _what.c_str(); }

 private:
  std::string _code;
  std::optional<std::string> _message;
  std::string _what;
};

// The host has no such method (an older or smaller host); callers fall back where they can.
class MissingMethod : public std::exception {
 public:
  explicit MissingMethod(std::string method);

  const std::string& method() const { return _method; }
  const char* what() const noexcept override { return _what.c_str(); }

 private:
  std::string _method;
  std::string _what;
};

// The application's side of "vantle/local". Calls go from the application to the host only.
// Every class that needs the host gets a HostChannel& in its constructor; tests pass a fake.
class HostChannel {
 public:
  virtual ~HostChannel() = default;

  // Runs one host method. Throws MissingMethod when the host lacks `method`, HostError when the
  // host reports a failure. A method without arguments receives null.
  virtual QCoro::Task<Json> invoke(std::string method, Json arguments = nullptr) = 0;
};

}  // namespace vantle
