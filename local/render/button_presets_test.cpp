/*
 * Checks the painted shapes by sampling single pixels on small rasters, mostly just inside and
 * just outside an edge, so that a shift of one row or column shows up. The helpers button() and
 * plate() paint one shape on an empty raster, and expectPixels() compares the chosen pixels with
 * literal colours. Other cases call the polygon and rounding primitives directly, record what
 * reaches the label painter, or compare whole rasters. The last test writes a picture of the
 * shapes for viewing and asserts only the size of the encoded data.
 */
#include "local/render/button_presets.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "local/render/font_catalogue.h"
#include "local/render/png_writer.h"

namespace vantle {
namespace {

using Pixel = std::array<int, 4>;

const Pixel kClear = {0, 0, 0, 0};
// Over a transparent pixel the source-over blend leaves the brand colour and its alpha as they
// are. The numbers are written out, so changing the header's constants makes these tests fail.
const Pixel kBrand = {110, 36, 48, 235};

Pixel pixelAt(const Raster& raster, int x, int y) {
  const std::uint8_t* p = raster.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

struct KeyPixel {
  int x, y;
  Pixel expected;
};

// EXPECT_EQ lets the loop go on, so one run reports each wrong pixel with its position.
void expectPixels(const Raster& raster, const std::vector<KeyPixel>& keys) {
  for (const KeyPixel& key : keys) {
    EXPECT_EQ(pixelAt(raster, key.x, key.y), key.expected) << "at " << key.x << "," << key.y;
  }
}

// The empty label makes _paintButton stop after the body, so the null painter is not called.
Raster button(const std::string& preset, const PixelBox& box, int width = 200, int height = 100) {
  Raster raster(width, height);
  _paintButton(raster, box, preset, "", nullptr);
  return raster;
}

Raster plate(const std::string& style, const PixelBox& box, int r, int g, int b, int alpha) {
  Raster raster(200, 100);
  _paintPlate(raster, box, style, r, g, b, alpha);
  return raster;
}

TEST(ButtonPresets, PillRoundsItsEnds) {
  // The radius is 20 and the inner columns run from 30 to 109. Pixel (10, 39) is exactly 20 away
  // and counts as inside; at (10, 40) the squared distance is 401 against 400.
  const Raster raster = button("pill", {10, 20, 120, 40});
  expectPixels(raster, {{10, 20, kClear},
                        {30, 20, kBrand},
                        {70, 40, kBrand},
                        {129, 59, kClear},
                        // The rows of the inner rectangle cross, so the ends round about row 39.
                        {10, 39, kBrand},
                        {10, 40, kClear},
                        {9, 39, kClear},
                        {130, 40, kClear}});
}

TEST(ButtonPresets, UnknownPresetIsAPill) {
  EXPECT_EQ(button("starburst", {10, 20, 120, 40}).pixels(),
            button("pill", {10, 20, 120, 40}).pixels());
}

TEST(ButtonPresets, OutlineChipIsARing) {
  // Inset round(40 / 10) = 4, hole radius 20 - 4 = 16.
  const Raster raster = button("outline_chip", {10, 20, 120, 40});
  // The hole covers columns 14 to 125 and rows 24 to 55, which leaves four ring rows at each end:
  // 20 to 23 and 56 to 59.
  expectPixels(raster, {{70, 40, kClear},
                        {70, 20, kBrand},
                        {70, 23, kBrand},
                        {70, 24, kClear},
                        {70, 55, kClear},
                        {70, 56, kBrand},
                        {70, 59, kBrand},
                        {10, 39, kBrand},
                        {13, 39, kBrand},
                        {14, 39, kClear}});
}

TEST(ButtonPresets, UnderlineBarIsAStripAtTheBottom) {
  // round(12 / 6) = 2 is raised to the minimum thickness 4.
  const Raster raster = button("underline_bar", {0, 0, 100, 12});
  expectPixels(raster, {{0, 7, kClear}, {0, 8, kBrand}, {99, 11, kBrand}, {100, 11, kClear}});
}

TEST(ButtonPresets, CornerBracketDrawsTwoCorners) {
  EXPECT_EQ(button("corner_bracket", {0, 0, 5, 5}).pixels(), Raster(200, 100).pixels());
  // Arms of 10; where the two strips of an L overlap the brand colour is blended twice.
  const Pixel twice = {110, 36, 48, 253};
  // The second L sits against the far edges: its arms start at 30 - 10 = 20 and its strips at 30 -
  // 4 = 26.
  const Raster raster = button("corner_bracket", {0, 0, 30, 30});
  expectPixels(raster, {{0, 0, twice},
                        {3, 3, twice},
                        {4, 3, kBrand},
                        {9, 3, kBrand},
                        {10, 0, kClear},
                        {3, 9, kBrand},
                        {3, 10, kClear},
                        {4, 4, kClear},
                        {29, 29, twice},
                        {20, 26, kBrand},
                        {19, 29, kClear},
                        {26, 20, kBrand},
                        {29, 0, kClear}});
}

TEST(ButtonPresets, SharpRectAndCircleBadge) {
  const Raster rect = button("sharp_rect", {4, 6, 20, 10});
  expectPixels(rect, {{4, 6, kBrand}, {23, 15, kBrand}, {24, 15, kClear}, {4, 16, kClear}});
  const Raster circle = button("circle_badge", {0, 0, 40, 40});
  // Offsets are taken from pixel centres as shares of the radius 20: (5, 5) is 0.725 off both
  // ways, squares summing to 1.05, so outside; (7, 7) is 0.625 off, summing to 0.78, so inside.
  expectPixels(circle, {{20, 20, kBrand},
                        {20, 0, kBrand},
                        {0, 20, kBrand},
                        {0, 0, kClear},
                        {5, 5, kClear},
                        {39, 39, kClear},
                        {7, 7, kBrand}});
}

TEST(ButtonPresets, TagAndRibbonOutlines) {
  const PixelBox box{0, 0, 100, 40};
  EXPECT_EQ(_tagPoints(box), (std::vector<Point>{{0, 0}, {80, 0}, {100, 20}, {80, 40}, {0, 40}}));
  // At row 3 the slanted edge from (80, 0) to (100, 20) is at x 83, so (95, 3) lies outside, while
  // row 20 reaches the tip.
  const Raster tag = button("tag", box);
  expectPixels(
      tag, {{5, 5, kBrand}, {79, 1, kBrand}, {95, 20, kBrand}, {95, 3, kClear}, {95, 37, kClear}});

  const PixelBox strip{0, 0, 90, 30};
  EXPECT_EQ(_ribbonPoints(strip),
            (std::vector<Point>{{0, 0}, {90, 0}, {80, 15}, {90, 30}, {0, 30}, {10, 15}}));
  // At row 15 the notches reach x 10 and x 80, so 2 and 85 are clear. Near the bottom, at row 28,
  // the right edge is back at about 88.7, which just takes in x 88.
  const Raster ribbon = button("ribbon", strip);
  expectPixels(ribbon, {{2, 15, kClear},
                        {15, 15, kBrand},
                        {85, 15, kClear},
                        {45, 1, kBrand},
                        {1, 1, kBrand},
                        {88, 28, kBrand}});
}

TEST(ButtonPresets, InsideUsesTheEvenOddRule) {
  // Points on the top and left sides count as inside, those on the right and bottom sides do not,
  // so squares that share a side do not claim a pixel twice.
  const std::vector<Point> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(_inside(5, 5, square));
  EXPECT_TRUE(_inside(0, 0, square));
  EXPECT_FALSE(_inside(10, 5, square));
  EXPECT_FALSE(_inside(5, 10, square));
  EXPECT_FALSE(_inside(5, 5, {}));
  // A five-pointed star drawn in one stroke leaves its centre outside under even-odd.
  const std::vector<Point> star = {{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
  EXPECT_FALSE(_inside(50, 50, star));
  EXPECT_TRUE(_inside(50, 10, star));
}

TEST(ButtonPresets, SoftCardAndRoundedRect) {
  // Pixel (8, 0) is exactly 8 above the corner's centre (8, 8) and still belongs to the card.
  const Raster soft = button("soft_card", {0, 0, 100, 40});  // radius 8, alpha 160
  expectPixels(soft, {{50, 20, {110, 36, 48, 160}}, {0, 0, kClear}, {8, 0, {110, 36, 48, 160}}});
  const Raster rounded = button("rounded_rect", {0, 0, 100, 36});  // radius 6
  expectPixels(rounded, {{0, 0, kClear}, {1, 1, kClear}, {6, 0, kBrand}, {2, 2, kBrand}});
}

TEST(ButtonPresets, FillRoundSkipsTinyBoxesAndKeepsSmallOnesInside) {
  Raster raster(20, 20);
  _fillRound(raster, {5, 5, 1, 10}, 4, 255, 255, 255, 255);
  EXPECT_EQ(raster.pixels(), Raster(20, 20).pixels());
  // A 2 x 2 box: the radius is cut to 1 and the far corner falls outside it.
  _fillRound(raster, {5, 5, 2, 2}, 50, 255, 255, 255, 255);
  const Pixel white = {255, 255, 255, 255};
  // With the bounds crossed, distances are measured from (5, 5): its two neighbours are 1 away,
  // while (6, 6) has squared distance 2 against 1.
  expectPixels(raster,
               {{5, 5, white}, {6, 5, white}, {5, 6, white}, {6, 6, kClear}, {4, 5, kClear}});
}

TEST(ButtonPresets, LabelGoesToThePainterInInter) {
  struct Call {
    PixelBox box;
    std::string text, font;
    int px = 0, r = 0, g = 0, b = 0;
  };
  std::vector<Call> calls;
  const LabelPainter record = [&](Raster&, const PixelBox& box, const std::string& text,
                                  const std::string& font, int px, int r, int g, int b) {
    calls.push_back({box, text, font, px, r, g, b});
  };
  Raster raster(200, 100);
  _paintButton(raster, {10, 20, 120, 40}, "pill", "Subscribe", record);
  _paintButton(raster, {10, 20, 120, 40}, "outline_chip", "Watch", record);
  _paintButton(raster, {0, 0, 60, 10}, "underline_bar", "x", record);
  // The body is painted but no call is recorded, which is why three calls are expected from four
  // buttons.
  _paintButton(raster, {0, 0, 60, 10}, "tag", "", record);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].box, (PixelBox{10, 20, 120, 40}));
  EXPECT_EQ(calls[0].text, "Subscribe");
  EXPECT_EQ(calls[0].font, "inter");
  EXPECT_EQ(calls[0].px, 17);  // round(40 * 0.42) = round(16.8)
  EXPECT_EQ((std::array<int, 3>{calls[0].r, calls[0].g, calls[0].b}),
            (std::array<int, 3>{247, 243, 238}));
  EXPECT_EQ((std::array<int, 3>{calls[1].r, calls[1].g, calls[1].b}),
            (std::array<int, 3>{110, 36, 48}));
  EXPECT_EQ(calls[2].px, 8);  // round(4.2) = 4 is raised to 8
  EXPECT_EQ(calls[2].r, 110);
}

TEST(Plates, BlurredPlateIgnoresTheGivenColour) {
  const Raster raster = plate("blurred_plate", {10, 10, 50, 20}, 255, 255, 255, 200);
  expectPixels(raster, {{10, 10, {0, 0, 0, 90}}, {59, 29, {0, 0, 0, 90}}, {60, 29, kClear}});
}

TEST(Plates, LowerThirdSpansTheFrame) {
  // Only y and height come from the box; x 50 and width 40 give way to the full raster width.
  const Raster raster = plate("lower_third", {50, 60, 40, 20}, 10, 20, 30, 255);
  expectPixels(raster, {{0, 60, {10, 20, 30, 255}},
                        {199, 79, {10, 20, 30, 255}},
                        {0, 59, kClear},
                        {199, 80, kClear}});
}

TEST(Plates, OutlineBoxBlendsItsCornersTwice) {
  // t = round(24 / 12) = 2; a corner pixel: alpha 128 once, then T = 128*255 + 128*127 -> 191.
  const Raster raster = plate("outline_box", {10, 10, 100, 24}, 255, 255, 255, 128);
  expectPixels(raster, {{10, 10, {255, 255, 255, 191}},
                        {11, 11, {255, 255, 255, 191}},
                        {109, 33, {255, 255, 255, 191}},
                        {50, 10, {255, 255, 255, 128}},
                        {50, 11, {255, 255, 255, 128}},
                        {50, 12, kClear},
                        {10, 20, {255, 255, 255, 128}},
                        {12, 20, kClear},
                        {108, 20, {255, 255, 255, 128}}});
}

TEST(Plates, AccentStripsInTheBrandColour) {
  // Brand at 235 over opaque white: (110*235*255 + 255*255*20) / 65025 = 121 for red.
  const Pixel brandOnWhite = {121, 53, 64, 255};
  const Raster left = plate("left_accent", {0, 0, 96, 30}, 255, 255, 255, 255);  // strip 4
  expectPixels(left, {{0, 0, brandOnWhite}, {3, 29, brandOnWhite}, {4, 0, {255, 255, 255, 255}}});
  const Raster band = plate("caption_band", {0, 0, 96, 40}, 255, 255, 255, 255);  // strip 4
  expectPixels(band, {{95, 3, brandOnWhite}, {0, 4, {255, 255, 255, 255}}, {96, 0, kClear}});
}

TEST(Plates, ThicknessesDropTheRemainder) {
  // Each size sits where rounding the real quotient would give one pixel more.
  const Pixel white = {255, 255, 255, 255};
  const Pixel brandOnWhite = {121, 53, 64, 255};
  // The two key pixels straddle the inner edge of a strip, so a strip one pixel thicker or thinner
  // fails one of them.
  struct Case {
    const char* name;
    Raster raster;
    KeyPixel lastInside, firstOutside;
  };
  // The exact quotients are 10.8, 4.5, 2.5, 5.5 and 4.5; rounded they would give 11, 5, 3, 6 and
  // 5.
  const Case cases[] = {
      {"caption_band 108 high: 10 rows",
       plate("caption_band", {0, 0, 96, 108}, 255, 255, 255, 255),
       {40, 9, brandOnWhite},
       {40, 10, white}},
      {"left_accent 108 wide: 4 columns",
       plate("left_accent", {0, 0, 108, 30}, 255, 255, 255, 255),
       {3, 15, brandOnWhite},
       {4, 15, white}},
      {"outline_box 30 high: 2 rows",
       plate("outline_box", {10, 10, 100, 30}, 255, 255, 255, 128),
       {50, 11, {255, 255, 255, 128}},
       {50, 12, kClear}},
      {"underline_bar 33 high: 5 rows",
       button("underline_bar", {0, 0, 100, 33}),
       {50, 28, kBrand},
       {50, 27, kClear}},
      {"outline_chip 45 high: inset 4",
       button("outline_chip", {10, 20, 120, 45}),
       {70, 23, kBrand},
       {70, 24, kClear}},
  };
  for (const Case& c : cases) {
    // Adds the case name to failures, as the pixel position alone does not tell which shape was
    // wrong.
    SCOPED_TRACE(c.name);
    expectPixels(c.raster, {c.lastInside, c.firstOutside});
  }
}

TEST(Plates, ShapesByStyle) {
  const Pixel white = {255, 255, 255, 255};
  // 21 / 2 = 10, so the marker covers rows 10 to 20, eleven of the 21.
  const Raster marker = plate("highlight_marker", {0, 0, 50, 21}, 255, 255, 255, 255);
  expectPixels(marker, {{0, 9, kClear}, {0, 10, white}, {49, 20, white}, {0, 21, kClear}});
  const Raster pill = plate("rounded_pill", {0, 0, 100, 40}, 255, 255, 255, 255);
  expectPixels(pill, {{0, 0, kClear}, {20, 0, white}, {50, 20, white}});
  const Raster card = plate("soft_card", {0, 0, 100, 40}, 255, 255, 255, 255);  // radius 8
  // Corner centre (8, 8): (2, 2) has squared distance 72 against 64, (3, 3) has 50.
  expectPixels(card, {{0, 0, kClear}, {8, 0, white}, {2, 2, kClear}, {3, 3, white}});
  const Raster solid = plate("solid_bar", {5, 5, 10, 10}, 1, 2, 3, 255);
  EXPECT_EQ(plate("fancy", {5, 5, 10, 10}, 1, 2, 3, 255).pixels(), solid.pixels());
  expectPixels(solid, {{5, 5, {1, 2, 3, 255}}, {14, 14, {1, 2, 3, 255}}, {15, 15, kClear}});
}

// One sheet of every preset (with its label in the catalogue font) and every plate, for a person
// to look at.
TEST(ButtonPresets, KeepsASheetOfEveryShape) {
  const LabelPainter catalogLabel = [](Raster& raster, const PixelBox& box, const std::string& text,
                                       const std::string& font, int px, int r, int g, int b) {
    const auto pixels = catalogPixels(font, text, px, r, g, b, box.width, box.height);
    // No pixels for this text: the label is left off and the shape stays on the sheet.
    if (!pixels) return;
    for (int i = 0; i < box.height; ++i) {
      for (int j = 0; j < box.width; ++j) {
        // Rows follow each other with four bytes per pixel, so row 1, column 2 of a 240-wide label
        // starts at byte (240 + 2) * 4 = 968.
        const std::uint8_t* p = pixels->data() + (static_cast<std::size_t>(i) * box.width + j) * 4;
        raster.blend(box.x + j, box.y + i, p[0], p[1], p[2], p[3]);
      }
    }
  };
  const char* presets[] = {
      "pill",          "rounded_rect", "sharp_rect", "circle_badge",   "tag",
      "underline_bar", "outline_chip", "ribbon",     "corner_bracket", "soft_card"};
  const char* plates[] = {"solid_bar",   "rounded_pill", "soft_card",
                          "left_accent", "outline_box",  "highlight_marker",
                          "lower_third", "caption_band", "blurred_plate"};
  Raster sheet(560, 640);
  sheet.fill(0, 0, 560, 640, 232, 236, 240);
  // Two columns, with rows 60 pixels apart; the last button ends at y 304, above the first plate
  // at 330. The loop bounds repeat the array lengths and must change with them.
  for (int i = 0; i < 10; ++i) {
    const PixelBox box{20 + (i % 2) * 270, 20 + (i / 2) * 60, 240, 44};
    _paintButton(sheet, box, presets[i], presets[i], catalogLabel);
  }
  // The lower_third plate runs across the whole sheet, so caption_band, its right-hand neighbour
  // in the same row, is painted over it.
  for (int i = 0; i < 9; ++i) {
    const PixelBox box{60 + (i % 2) * 250, 330 + (i / 2) * 60, 200, 40};
    _paintPlate(sheet, box, plates[i], 30, 30, 30, 180);
    catalogLabel(sheet, box, plates[i], "inter", 18, 255, 255, 255);
  }
  const auto png = encodePng(sheet);
  std::filesystem::create_directories(VANTLE_TEST_OUTPUT_DIR);
  // Binary mode keeps the PNG bytes unaltered on platforms that translate line ends.
  std::ofstream(std::string(VANTLE_TEST_OUTPUT_DIR) + "/button-presets-and-plates.png",
                std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  EXPECT_GT(png.size(), 1000u);
}

}  // namespace
}  // namespace vantle
