#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vantle {

// Key order is part of many of our formats (canonical documents, render map, manifest), so every
// JSON value of the application keeps its keys in insertion order.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects any JSON text from outside may have. Copying and
// writing a value recurse once per level, so a value tens of thousands of levels deep overflows
// the stack; no format of ours comes anywhere near this many levels.
inline constexpr std::size_t kJsonDepthLimit = 256;

// The one reader of JSON texts that come from outside (documents, request bodies, stored rows,
// answers of helpers and services). None when the text is no JSON, or nests deeper than
// kJsonDepthLimit.
std::optional<Json> readJson(std::string_view text);

// The same reader for callers whose failure mapping catches Json::exception: throws
// Json::parse_error where readJson gives none.
Json readJsonOrThrow(std::string_view text);

}  // namespace vantle
