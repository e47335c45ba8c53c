#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "local/channel/json.h"

namespace vantle {

// Subtitles reach libass as a generated ASS script whose every segment is drawn in the look of
// its "style" caption entry, as the caption images of the overlay draw a caption: the plate in
// the placement box, the text centred in it at the size that fits (at most three lines), with its
// colour, opacity, outline and shadow. A segment without a style gets the default caption look
// (Inter on a dark pill near the bottom).

// How a caption's text is broken into lines and at which pixel size.
struct CaptionLines {
  double size = 0.0;
  std::vector<std::string> lines;
};

// Width in pixels of a text at a pixel size of 100 in the caption's font.
using TextWidth = std::function<double(const std::string&)>;

// The caption fit: greedy word wrap within `limit` pixels, shrinking the size from `startSize` by
// 0.9 per step (never below 8, at most 16 steps) until at most three lines of 1.1 x size fit in
// `boxHeight` - 4; what still needs more than three lines ends its third line in an ellipsis.
CaptionLines fitCaption(const std::string& text, double startSize, double limit, double boxHeight,
                        const TextWidth& width);

// The ASS script of `segments` (caption segments {"start", "end", "text", optional "style"}) for
// a width x height picture whose time 0 is `shiftSec` into the segments' clock: a segment shows
// from start - shiftSec to end - shiftSec; one that has ended by then is left out. `fontsFolder`
// holds the catalogue fonts, read for their metrics so the sizes match the caption images.
std::string subtitlesAss(const Json& segments, int width, int height, double shiftSec,
                         const std::filesystem::path& fontsFolder);

// Text made safe for an ASS event: braces and backslashes stay characters, never tags.
std::string assText(const std::string& text);

// "H:MM:SS.cc", rounded to the centisecond.
std::string assTime(double seconds);

// "&HAABBGGRR" with ASS's inverted alpha (00 opaque).
std::string assColour(int red, int green, int blue, double opacity);

}  // namespace vantle
