/*
 * Trims and splits text on Unicode white space. Trimming inspects code points from both ends of
 * the raw bytes and returns a slice, so ill-formed bytes survive; splitting decodes the whole text
 * and encodes the words again, so they turn into U+FFFD.
 */
#include "local/text/white_space.h"

#include <utility>

#include "local/text/utf8.h"

namespace vantle {
namespace {

// Decodes the one code point at `pos`; ill-formed bytes give a value that is never white space.
char32_t codePointAt(std::string_view text, std::size_t pos, std::size_t& length) {
  const std::size_t lead = static_cast<unsigned char>(text[pos]);
  // A stray continuation byte gets length 2 here, but then fails the validity check and becomes a
  // single bad byte.
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (pos + length > text.size() || !isValidUtf8(text.substr(pos, length))) {
    length = 1;
    return kReplacementCharacter;
  }
  return decodeUtf8(text.substr(pos, length)).front();
}

// Start of the code point that ends at `end` (exclusive), walking back over continuation bytes.
std::size_t previousStart(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // A sequence has at most three continuation bytes, so the walk back covers four bytes at most.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

bool isUnicodeWhiteSpace(char32_t c, ByteOrderMark bom) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    case 0xFEFF:
      return bom == ByteOrderMark::trim;
    default:
      return false;
  }
}

std::string trimUnicodeWhiteSpace(std::string_view text, ByteOrderMark bom) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!isUnicodeWhiteSpace(codePointAt(text, begin, length), bom)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previousStart(text, end);
    // Stray continuation bytes can lead the walk back into white space already trimmed in front.
    if (start < begin) break;
    std::size_t length = 0;
    const char32_t c = codePointAt(text, start, length);
    // The code point must end exactly at `end`: in "x\xC2\xA0\x80" the walk reaches C2, whose two
    // bytes stop short of the stray 80, so nothing is cut.
    if (start + length != end || !isUnicodeWhiteSpace(c, bom)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> whiteSpaceWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : decodeUtf8WithReplacement(text)) {
    if (isUnicodeWhiteSpace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before reuse.
      word.clear();
    } else {
      appendUtf8(word, c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace vantle
