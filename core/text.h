// Small UTF-8 and number helpers of the core tool. The tool links nothing of the application, so
// it keeps its own copies of the few text rules its command line and its formats need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::text {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Number of code points of a well-formed UTF-8 text.
std::size_t code_points(std::string_view text);

// The first `count` code points of a well-formed UTF-8 text.
std::string first_code_points(std::string_view text, std::size_t count);

// The text without leading and trailing Unicode white space (U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). The byte-order mark
// is not white space here.
std::string_view trim(std::string_view text);

// ASCII letters lower-cased, every other byte unchanged, so byte positions stay the same.
std::string ascii_lower(std::string_view text);

// Splits at every occurrence of `separator`; n separators give n + 1 pieces.
std::vector<std::string_view> split(std::string_view text, char separator);

// A real number in the usual decimal syntax: optional sign, digits with an optional point, an
// optional exponent, or "inf", "infinity", "nan" in any case. Nothing else (no spaces, no hex).
std::optional<double> parse_real(std::string_view text);

// A signed 64-bit decimal integer with an optional "+" or "-".
std::optional<std::int64_t> parse_i64(std::string_view text);

// An unsigned 64-bit decimal integer with an optional "+".
std::optional<std::uint64_t> parse_u64(std::string_view text);

// An unsigned 16-bit decimal integer with an optional "+".
std::optional<std::uint16_t> parse_u16(std::string_view text);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace core::text
