/*
 * Decodes UTF-8 one step at a time and builds validation, decoding, counting and cutting on that
 * single walk. step() judges the bytes at a position, and forEachStep() repeats it until the text
 * ends or the visitor returns false. Because the callers share the walk, they agree on where an
 * ill-formed stretch starts and ends. Encoding runs the other way through appendUtf8, which also
 * writes the replacement characters.
 */
#include "local/text/utf8.h"

#include <cstdint>

namespace vantle {
namespace {

// One step of decoding at `pos`: either a well-formed code point or the length of the maximal
// ill-formed subpart that starts there (always at least one byte).
struct Step {
  bool valid;
  char32_t codePoint;
  std::size_t length;
};

std::uint8_t byteAt(std::string_view bytes, std::size_t pos) {
  // char may be signed; without the cast, bytes from 0x80 up could compare as negative numbers.
  return static_cast<std::uint8_t>(bytes[pos]);
}

bool inRange(std::uint8_t byte, std::uint8_t low, std::uint8_t high) {
  return byte >= low && byte <= high;
}

// The range allowed for the second byte after a given lead byte (Unicode table 3-7); this is
// where overlong forms, surrogates and values above U+10FFFF are refused.
void secondByteRange(std::uint8_t lead, std::uint8_t& low, std::uint8_t& high) {
  low = 0x80;
  high = 0xBF;
  // E0 A0 80 is U+0800, the first value that needs three bytes; a lower second byte would be
  // overlong.
  if (lead == 0xE0) low = 0xA0;
  // ED A0 80 would be U+D800, the first surrogate.
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
}

// `pos` must lie inside `bytes`, since the lead byte is read unchecked.
Step step(std::string_view bytes, std::size_t pos) {
  const std::uint8_t lead = byteAt(bytes, pos);
  if (lead < 0x80) return {true, lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // C0 and C1 could only begin overlong forms, so they fall through to the one-byte error, as do
  // stray continuation bytes and leads from F5 up.
  if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
    value = lead & 0x1F;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    value = lead & 0x0F;
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {false, 0, 1};
  }
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  secondByteRange(lead, low, high);
  for (std::size_t i = 1; i < length; ++i) {
    // The text ends inside the sequence: the `i` bytes accepted so far form one ill-formed step.
    if (pos + i >= bytes.size()) return {false, 0, i};
    const std::uint8_t next = byteAt(bytes, pos + i);
    // The refused byte is not counted in the length, so the next step reads it as a lead: E2 82 41
    // gives an error of length 2, then "A".
    if (!inRange(next, i == 1 ? low : 0x80, i == 1 ? high : 0xBF)) return {false, 0, i};
    // For C3 A9 the lead leaves 3, and (3 << 6) | 0x29 is 0xE9.
    value = (value << 6) | (next & 0x3F);
  }
  return {true, value, length};
}

template <typename Visit>
void forEachStep(std::string_view bytes, Visit visit) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Step s = step(bytes, pos);
    if (!visit(pos, s)) return;
    // A step is at least one byte long, so the walk always moves on.
    pos += s.length;
  }
}

// Byte length of the longest prefix of whole steps whose total weight stays within `limit`.
template <typename Weight>
std::size_t prefixWithin(std::string_view text, std::size_t limit, Weight weight) {
  std::size_t used = 0;
  std::size_t end = 0;
  forEachStep(text, [&](std::size_t pos, const Step& s) {
    const std::size_t w = weight(s);
    // Stops at the first step that does not fit, even if a lighter one follows; otherwise the
    // result would not be a prefix.
    if (used + w > limit) return false;
    used += w;
    end = pos + s.length;
    return true;
  });
  return end;
}

// An ill-formed step weighs 1, the same as the U+FFFD that stands for it.
std::size_t utf16Units(const Step& s) { return s.valid && s.codePoint > 0xFFFF ? 2 : 1; }

}  // namespace

Utf8Error::Utf8Error(std::size_t offset)
    : std::runtime_error("invalid UTF-8 at byte " + std::to_string(offset)), _offset(offset) {}

bool isValidUtf8(std::string_view bytes) {
  bool valid = true;
  // The assignment is meant: it records the verdict and, being the return value, ends the walk at
  // the first error.
  forEachStep(bytes, [&](std::size_t, const Step& s) { return valid = s.valid; });
  return valid;
}

std::string strictUtf8(std::string_view bytes) {
  forEachStep(bytes, [](std::size_t pos, const Step& s) {
    if (!s.valid) throw Utf8Error(pos);
    return true;
  });
  return std::string(bytes);
}

std::u32string decodeUtf8(std::string_view bytes) {
  std::u32string out;
  // A step takes at least one byte, so there are never more code points than bytes.
  out.reserve(bytes.size());
  forEachStep(bytes, [&](std::size_t pos, const Step& s) {
    if (!s.valid) throw Utf8Error(pos);
    out.push_back(s.codePoint);
    return true;
  });
  return out;
}

std::u32string decodeUtf8WithReplacement(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  forEachStep(bytes, [&](std::size_t, const Step& s) {
    out.push_back(s.valid ? s.codePoint : kReplacementCharacter);
    return true;
  });
  return out;
}

std::string utf8WithReplacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  forEachStep(bytes, [&](std::size_t pos, const Step& s) {
    if (s.valid) {
      out.append(bytes.substr(pos, s.length));
    } else {
      appendUtf8(out, kReplacementCharacter);
    }
    return true;
  });
  return out;
}

void appendUtf8(std::string& out, char32_t codePoint) {
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    codePoint = kReplacementCharacter;
  }
  auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

std::string encodeUtf8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t c : codePoints) appendUtf8(out, c);
  return out;
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  // The comma expression counts the step, then returns true to keep the walk going.
  forEachStep(text, [&](std::size_t, const Step&) { return ++count, true; });
  return count;
}

std::string truncateCodePoints(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, prefixWithin(text, count, [](const Step&) { return 1; })));
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  forEachStep(text, [&](std::size_t, const Step& s) { return units += utf16Units(s), true; });
  return units;
}

std::string truncateUtf16(std::string_view text, std::size_t units) {
  return std::string(text.substr(0, prefixWithin(text, units, utf16Units)));
}

}  // namespace vantle
