#pragma once

// The Unicode white space that texts are trimmed of: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, and (for the application)
// the byte-order mark U+FEFF. The core tool keeps U+FEFF, so it asks for ByteOrderMark::keep.

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class ByteOrderMark {
  trim,  // U+FEFF counts as white space
  keep,  // U+FEFF is an ordinary character
};

bool isUnicodeWhiteSpace(char32_t codePoint, ByteOrderMark bom = ByteOrderMark::trim);

// The text without leading and trailing white space. Ill-formed bytes are never white space and
// stay as they are.
std::string trimUnicodeWhiteSpace(std::string_view text, ByteOrderMark bom = ByteOrderMark::trim);

// The words of the text: its runs of code points between white space (U+FEFF counting as white
// space), in order, each ill-formed stretch decoded as U+FFFD.
std::vector<std::string> whiteSpaceWords(std::string_view text);

}  // namespace vantle
