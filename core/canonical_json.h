// The compact canonical JSON text of the tool's values: what "validate" prints after "OK" and the
// application stores as a batch's canonical document.
#pragma once

#include <string>
#include <string_view>

#include "core/json_reader.h"

namespace core::spec {

// No white space; objects in their own order; integral reals below 10^15 as integers; other
// reals in the shortest positional form that reads back the same, never with an exponent.
std::string encode(const Value& value);

// The quoted and escaped form of one well-formed UTF-8 text.
std::string encode_string(std::string_view text);

}  // namespace core::spec
