/*
 * Implements the source-over arithmetic and the raster operations built on it. blend and fill both
 * end in sourceOver, one pixel at a time, so they round and clamp alike. sourceOver does no bounds
 * check of its own; its callers here clip first.
 */
#include "local/render/raster.h"

#include <algorithm>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

int channel(int value) { return std::clamp(value, 0, 255); }

}  // namespace

void sourceOver(std::uint8_t* pixel, int r, int g, int b, int alpha) {
  if (alpha <= 0) return;
  r = channel(r);
  g = channel(g);
  b = channel(b);
  if (alpha >= 255) {
    pixel[0] = static_cast<std::uint8_t>(r);
    pixel[1] = static_cast<std::uint8_t>(g);
    pixel[2] = static_cast<std::uint8_t>(b);
    pixel[3] = 255;
    return;
  }
  // The destination alpha is read once, before any channel of the pixel changes.
  const int destAlpha = pixel[3];
  // Both weights are scaled by 255, so `total` is at most 65025 and a channel sum at most 255 *
  // 65025 = 16581375, which fits an int. Each quotient stays within 0..255.
  const int sourceWeight = alpha * 255;
  const int destWeight = destAlpha * (255 - alpha);
  const int total = sourceWeight + destWeight;  // > 0 since alpha > 0
  pixel[0] = static_cast<std::uint8_t>((r * sourceWeight + pixel[0] * destWeight) / total);
  pixel[1] = static_cast<std::uint8_t>((g * sourceWeight + pixel[1] * destWeight) / total);
  pixel[2] = static_cast<std::uint8_t>((b * sourceWeight + pixel[2] * destWeight) / total);
  pixel[3] = static_cast<std::uint8_t>(total / 255);
}

Raster::Raster(int width, int height) : _width(width), _height(height) {
  // Checked before the size is computed, because a negative side would turn into a huge
  // std::size_t.
  if (width < 1 || height < 1) throw QuotaException("render_failed");
  _pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
}

void Raster::blend(int x, int y, int r, int g, int b, int alpha) {
  if (contains(x, y)) sourceOver(at(x, y), r, g, b, alpha);
}

void Raster::fill(int x, int y, int width, int height, int r, int g, int b, int alpha) {
  if (width <= 0 || height <= 0 || alpha <= 0) return;
  // Clip in 64 bits: x + width may not fit an int for boxes far off the raster.
  const long long left = std::max<long long>(x, 0);
  const long long top = std::max<long long>(y, 0);
  // `right` and `bottom` are exclusive. With x = -2 and width 3, left is 0 and right is 1, so only
  // column 0 is filled. A box wholly outside leaves an empty range.
  const long long right = std::min<long long>(static_cast<long long>(x) + width, _width);
  const long long bottom = std::min<long long>(static_cast<long long>(y) + height, _height);
  for (long long row = top; row < bottom; ++row) {
    std::uint8_t* pixel = at(static_cast<int>(left), static_cast<int>(row));
    for (long long column = left; column < right; ++column, pixel += 4) {
      sourceOver(pixel, r, g, b, alpha);
    }
  }
}

}  // namespace vantle
