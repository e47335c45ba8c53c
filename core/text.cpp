/*
 * Checks, repairs, measures and cuts UTF-8 text, and parses numbers strictly from text. The
 * validity functions walk the bytes with sequence_at, which relies on lead_of for the permitted
 * ranges, while trimming and prefix cutting use the lighter decode, which expects well-formed
 * input. The integer parsers strip an optional sign and share parse_digits, each giving its own
 * limit; parse_real checks the syntax before it converts. No state is kept between calls.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace core::text {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts and the allowed range of the byte after it (the
// narrowed ranges exclude overlong forms, surrogates and code points past U+10FFFF). 0: not a lead.
struct Lead {
  int length;
  unsigned char low;
  unsigned char high;
};

// The narrowed ranges follow from the edges of each form. E0 9F BF would be U+07FF, which fits in
// two bytes, so E0 needs at least A0 next; ED A0 would start the surrogates at U+D800; F4 8F BF BF
// is U+10FFFF, the last code point.
Lead lead_of(unsigned char byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Bytes of the valid sequence at `pos`, or the negated count of bytes that form the longest
// ill-formed prefix (at least 1), which is what one replacement character stands for.
int sequence_at(std::string_view s, std::size_t pos) {
  const auto lead = lead_of(static_cast<unsigned char>(s[pos]));
  if (lead.length == 0) return -1;
  if (lead.length == 1) return 1;
  for (int k = 1; k < lead.length; ++k) {
    // Every failure returns the bytes accepted so far, never 0, so callers always advance. E2 82
    // 41 gives -2 and leaves 41 to be read anew; E0 80 gives -1.
    if (pos + k >= s.size()) return -k;
    const auto byte = static_cast<unsigned char>(s[pos + k]);
    const bool ok = k == 1 ? (byte >= lead.low && byte <= lead.high) : is_continuation(byte);
    if (!ok) return -k;
  }
  return lead.length;
}

// Decodes the well-formed sequence at `pos` and moves `pos` past it.
char32_t decode(std::string_view s, std::size_t& pos) {
  const auto byte = static_cast<unsigned char>(s[pos]);
  int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  // The lead byte gives its low bits and each later byte adds six: E2 82 AC starts at 2, becomes
  // 0x82, then 0x20AC.
  char32_t cp = length == 1   ? byte
                : length == 2 ? (byte & 0x1F)
                : length == 3 ? (byte & 0x0F)
                              : (byte & 0x07);
  for (int k = 1; k < length && pos + k < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  }
  // Clamped, so a stray byte in a text from outside never moves past its end.
  pos = std::min(pos + static_cast<std::size_t>(length), s.size());
  return cp;
}

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the first argument is folded, so the second must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) { return ascii_lower(a) == b; }

// The decimal syntax accepted by parse_real, checked before strtod, which would also take hex
// forms, "nan(...)" and leading spaces.
bool decimal_syntax(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // The sign is already skipped, so "-inf" is accepted as well as "inf".
  const auto rest = t.substr(i);
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
      equals_ignoring_case(rest, "nan")) {
    return true;
  }
  // Digits before and after the point share one count, so "5." and ".5" pass but "." does not.
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exponent_digits;
    // An exponent mark needs digits of its own: "1e" and "1e+" are rejected.
    if (exponent_digits == 0) return false;
  }
  return i == t.size();
}

// Digits only (at least one), accumulated without passing `limit`.
std::optional<std::uint64_t> parse_digits(std::string_view t, std::uint64_t limit) {
  if (t.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With limit 65535 and value 6553, digit 5
    // passes since 65530 / 10 is 6553, but digit 6 fails since 65529 / 10 is 6552.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// Empty input is valid.
bool valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const int n = sequence_at(bytes, pos);
    if (n < 0) return false;
    pos += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const int n = sequence_at(bytes, pos);
    if (n > 0) {
      out.append(bytes.substr(pos, static_cast<std::size_t>(n)));
      pos += static_cast<std::size_t>(n);
    } else {
      // These three bytes encode U+FFFD. One stands for the whole ill-formed prefix, so E2 82 41
      // becomes one replacement followed by "A".
      out.append("\xEF\xBF\xBD");
      pos += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  // A well-formed code point has exactly one byte that is not a continuation, so counting those is
  // enough: C3 A9 counts 1.
  for (char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Stops at the end of the text, so a count larger than its length returns all of it.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) decode(text, pos);
  return std::string(text.substr(0, pos));
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_space(decode(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead, so that a multi-byte space such as U+3000
    // (E3 80 80) is tested and removed whole.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    // decode moves the position it is given; the copy leaves start in place to become the new end.
    std::size_t probe = start;
    if (!is_space(decode(text, probe))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The pieces are views into the argument and are valid only as long as its characters live. An
// empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<double> parse_real(std::string_view text) {
  if (!decimal_syntax(text)) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise. Syntax is the only ground for
  // refusal, so "inf" and "nan" come back as values and callers must check for finite numbers
  // themselves.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::uint64_t max = std::numeric_limits<std::int64_t>::max();
  // The negative side reaches one further than the positive, so the limit depends on the sign.
  // Only one sign is removed, and "+-5" fails on the second.
  const auto magnitude = parse_digits(text, negative ? max + 1 : max);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  // This magnitude does not fit in int64_t, so the minimum is returned directly instead of by
  // negation.
  if (*magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

// A minus sign is not stripped, so even "-0" is rejected.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return parse_digits(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint16_t> parse_u16(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // The limit makes 65536 fail here, so the cast below loses nothing.
  const auto value = parse_digits(text, std::numeric_limits<std::uint16_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// The branches choose the shortest form, and each following byte carries six bits: U+20AC falls in
// the third and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace core::text
