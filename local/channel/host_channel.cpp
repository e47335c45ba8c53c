/*
 * Builds the text of both exceptions once, in the constructor, so what() can return a pointer
 * without allocating.
 */
#include "local/channel/host_channel.h"

#include <utility>

namespace vantle {

HostError::HostError(std::string code, std::optional<std::string> message)
    : _code(std::move(code)), _message(std::move(message)) {
  // Reads the members because the parameters are already moved from; "render_failed" with "encoder
  // gone" gives "render_failed: encoder gone".
  _what = _message ? _code + ": " + *_message : _code;
}

MissingMethod::MissingMethod(std::string method) : _method(std::move(method)) {
  _what = "missing host method " + _method;
}

}  // namespace vantle
