#pragma once

// UTF-8 helpers shared by every part of the application. Texts are UTF-8 std::string; lengths
// are counted here and nowhere else, so every limit ("at most 120 code points", "at most 180
// UTF-16 code units") is measured the same way.
//
// Well-formed UTF-8 is the one of the Unicode standard: no overlong forms, no encoded surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF. The counting and cutting functions accept any bytes:
// an ill-formed stretch counts as what utf8WithReplacement makes of it (one U+FFFD for each
// maximal ill-formed subpart), and a cut never falls inside a sequence.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantle {

// Thrown by the strict decoders; offset() is the byte offset of the first ill-formed sequence.
class Utf8Error : public std::runtime_error {
 public:
  explicit Utf8Error(std::size_t offset);
  std::size_t offset() const { return _offset; }

 private:
  std::size_t _offset;
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// Strict decoding: the bytes as they are when well-formed, else Utf8Error.
std::string strictUtf8(std::string_view bytes);

// Strict decoding to code points; throws Utf8Error on ill-formed input.
std::u32string decodeUtf8(std::string_view bytes);

// Lenient decoding: every maximal ill-formed subpart becomes U+FFFD (the Unicode and WHATWG
// practice, so "\xE2\x82" followed by "A" gives U+FFFD "A", and "\xC0\xAF" gives two U+FFFD).
std::string utf8WithReplacement(std::string_view bytes);
std::u32string decodeUtf8WithReplacement(std::string_view bytes);

// Appends the UTF-8 form of one code point; a surrogate or a value above U+10FFFF appends U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);
std::string encodeUtf8(std::u32string_view codePoints);

// Number of Unicode code points.
std::size_t codePointCount(std::string_view text);

// The first `count` code points (the whole text when it has no more).
std::string truncateCodePoints(std::string_view text, std::size_t count);

// Number of UTF-16 code units (2 for each code point above U+FFFF).
std::size_t utf16Length(std::string_view text);

// The longest prefix of whole code points that is at most `units` UTF-16 code units long. A code
// point that would be split in two halves of a surrogate pair is left out whole, since UTF-8
// cannot carry half of one.
std::string truncateUtf16(std::string_view text, std::size_t units);

}  // namespace vantle
