#pragma once

// The one pixel buffer of the render side. Every layer (logo, backdrop, buttons, plates, text) is
// composited with the same integer source-over rule, so the overlay and the caption images blend
// alike whatever drew them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantle {

// Blends colour (r, g, b) at `alpha` over one straight-alpha RGBA pixel (4 bytes):
//   alpha >= 255: the pixel becomes (r, g, b, 255); alpha <= 0: unchanged;
//   else T = a*255 + A*(255-a), each channel (c*a*255 + C*A*(255-a)) / T, alpha T / 255,
//   all integer divisions. Channels outside 0..255 are clamped first.
void sourceOver(std::uint8_t* pixel, int r, int g, int b, int alpha);

// width x height RGBA pixels, 8 bits a channel, straight (not premultiplied) alpha, rows from the
// top. A plain value: copy it to keep a version.
class Raster {
 public:
  // A transparent black raster. A side below 1 throws QuotaException "render_failed".
  Raster(int width, int height);

  int width() const { return _width; }
  int height() const { return _height; }
  const std::vector<std::uint8_t>& pixels() const { return _pixels; }
  std::vector<std::uint8_t>& pixels() { return _pixels; }

  // The first byte (red) of pixel (x, y); the caller keeps x and y inside the raster.
  std::uint8_t* at(int x, int y) { return _pixels.data() + offset(x, y); }
  const std::uint8_t* at(int x, int y) const { return _pixels.data() + offset(x, y); }

  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < _width && y < _height; }

  // Source-over of one pixel; a pixel outside the raster is skipped.
  void blend(int x, int y, int r, int g, int b, int alpha = 255);

  // Source-over of every pixel of the rectangle (columns x .. x+width-1, rows y .. y+height-1)
  // that lies inside the raster; the rectangle may start before or run past the edges. A width
  // or height of 0 or less fills nothing.
  void fill(int x, int y, int width, int height, int r, int g, int b, int alpha = 255);

 private:
  std::size_t offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(_width) +
            static_cast<std::size_t>(x)) *
           4;
  }

  int _width;
  int _height;
  std::vector<std::uint8_t> _pixels;
};

}  // namespace vantle
