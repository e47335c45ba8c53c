#pragma once

// The built-in 5 x 7 bitmap font: the overlay's last resort when no catalogue font can draw a
// text, so a label or caption is never silently lost.

#include <array>
#include <cstdint>

namespace vantle {

// The seven row masks of a character, top row first; bit 4 is the leftmost of the five columns.
// A lower-case letter without a glyph of its own uses its upper-case one; any other character
// without a glyph gets an outlined box.
std::array<std::uint8_t, 7> _glyphRows(char32_t codePoint);

}  // namespace vantle
