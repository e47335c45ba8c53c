#pragma once

// Every pixel size of the render side comes from here, so the overlay pictures, the video logo's
// box and the encoded movie agree to the pixel.

#include <string>

#include "local/channel/json.h"

namespace vantle {

// A frame size in pixels; both sides even and at least 2.
struct FrameSize {
  int width = 0;
  int height = 0;

  bool operator==(const FrameSize&) const = default;
};

// A whole-pixel box measured from the frame's top-left corner; width and height even and at
// least 2, and the box lies wholly inside the frame it was made for.
struct PixelBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const PixelBox&) const = default;
};

// The studio's live preview draws the canvas at most this wide and high, shaped as the output,
// and blurs the fill with a sigma of the design's blur divided by kPreviewBlurRatio; the render
// scales that blur to its own canvas, so the movie looks as the preview promised.
inline constexpr int kPreviewMaxWidth = 340;
inline constexpr int kPreviewMaxHeight = 280;
inline constexpr double kPreviewBlurRatio = 3;

// Raises an odd n by one; anything below 2 becomes 2 (yuv420 video needs even sides).
int even(int n);

// The output frame of a document's "aspect" ("r1x1", "r16x9", "r9x16") and "quality" ("economy",
// "medium", "high"). Throws QuotaException "invalid_spec" for an unknown value; the quality is
// checked first.
FrameSize frameSize(const std::string& aspect, const std::string& quality);

// The pixel box of a placement map ("x", "y", "width", "height": fractions of the frame, integers
// or reals) in a frame of the given size (sides at least 2, as frameSize gives). Throws
// QuotaException "invalid_spec" when one of the four is missing or not a number.
PixelBox pixelBox(const Json& placement, int frameWidth, int frameHeight);

// The box of a placement in a picture `width` x `height` that shows `frame` scaled: the frame's
// own pixelBox scaled to the picture, each edge at the nearest pixel, at least one pixel wide and
// high. A small picture thus shows the movie's boxes where they lie, instead of rounding again
// to even sides of its own. The same as pixelBox when the picture is the frame's size.
PixelBox scaledPixelBox(const Json& placement, const FrameSize& frame, int width, int height);

}  // namespace vantle
