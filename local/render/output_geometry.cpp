#include "local/render/output_geometry.h"

#include <algorithm>
#include <cmath>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

double placementValue(const Json& placement, const char* key) {
  if (!placement.is_object()) throw QuotaException("invalid_spec");
  const auto found = placement.find(key);
  // is_number() is false for booleans, so true/false are refused like texts and null.
  if (found == placement.end() || !found->is_number()) throw QuotaException("invalid_spec");
  return found->get<double>();
}

// Clamps in real numbers before converting, so a placement far outside [0, 1] cannot overflow
// the conversion to int. std::round and std::floor keep the required rounding modes.
int clampToInt(double value, int lo, int hi) {
  if (std::isnan(value)) return lo;
  return static_cast<int>(
      std::min(std::max(value, static_cast<double>(lo)), static_cast<double>(hi)));
}

// Largest even number not above n (n >= 2 wherever it is used).
int evenFloor(int n) { return n - (n % 2); }

}  // namespace

int even(int n) {
  if (n % 2 != 0) n += 1;
  return n < 2 ? 2 : n;
}

FrameSize frameSize(const std::string& aspect, const std::string& quality) {
  int longSide = 0;
  if (quality == "economy") {
    longSide = 480;
  } else if (quality == "medium") {
    longSide = 720;
  } else if (quality == "high") {
    longSide = 1080;
  } else {
    throw QuotaException("invalid_spec");
  }
  longSide = even(longSide);
  if (aspect == "r1x1") return {longSide, longSide};
  const int shortSide = even(static_cast<int>(std::round(static_cast<double>(longSide * 9) / 16)));
  if (aspect == "r16x9") return {longSide, shortSide};
  if (aspect == "r9x16") return {shortSide, longSide};
  throw QuotaException("invalid_spec");
}

PixelBox pixelBox(const Json& placement, int frameWidth, int frameHeight) {
  const double fx = placementValue(placement, "x");
  const double fy = placementValue(placement, "y");
  const double fw = placementValue(placement, "width");
  const double fh = placementValue(placement, "height");

  PixelBox box;
  box.x = clampToInt(std::floor(fx * frameWidth), 0, frameWidth - 2);
  box.y = clampToInt(std::floor(fy * frameHeight), 0, frameHeight - 2);
  // Anything wider than the frame is cut down below anyway; the upper bound only keeps the
  // conversion in range.
  box.width = even(clampToInt(std::round(fw * frameWidth), 2, frameWidth));
  box.height = even(clampToInt(std::round(fh * frameHeight), 2, frameHeight));
  if (box.x + box.width > frameWidth) box.width = evenFloor(frameWidth - box.x);
  if (box.y + box.height > frameHeight) box.height = evenFloor(frameHeight - box.y);
  return box;
}

PixelBox scaledPixelBox(const Json& placement, const FrameSize& frame, int width, int height) {
  if (frame.width == width && frame.height == height) return pixelBox(placement, width, height);
  const PixelBox box = pixelBox(placement, frame.width, frame.height);
  const double sx = static_cast<double>(width) / frame.width;
  const double sy = static_cast<double>(height) / frame.height;
  const int left = clampToInt(std::round(box.x * sx), 0, width - 1);
  const int top = clampToInt(std::round(box.y * sy), 0, height - 1);
  const int right = clampToInt(std::round((box.x + box.width) * sx), left + 1, width);
  const int bottom = clampToInt(std::round((box.y + box.height) * sy), top + 1, height);
  return {left, top, right - left, bottom - top};
}

}  // namespace vantle
