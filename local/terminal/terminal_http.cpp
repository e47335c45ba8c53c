/*
 * Builds the job service's answers as owned libmicrohttpd responses and reads header values and
 * numbers from requests. Both kinds of error answer end in terminalJsonAnswer; they differ in
 * where the code comes from and in which function maps it to a status.
 */
#include "local/terminal/terminal_http.h"

#include <microhttpd.h>

#include <limits>
#include <new>
#include <utility>

#include "local/store/store_failure_code.h"
#include "local/terminal/terminal_status.h"

namespace vantle {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

}  // namespace

void TerminalResponseRelease::operator()(MHD_Response* response) const {
  // Gives up this owner's reference only; a response already queued on a connection lives on until
  // the server is done with it.
  MHD_destroy_response(response);
}

TerminalResponse terminalEmptyResponse() {
  // Static because a persistent buffer is neither copied nor freed by the library.
  static char nothing = 0;
  TerminalResponse response(MHD_create_response_from_buffer(0, &nothing, MHD_RESPMEM_PERSISTENT));
  if (!response) throw std::bad_alloc();
  return response;
}

TerminalAnswer terminalJsonAnswer(unsigned status, const Json& value) {
  // Bytes that are not UTF-8 become replacement characters; the default handler would throw here.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  TerminalResponse response(
      MHD_create_response_from_buffer(text.size(), text.data(), MHD_RESPMEM_MUST_COPY));
  if (!response) throw std::bad_alloc();
  MHD_add_response_header(response.get(), "Content-Type", kJsonType);
  MHD_add_response_header(response.get(), "Cache-Control", kTerminalNoStore);
  return {status, std::move(response)};
}

TerminalAnswer terminalErrorAnswer(const std::string& code) {
  return terminalJsonAnswer(terminalRefusalStatus(code), Json{{"error", code}});
}

TerminalAnswer terminalFailureAnswer(std::exception_ptr failure) {
  const std::string code = storeFailureCode(std::move(failure));
  return terminalJsonAnswer(terminalFailureStatus(code), Json{{"error", code}});
}

const char* terminalRequestHeader(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

std::optional<std::uint64_t> terminalWholeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps. Once at the largest number the value stays
    // there, but a later non-digit still gives no number.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      value = std::numeric_limits<std::uint64_t>::max();
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace vantle
