#pragma once

// Background removal for video logos. A logo video on a plain background becomes a QuickTime
// Animation (qtrle) movie with an alpha channel: decoded at 8 frames a second, its background
// colour taken from the frame corners, every pixel near that colour made transparent.

#include <QCoro/QCoroTask>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vantle {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;

  bool operator==(const Rgb&) const = default;
};

// Writes the background-free copy of the logo video `source` to `output` (a ".mov" path), and
// beside it the raw RGBA frames it was encoded from (output + ".rgba"). Returns `output`.
// Throws QuotaException "render_failed" when the probe, the decode, the frame-size check or the
// encode fails, and ProcessStartError when ffprobe or ffmpeg cannot be started at all.
QCoro::Task<std::string> matteLogo(std::string source, std::string output);

// The (width, height) of the first video stream as ffprobe reports it; "render_failed" unless
// both are above 1.
QCoro::Task<std::pair<int, int>> _size(std::string path);

// The background colour of decoded RGBA frames `width` pixels wide: of the four outer corners
// (top-left and top-right of the first frame, bottom-left and bottom-right of the last) the one
// most of the corners are near; the earliest wins a tie. `frames` holds at least one whole row.
Rgb _background(std::string_view frames, int width);

// The background removal itself, in place: the background colour of `frames` (RGBA, `width`
// pixels wide, one frame or many; see _background), then every pixel near it transparent and
// every other one opaque, its colour kept. The movie's copy and the studio's still of the logo
// both come from here, so they agree on every pixel.
void removeBackground(std::span<char> frames, int width);

// True when the colours are less than 140 apart in the sum of their channel differences.
bool _near(Rgb a, Rgb b);

}  // namespace vantle
