/*
 * Turns a parsed Value tree into compact JSON text by appending to one string in a depth-first
 * walk. encode starts the walk, write recurses through lists and objects, and write_real and
 * encode_string settle how numbers and text are spelled. Members keep their stored order and
 * numbers ignore the locale, so equal trees give equal bytes.
 */
#include "core/canonical_json.h"

#include <charconv>
#include <cmath>

namespace core::spec {
namespace {

void write_real(std::string& out, double d) {
  if (!std::isfinite(d)) {
    // The reader never yields one; "null" keeps the text JSON all the same.
    out += "null";
    return;
  }
  // The bound keeps the cast in range and the integer exact: 3.0 gives "3", and -0.0 gives "0"
  // because the cast drops the sign.
  if (std::floor(d) == d && std::fabs(d) < 1e15) {
    out += std::to_string(static_cast<long long>(d));
    return;
  }
  // Shortest round-trip digits in positional form; 10^308 needs a little over 300 characters.
  char buffer[400];
  // to_chars adds no terminating zero, so result.ptr marks the end. Tiny values need room too:
  // 5e-324 takes 326 characters.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
  out.append(buffer, result.ptr);
}

void write(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case Value::Kind::Unsigned:
      out += std::to_string(v.unsigned_number);
      break;
    case Value::Kind::Signed:
      out += std::to_string(v.signed_number);
      break;
    case Value::Kind::Real:
      write_real(out, v.real);
      break;
    case Value::Kind::Text:
      out += encode_string(v.text);
      break;
    case Value::Kind::List:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        write(out, v.items[i]);
      }
      out += ']';
      break;
    case Value::Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        out += encode_string(v.members[i].key);
        out += ':';
        write(out, v.members[i].value);
      }
      out += '}';
      break;
  }
}

}  // namespace

std::string encode(const Value& value) {
  std::string out;
  write(out, value);
  return out;
}

std::string encode_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a negative char from a multi-byte character would pass the test for
    // control characters below.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end lines in JavaScript source, so they are escaped too.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two trailing bytes; the loop's own step passes the first.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace core::spec
