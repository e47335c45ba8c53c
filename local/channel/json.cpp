#include "local/channel/json.h"

namespace vantle {
namespace {

// Whether the text nests at most `limit` levels deep: one pass that counts brackets and braces
// outside strings, so it costs no stack, however deep the text. For every text the parser
// accepts this is the true depth; on any other text the parser refuses it anyway.
bool withinDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<Json> readJson(std::string_view text) {
  if (!withinDepth(text, kJsonDepthLimit)) return std::nullopt;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Json readJsonOrThrow(std::string_view text) {
  if (!withinDepth(text, kJsonDepthLimit)) {
    throw Json::parse_error::create(101, 0, "nesting deeper than the limit", nullptr);
  }
  return Json::parse(text);
}

}  // namespace vantle
