#pragma once

// The pieces of the job service's HTTP exchanges that its request handler and its movie answers
// share: answers ready to queue on the HTTP server, and reading a request's head.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local/channel/json.h"

struct MHD_Connection;
struct MHD_Response;

namespace vantle {

// Answers that hold the user's data are never kept by a cache.
inline constexpr const char* kTerminalNoStore = "private, no-store";

struct TerminalResponseRelease {
  void operator()(MHD_Response* response) const;
};
using TerminalResponse = std::unique_ptr<MHD_Response, TerminalResponseRelease>;

struct TerminalAnswer {
  unsigned status;
  TerminalResponse response;
};

// A response without a body. Each of these throws std::bad_alloc when the server cannot make one.
TerminalResponse terminalEmptyResponse();
// `value` as JSON, never cached.
TerminalAnswer terminalJsonAnswer(unsigned status, const Json& value);
// {"error": code} with the refusal's status.
TerminalAnswer terminalErrorAnswer(const std::string& code);
// {"error": the failure's code} with the status of a thrown failure.
TerminalAnswer terminalFailureAnswer(std::exception_ptr failure);

// The value of the request header `name`, or null.
const char* terminalRequestHeader(MHD_Connection* connection, const char* name);

// A run of decimal digits as a number; past the largest number, the largest number (which no file
// reaches, so such a range is simply unsatisfiable).
std::optional<std::uint64_t> terminalWholeNumber(std::string_view text);

}  // namespace vantle
