/*
 * Pins the exact integer results of sourceOver and the clipping of Raster's fill and blend. The
 * arithmetic is tested on a loose four-byte pixel through blendOnce, the geometry on small rasters
 * read back with pixelAt. Expected values are exact, with no tolerance, so a change of rounding in
 * the blend shows up here.
 */
#include "local/render/raster.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

using Pixel = std::array<int, 4>;

// Widens the bytes to int, so that a failed comparison prints numbers and not characters.
Pixel pixelAt(const Raster& raster, int x, int y) {
  const std::uint8_t* p = raster.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

Pixel blendOnce(Pixel dest, int r, int g, int b, int alpha) {
  std::uint8_t bytes[4] = {static_cast<std::uint8_t>(dest[0]), static_cast<std::uint8_t>(dest[1]),
                           static_cast<std::uint8_t>(dest[2]), static_cast<std::uint8_t>(dest[3])};
  sourceOver(bytes, r, g, b, alpha);
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Gives the code of the QuotaException that `call` throws. An exception of another type passes
// through and fails the test.
std::string codeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const QuotaException& error) {
    return error.code();
  }
  return "";
}

TEST(Raster, NewRasterIsTransparentBlack) {
  const Raster one(1, 1);
  EXPECT_EQ(one.pixels(), std::vector<std::uint8_t>(4, 0));
  const Raster wide(7, 3);
  EXPECT_EQ(wide.width(), 7);
  EXPECT_EQ(wide.height(), 3);
  EXPECT_EQ(wide.pixels().size(), 7u * 3u * 4u);
}

TEST(Raster, RefusesSidesBelowOne) {
  EXPECT_EQ(codeOf([] { Raster(0, 10); }), "render_failed");
  EXPECT_EQ(codeOf([] { Raster(10, -1); }), "render_failed");
}

TEST(Raster, SourceOverArithmetic) {
  struct Case {
    Pixel dest;
    int r, g, b, alpha;
    Pixel expected;
  };
  // Over an opaque pixel T is always 65025. In the third case, red at alpha 100 over blue, red is
  // 255 * 25500 / 65025 = 100 and blue is 255 * 39525 / 65025 = 155.
  const Case cases[] = {
      {{0, 0, 0, 0}, 255, 255, 255, 128, {255, 255, 255, 128}},
      {{0, 0, 0, 255}, 255, 255, 255, 128, {128, 128, 128, 255}},
      {{0, 0, 255, 255}, 255, 0, 0, 100, {100, 0, 155, 255}},
      {{12, 34, 56, 78}, 1, 2, 3, 255, {1, 2, 3, 255}},
      {{12, 34, 56, 78}, 1, 2, 3, 300, {1, 2, 3, 255}},
      {{12, 34, 56, 78}, 1, 2, 3, 0, {12, 34, 56, 78}},
      {{12, 34, 56, 78}, 1, 2, 3, -5, {12, 34, 56, 78}},
      // T = 235*255 = 59925 onto transparent: the colour and alpha as given.
      {{0, 0, 0, 0}, 110, 36, 48, 235, {110, 36, 48, 235}},
      // Semi-transparent over semi-transparent: T = 25500 + 128*155 = 45340.
      // red (200*25500 + 50*128*155) / 45340 = 134, alpha 45340 / 255 = 177.
      {{50, 0, 0, 128}, 200, 0, 0, 100, {134, 0, 0, 177}},
      // Channels outside 0..255 are taken as their nearest bound.
      {{0, 0, 0, 0}, 999, -4, 255, 255, {255, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "alpha " << c.alpha << " over " << c.dest[0] << ","
                                      << c.dest[1] << "," << c.dest[2] << "," << c.dest[3]);
    EXPECT_EQ(blendOnce(c.dest, c.r, c.g, c.b, c.alpha), c.expected);
  }
}

TEST(Raster, FillCoversExactlyItsRectangle) {
  Raster raster(6, 5);
  // Columns 1 to 3 and rows 2 to 3. The loops visit all 30 pixels, so a spill on any side is
  // caught as well as a gap.
  raster.fill(1, 2, 3, 2, 10, 20, 30);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x <= 3 && y >= 2 && y <= 3;
      const Pixel expected = inside ? Pixel{10, 20, 30, 255} : Pixel{0, 0, 0, 0};
      EXPECT_EQ(pixelAt(raster, x, y), expected) << x << "," << y;
    }
  }
}

TEST(Raster, FillClipsAtTheEdges) {
  Raster raster(4, 4);
  raster.fill(-2, -2, 3, 3, 255, 0, 0);  // only (0, 0) .. (0, 0)
  // Clipped to the single pixel (3, 3). That pixel is still transparent, so the colour and alpha
  // 128 arrive unchanged.
  raster.fill(3, 3, 100, 100, 0, 255, 0, 128);
  EXPECT_EQ(pixelAt(raster, 0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(raster, 1, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(pixelAt(raster, 3, 3), (Pixel{0, 255, 0, 128}));
  EXPECT_EQ(pixelAt(raster, 2, 3), (Pixel{0, 0, 0, 0}));
}

TEST(Raster, FillOutsideOrEmptyChangesNothing) {
  Raster raster(4, 4);
  // `auto` drops the reference, so this is a copy that the later fills can't touch.
  const auto before = raster.pixels();
  raster.fill(10, 10, 5, 5, 255, 255, 255);
  raster.fill(-10, 0, 5, 4, 255, 255, 255);
  raster.fill(0, 0, 0, 4, 255, 255, 255);
  raster.fill(0, 0, 4, -1, 255, 255, 255);
  // Here x + width is 4294966000, beyond the range of int. A sum that wrapped to a negative number
  // would be wrong, so this exercises the 64-bit clipping.
  raster.fill(2147483000, 2147483000, 2147483000, 2147483000, 255, 255, 255);
  raster.blend(-1, 0, 255, 255, 255);
  raster.blend(0, 4, 255, 255, 255);
  EXPECT_EQ(raster.pixels(), before);
}

TEST(Raster, FillBlendsOverWhatIsThere) {
  Raster raster(2, 1);
  // An opaque black base first, so the second fill blends against alpha 255. It covers pixel 0
  // only, and pixel 1 must keep the base.
  raster.fill(0, 0, 2, 1, 0, 0, 0);
  raster.fill(0, 0, 1, 1, 255, 255, 255, 128);
  EXPECT_EQ(pixelAt(raster, 0, 0), (Pixel{128, 128, 128, 255}));
  EXPECT_EQ(pixelAt(raster, 1, 0), (Pixel{0, 0, 0, 255}));
}

}  // namespace
}  // namespace vantle
