#pragma once

// The ten caption fonts of the studio document and one line of text drawn in them. The text is
// rendered by ffmpeg's drawtext filter, the same text engine that the movie's burnt-in text
// uses, and comes back as raw RGBA pixels for the overlay painter to composite.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct CatalogEntry {
  const char* font;  // the name in the studio document
  const char* file;  // the file in the fonts folder
};

// The catalogue, in the studio document's order of fonts.
const std::array<CatalogEntry, 10>& fontCatalogue();

// The folder the font files are read from: "fonts" beside the running executable. Only this
// folder is searched: a folder under the working directory would let whatever folder the user
// starts the program in supply font files to the font parser.
std::string catalogFolder();

// The font file of a catalogue name, or nothing for an unknown name or a missing file.
std::optional<std::string> catalogFont(const std::string& name);

struct CatalogTextStyle {
  double opacity = 1;  // clamped to 0..1
  bool shadow = false;
  int strokeWidth = 0;  // none when 0 or less
  int strokeRed = 0;
  int strokeGreen = 0;
  int strokeBlue = 0;
};

// width x height x 4 bytes of straight-alpha RGBA, rows from the top, with the text centred; or
// nothing when the font is unknown or missing, the text is only white space, width or height is 1
// or less, fontSize is 0 or less, or ffmpeg fails. Never throws. Blocks while ffmpeg runs; a line
// drawn before in this process (same font file, text, size, colour, box and style) comes back
// without running ffmpeg again.
std::optional<std::vector<std::uint8_t>> catalogPixels(const std::string& font,
                                                       const std::string& text, int fontSize, int r,
                                                       int g, int b, int width, int height,
                                                       const CatalogTextStyle& style = {});

// Pieces of catalogPixels, open to the tests.

// catalogPixels with a font file instead of a catalogue name (no checks of its own).
std::optional<std::vector<std::uint8_t>> _drawtextPixels(const std::string& fontFile,
                                                         const std::string& text, int fontSize,
                                                         int r, int g, int b, int width, int height,
                                                         const CatalogTextStyle& style);

// The drawtext filter for one line read from textFile.
std::string _drawtextFilter(const std::string& fontFile, const std::string& textFile, int fontSize,
                            int r, int g, int b, const CatalogTextStyle& style);

// A path as a single-quoted drawtext option value: backslashes become "/", a colon is escaped,
// and a single quote closes the quote, stands escaped for both levels of filter parsing, and
// reopens it.
std::string _filterPath(const std::string& path);

// "0x" and two lower-case hexadecimal digits per channel, each clamped to 0..255.
std::string _hex(int r, int g, int b);

}  // namespace vantle
