#pragma once

// The HTTP statuses of the job service's answers, all in one place: the statuses of its good
// answers, and one table from the code of a refusal to its status. The client and the tests read
// a refusal by its code; the status is what an ordinary HTTP client sees first.

#include <string_view>

namespace vantle {

// A job record, the health check or a whole movie.
inline constexpr unsigned kTerminalStatusOk = 200;
// A job taken into the queue.
inline constexpr unsigned kTerminalStatusAccepted = 202;
// The asked part of a movie.
inline constexpr unsigned kTerminalStatusPartial = 206;
// A range that is malformed or lies outside the movie; answered without a code.
inline constexpr unsigned kTerminalStatusRangeRefused = 416;

// The status of a refusal the service decides itself ({"error": code}); a code outside the table
// is a bad request.
unsigned terminalRefusalStatus(std::string_view code);

// The status of a failure thrown while a request is handled: only the codes the table marks as
// such keep their own status, every other failure is a bad request. (A thrown failure whose code
// happens to equal one of the service's own refusals, say "not_found" from the store, is still a
// bad request: the request reached nothing that is missing.)
unsigned terminalFailureStatus(std::string_view code);

}  // namespace vantle
