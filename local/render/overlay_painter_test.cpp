/*
 * Paints small documents and compares single pixels with hand-worked values. Most tests start from
 * document(), add a logo, texts or a design block built by the helpers, run markOverlay and probe
 * pixels on both sides of an edge, so a shape shifted by one pixel shows up. The rest call
 * _channel, _blit, _paintLine and _glyphRows directly. Expected colours for overlapping layers
 * come from the raster's own blend rule through over().
 */
#include "local/render/overlay_painter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/render/bitmap_font.h"

namespace vantle {
namespace {

using Pixel = std::array<int, 4>;

// The value of an untouched pixel: the colour bytes are zero as well as the alpha.
const Pixel kClear = {0, 0, 0, 0};
// The body colour expected of most button presets, and of the accent strips on some plates.
const Pixel kBrand = {110, 36, 48, 235};

// The bytes are widened to int, so a failed comparison prints plain numbers instead of character
// codes.
Pixel pixelAt(const Raster& raster, int x, int y) {
  const std::uint8_t* p = raster.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// The colour (r, g, b) at alpha blended over a pixel by the raster's own rule.
Pixel over(Pixel under, int r, int g, int b, int alpha) {
  // sourceOver changes its four bytes in place, hence the local copy. As the expectation uses the
  // same rule as the painter, it checks how often and in what order layers are blended, not the
  // blend formula itself.
  std::uint8_t p[4] = {static_cast<std::uint8_t>(under[0]), static_cast<std::uint8_t>(under[1]),
                       static_cast<std::uint8_t>(under[2]), static_cast<std::uint8_t>(under[3])};
  sourceOver(p, r, g, b, alpha);
  return {p[0], p[1], p[2], p[3]};
}

struct KeyPixel {
  int x, y;
  Pixel expected;
};

void expectPixels(const Raster& raster, const std::vector<KeyPixel>& keys,
                  const std::string& what) {
  // EXPECT rather than ASSERT, so one run reports each wrong pixel of a shape; `what` tells which
  // table row it belongs to.
  for (const KeyPixel& key : keys) {
    EXPECT_EQ(pixelAt(raster, key.x, key.y), key.expected)
        << what << " at " << key.x << "," << key.y;
  }
}

// 480 x 480; the placement below is the box (60, 120, 120, 60).
Json document() {
  // There is no "design" key, so unless a test adds one, the backdrop is off and the logo opacity
  // is 1.
  return Json{
      {"aspect", "r1x1"}, {"quality", "economy"}, {"logo", nullptr}, {"texts", Json::array()}};
}

// On 480 pixels these fractions give whole numbers with no rounding: 60, 120, 120 and 60. The box
// therefore covers columns 60 to 179 and rows 120 to 179, which makes 59 and 180 the first pixels
// outside it.
const Json kPlacement = {{"x", 0.125}, {"y", 0.25}, {"width", 0.25}, {"height", 0.125}};

Json buttonLogo(const std::string& preset, const std::string& label = "") {
  return {{"kind", "button_preset"}, {"assetId", nullptr},        {"buttonPreset", preset},
          {"buttonLabel", label},    {"removeBackground", false}, {"placement", kPlacement}};
}

// The painter reads just the kind and the placement of an image logo; the picture itself is the
// raster given to markOverlay, so the asset id has no effect here.
Json imageLogo(const std::string& kind, const Json& placement = kPlacement) {
  return {{"kind", kind},           {"assetId", "mark-1"},       {"buttonPreset", nullptr},
          {"buttonLabel", nullptr}, {"removeBackground", false}, {"placement", placement}};
}

// Shadow and stroke start switched off and the text is opaque, so a test turns on what it wants to
// see.
Json textEntry(const std::string& value, const Json& background,
               const Json& placement = kPlacement) {
  return {{"value", value},
          {"font", "inter"},
          {"sizeRatio", 0.046},
          {"color", {{"r", 255}, {"g", 255}, {"b", 255}}},
          {"opacity", 1},
          {"shadow", false},
          {"stroke",
           {{"enabled", false}, {"color", {{"r", 0}, {"g", 0}, {"b", 0}}}, {"widthRatio", 0}}},
          {"background", background},
          {"placement", placement}};
}

// Three different channel values make a swapped channel visible. `opacity` is a Json so that a
// test can also pass null.
Json plateOf(const std::string& style, const Json& opacity = 0.5) {
  return {{"style", style}, {"color", {{"r", 30}, {"g", 60}, {"b", 90}}}, {"opacity", opacity}};
}

// Looks at the colour bytes too, so a pixel with colour but zero alpha would count as painted.
bool allClear(const Raster& raster) {
  for (const std::uint8_t byte : raster.pixels()) {
    if (byte != 0) return false;
  }
  return true;
}

TEST(MarkOverlay, NothingToDrawGivesATransparentFrame) {
  const Raster frame = markOverlay(nullptr, document());
  EXPECT_EQ(frame.width(), 480);
  EXPECT_EQ(frame.height(), 480);
  EXPECT_TRUE(allClear(frame));

  // The portrait case has unequal sides, so a swap of width and height would show, which the
  // square frame cannot reveal.
  Json portrait = document();
  portrait["aspect"] = "r9x16";
  portrait["quality"] = "medium";
  const Raster tall = markOverlay(nullptr, portrait);
  EXPECT_EQ(tall.width(), 406);
  EXPECT_EQ(tall.height(), 720);

  portrait["quality"] = "ultra";
  // FAIL is reached when nothing is thrown; the handler then makes sure the refusal carries the
  // right code.
  try {
    markOverlay(nullptr, portrait);
    FAIL() << "an unknown quality painted";
  } catch (const QuotaException& error) {
    EXPECT_EQ(error.code(), "invalid_spec");
  }
}

TEST(MarkOverlay, PaintsEachButtonPresetInTheLogoBox) {
  // The soft card is more see-through than the other bodies: alpha 160 instead of 235.
  const Pixel card = {110, 36, 48, 160};
  // Where the two strips of an L cross, the brand colour is blended twice.
  const Pixel corner = over(kBrand, 110, 36, 48, 235);
  // Keys mostly come in pairs across an edge. For "outline_chip", row 125 is painted and 126
  // clear, so its upper line ends 5 rows below the box's top at 120; for "underline_bar" the bar
  // starts at row 170. "no_such_preset" repeats keys of "pill", the shape an unknown preset falls
  // back to.
  const struct {
    const char* preset;
    std::vector<KeyPixel> keys;
  } cases[] = {
      {"sharp_rect",
       {{60, 120, kBrand}, {179, 179, kBrand}, {59, 120, kClear}, {180, 179, kClear}}},
      {"pill", {{60, 120, kClear}, {90, 120, kBrand}, {60, 149, kBrand}, {60, 150, kClear}}},
      {"circle_badge",
       {{120, 150, kBrand}, {60, 150, kBrand}, {60, 121, kClear}, {179, 150, kBrand}}},
      {"outline_chip",
       {{120, 150, kClear}, {120, 125, kBrand}, {120, 126, kClear}, {60, 149, kBrand}}},
      {"underline_bar", {{120, 169, kClear}, {120, 170, kBrand}, {60, 179, kBrand}}},
      {"tag", {{100, 150, kBrand}, {170, 150, kBrand}, {175, 125, kClear}}},
      {"ribbon", {{120, 150, kBrand}, {65, 150, kClear}, {175, 150, kClear}, {65, 125, kBrand}}},
      {"corner_bracket",
       {{60, 120, corner},
        {79, 123, kBrand},
        {80, 120, kClear},
        {64, 125, kClear},
        {179, 179, corner},
        {159, 179, kClear},
        {120, 150, kClear}}},
      {"soft_card", {{120, 150, card}, {60, 120, kClear}}},
      {"rounded_rect", {{120, 150, kBrand}, {60, 120, kClear}, {70, 120, kBrand}}},
      {"no_such_preset", {{60, 120, kClear}, {90, 120, kBrand}, {60, 150, kClear}}},
  };
  for (const auto& c : cases) {
    Json doc = document();
    doc["logo"] = buttonLogo(c.preset);
    const Raster frame = markOverlay(nullptr, doc);
    expectPixels(frame, c.keys, c.preset);
    // Whatever the preset, the pixel left of the box and the pixel below it must stay clear.
    EXPECT_EQ(pixelAt(frame, 59, 150), kClear) << c.preset;
    EXPECT_EQ(pixelAt(frame, 120, 180), kClear) << c.preset;
  }
}

TEST(MarkOverlay, ButtonLabelIsDrawnInTheBox) {
  Json doc = document();
  doc["logo"] = buttonLogo("sharp_rect", "GO");
  const Raster frame = markOverlay(nullptr, doc);
  // The body's red 110 and green 36 are below the threshold, so just label pixels count. Testing
  // brightness and place instead of exact pixels lets the test pass whether the catalogue or the
  // bitmap font draws the text.
  int light = 0;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      const Pixel p = pixelAt(frame, x, y);
      if (p[0] > 200 && p[1] > 200) {
        ++light;
        EXPECT_TRUE(x >= 60 && x < 180 && y >= 120 && y < 180) << x << "," << y;
      }
    }
  }
  // A floor well above zero, so a few stray bright pixels do not pass for a label.
  EXPECT_GT(light, 30);
}

TEST(MarkOverlay, FadesTheButtonAsAWhole) {
  Json doc = document();
  doc["logo"] = buttonLogo("sharp_rect");
  doc["design"] = {{"logoOpacity", 0.5}};
  const Raster frame = markOverlay(nullptr, doc);
  // The colour stays that of the body: fading scales alpha alone, and blending onto a clear pixel
  // keeps the source colour.
  EXPECT_EQ(pixelAt(frame, 120, 150), (Pixel{110, 36, 48, 118}));  // round(235 * 0.5) = 118
  EXPECT_EQ(pixelAt(frame, 59, 150), kClear);
}

TEST(MarkOverlay, PaintsEachPlateBehindItsText) {
  const Pixel plate = {30, 60, 90, 128};  // opacity 0.5: round(127.5) = 128
  // The strips of an outline cross in the corners, where the half-transparent plate colour is
  // blended a second time.
  const Pixel twice = over(plate, 30, 60, 90, 128);
  // Accent strips lie on the plate that is already there, so the expected pixel is the brand
  // colour over the plate, not over a clear frame.
  const Pixel accent = over(plate, 110, 36, 48, 235);
  // "left_accent" covers columns 60 to 64, with the bare plate from 65. "lower_third" keeps the
  // box's top row but spans the frame from column 0 to 479. "blurred_plate" expects black at alpha
  // 90 although the entry asks for another colour and opacity, and an unknown style fills the box
  // right into its corner.
  const struct {
    const char* style;
    std::vector<KeyPixel> keys;
  } cases[] = {
      {"solid_bar", {{60, 120, plate}, {179, 179, plate}, {59, 150, kClear}}},
      {"rounded_pill", {{60, 120, kClear}, {120, 150, plate}, {90, 120, plate}}},
      {"soft_card", {{60, 120, kClear}, {120, 150, plate}, {72, 120, plate}}},
      {"left_accent", {{60, 150, accent}, {64, 150, accent}, {65, 150, plate}}},
      {"outline_box",
       {{120, 150, kClear},
        {120, 120, plate},
        {120, 124, plate},
        {120, 125, kClear},
        {60, 120, twice},
        {179, 179, twice}}},
      {"highlight_marker", {{120, 149, kClear}, {120, 150, plate}, {179, 179, plate}}},
      {"lower_third", {{0, 150, plate}, {479, 150, plate}, {120, 119, kClear}}},
      {"caption_band", {{120, 120, accent}, {120, 125, accent}, {120, 126, plate}}},
      {"blurred_plate", {{120, 150, {0, 0, 0, 90}}}},
      {"none", {{120, 150, kClear}}},
      {"no_such_style", {{60, 120, plate}, {120, 150, plate}}},
  };
  for (const auto& c : cases) {
    Json doc = document();
    doc["texts"] = Json::array({textEntry("", plateOf(c.style))});
    expectPixels(markOverlay(nullptr, doc), c.keys, c.style);
  }

  // Opacity that is no number draws the plate opaque; a colour that is no map, no plate.
  Json doc = document();
  doc["texts"] = Json::array({textEntry("", plateOf("solid_bar", nullptr))});
  EXPECT_EQ(pixelAt(markOverlay(nullptr, doc), 120, 150), (Pixel{30, 60, 90, 255}));
  Json noColour = plateOf("solid_bar");
  noColour["color"] = nullptr;
  doc["texts"] = Json::array({textEntry("", noColour)});
  EXPECT_TRUE(allClear(markOverlay(nullptr, doc)));
}

TEST(MarkOverlay, PaintsOnlyTheFirstTwoTexts) {
  Json doc = document();
  Json texts = Json::array();
  // The three plates share columns 0 to 119 and start at rows 0, 120 and 240, so the probes at
  // rows 10, 130 and 250 each fall into a different one.
  for (double y : {0.0, 0.25, 0.5}) {
    texts.push_back(textEntry("", plateOf("solid_bar", 1),
                              {{"x", 0.0}, {"y", y}, {"width", 0.25}, {"height", 0.125}}));
  }
  // Inserted at index 1, the text takes the second slot. It draws nothing, yet the caption after
  // it is not moved up to replace it.
  texts.insert(texts.begin() + 1, Json("not a caption"));
  doc["texts"] = texts;
  const Raster frame = markOverlay(nullptr, doc);
  EXPECT_EQ(pixelAt(frame, 10, 10), (Pixel{30, 60, 90, 255}));
  // The first two entries are a caption and a text: the later captions are not painted.
  EXPECT_EQ(pixelAt(frame, 10, 130), kClear);
  EXPECT_EQ(pixelAt(frame, 10, 250), kClear);
}

// One flat colour makes the result independent of which source pixel the scaling picks, so tests
// using it check just position and size.
Raster solidLogo(int width, int height, Pixel colour) {
  Raster logo(width, height);
  logo.fill(0, 0, width, height, colour[0], colour[1], colour[2], colour[3]);
  return logo;
}

TEST(MarkOverlay, FitsTheLogoImageIntoItsBox) {
  // 406 x 720 frame; the box is (284, 43, 90, 72). A 100 x 50 logo is drawn 90 x 45, 13 lower.
  Json doc = document();
  doc["aspect"] = "r9x16";
  doc["quality"] = "medium";
  doc["logo"] =
      imageLogo("png_transparent", {{"x", 0.7}, {"y", 0.06}, {"width", 0.22}, {"height", 0.1}});
  const Pixel red = {200, 10, 20, 255};
  const Raster logo = solidLogo(100, 50, red);
  const Raster frame = markOverlay(&logo, doc);
  // The scale is min(90 / 100, 72 / 50) = 0.9. The 45 rows start at 43 + (72 - 45) / 2 = 56 and
  // end at 100; the 90 columns run from 284 to 373. The clear keys lie one pixel beyond these
  // edges.
  expectPixels(frame,
               {{284, 55, kClear},
                {284, 56, red},
                {373, 100, red},
                {373, 101, kClear},
                {374, 56, kClear},
                {283, 56, kClear}},
               "logo");

  // Without its raster an image logo draws nothing, and so does a video logo with a backdrop.
  EXPECT_TRUE(allClear(markOverlay(nullptr, doc)));
  doc["logo"] = imageLogo("video_overlay");
  doc["design"] = {{"logoBackground", "solid"},
                   {"logoBackgroundColor", {{"r", 1.0}, {"g", 2.0}, {"b", 3.0}}},
                   {"logoBackgroundOpacity", 1.0}};
  // The raster is passed on purpose: it is the kind, not a missing picture, that keeps both the
  // logo and its backdrop out of the overlay.
  EXPECT_TRUE(allClear(markOverlay(&logo, doc)));
}

TEST(MarkOverlay, FadesACopyOfTheLogoWithOpacityRoundedAwayFromZero) {
  // A 2 x 2 box at the corner of the 480 x 480 frame: the logo is copied one to one.
  const Json corner = {{"x", 0}, {"y", 0}, {"width", 2.0 / 480}, {"height", 2.0 / 480}};
  Raster logo(2, 2);
  logo.fill(0, 0, 1, 1, 200, 100, 50, 255);
  // The smallest visible alpha: 1 * 0.5 = 0.5 must round up to 1, or faint edge pixels would
  // vanish.
  logo.fill(1, 0, 1, 1, 10, 20, 30, 1);
  logo.fill(0, 1, 1, 1, 40, 50, 60, 128);
  // Kept to prove that fading works on a copy, so the caller can use the same logo again.
  const Raster before = logo;
  Json doc = document();
  doc["logo"] = imageLogo("raster_opaque", corner);
  doc["design"] = {{"logoOpacity", 0.5}};
  const Raster frame = markOverlay(&logo, doc);
  expectPixels(frame,
               {{0, 0, {200, 100, 50, 128}},
                {1, 0, {10, 20, 30, 1}},
                {0, 1, {40, 50, 60, 64}},
                {1, 1, kClear}},
               "faded");
  EXPECT_EQ(logo.pixels(), before.pixels());
}

TEST(MarkOverlay, BackdropReadsIntegralRealChannelsAsIntegers) {
  // The design block holds its numbers as reals.
  Json doc = document();
  doc["logo"] = imageLogo("png_transparent");
  doc["design"] = {{"logoBackground", "solid"},
                   {"logoBackgroundColor", {{"r", 12.0}, {"g", 34.0}, {"b", 56.0}}},
                   {"logoBackgroundOpacity", 1.0},
                   {"logoOpacity", 1.0}};
  const Pixel backdrop = {12, 34, 56, 255};
  // Scaled by 30 to 120 x 30, the flat logo covers rows 135 to 164 of the box. The backdrop stays
  // visible above and below it, at rows 120 and 179.
  const Raster logo = solidLogo(4, 1, {255, 255, 255, 255});
  const Raster solid = markOverlay(&logo, doc);
  expectPixels(solid, {{60, 120, backdrop}, {120, 150, {255, 255, 255, 255}}, {120, 179, backdrop}},
               "solid");

  doc["design"]["logoBackground"] = "soft";
  doc["design"]["logoBackgroundOpacity"] = 0.5;
  // No raster is passed, yet the backdrop is painted. Its corner is clear because the soft card is
  // rounded, and 0.5 * 255 = 127.5 gives the alpha 128.
  const Raster soft = markOverlay(nullptr, doc);
  expectPixels(soft, {{60, 120, kClear}, {120, 150, {12, 34, 56, 128}}}, "soft");
}

TEST(MarkOverlay, ChannelRule) {
  // The first three hold the same number as signed, unsigned and real, which take three separate
  // branches of _channel.
  EXPECT_EQ(_channel(Json(110)), 110);
  EXPECT_EQ(_channel(Json(110u)), 110);
  EXPECT_EQ(_channel(Json(110.0)), 110);
  // Negative values pass unchanged: _channel converts the type and does not limit the result to
  // 0..255.
  EXPECT_EQ(_channel(Json(-3.0)), -3);
  // From here on nothing converts: a fraction, a text, null, a boolean and a real too large for
  // int each give 0.
  EXPECT_EQ(_channel(Json(110.5)), 0);
  EXPECT_EQ(_channel(Json("110")), 0);
  EXPECT_EQ(_channel(Json()), 0);
  EXPECT_EQ(_channel(Json(true)), 0);
  EXPECT_EQ(_channel(Json(1e300)), 0);
}

TEST(Blit, ScalesWithNearestNeighbourAndBlendsPartialAlpha) {
  // Two unlike pixels, one opaque and one partly clear, show both where the scaling switches from
  // one to the other and that alpha is blended rather than copied.
  Raster source(2, 1);
  source.fill(0, 0, 1, 1, 255, 0, 0, 255);
  source.fill(1, 0, 1, 1, 0, 0, 255, 100);
  Raster target(10, 10);
  target.fill(0, 0, 10, 10, 0, 255, 0, 255);
  _blit(target, source, {2, 2, 4, 4});  // drawn 4 x 2 at (2, 3)
  // Source pixel 0 fills columns 2 and 3, pixel 1 columns 4 and 5. The free rows 2 and 5 of the
  // box keep the green background.
  expectPixels(target,
               {{2, 2, {0, 255, 0, 255}},
                {2, 3, {255, 0, 0, 255}},
                {3, 4, {255, 0, 0, 255}},
                {4, 3, over({0, 255, 0, 255}, 0, 0, 255, 100)},
                {5, 4, over({0, 255, 0, 255}, 0, 0, 255, 100)},
                {5, 5, {0, 255, 0, 255}}},
               "blit");

  // A box partly outside the target is clipped, not an error.
  Raster small(4, 4);
  // The 8 x 8 box starts at (2, 2) of a 4 x 4 target, so just its first two rows and columns land
  // inside.
  _blit(small, solidLogo(8, 8, {9, 9, 9, 255}), {2, 2, 8, 8});
  EXPECT_EQ(pixelAt(small, 3, 3), (Pixel{9, 9, 9, 255}));
  EXPECT_EQ(pixelAt(small, 1, 1), kClear);
}

// The painted pixels' bounding box as x, y, width, height.
std::array<int, 4> paintedBounds(const Raster& raster) {
  // The bounds start inverted, so the first painted pixel sets all four; `right` still at -1
  // afterwards means that nothing was painted.
  int left = raster.width(), top = raster.height(), right = -1, bottom = -1;
  for (int y = 0; y < raster.height(); ++y) {
    for (int x = 0; x < raster.width(); ++x) {
      if (raster.at(x, y)[3] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {0, 0, 0, 0};
  // Both ends are painted pixels, hence the + 1: ink from column 15 to 43 is 29 wide.
  return {left, top, right - left + 1, bottom - top + 1};
}

TEST(BitmapFont, LaysOutHelloInASmallBox) {
  Raster raster(60, 40);
  // The cell size starts at 20 / 10 = 2, but five glyphs then need 60 of the 36 usable pixels, so
  // it drops to 1.
  _paintLine(raster, {10, 10, 40, 20}, "HELLO", 255, 255, 255);
  // f = 1: 29 pixels wide from 5 right of the box, 7 tall from 6 below its top.
  EXPECT_EQ(paintedBounds(raster), (std::array<int, 4>{15, 16, 29, 7}));
  EXPECT_EQ(pixelAt(raster, 15, 16), (Pixel{255, 255, 255, 255}));  // H, top-left
  EXPECT_EQ(pixelAt(raster, 16, 16), kClear);

  Raster big(200, 100);
  _paintLine(big, {0, 0, 200, 100}, "HI", 1, 2, 3, 3, -2);
  // f = 10: the line is 110 wide from (200 - 110) / 2 + 3 = 48, its top (100 - 70) / 2 - 2 = 13;
  // the last glyph's right column is empty, so the ink ends 10 pixels earlier.
  EXPECT_EQ(paintedBounds(big), (std::array<int, 4>{48, 13, 100, 70}));
}

TEST(BitmapFont, DropsSpacesAndDrawsUnknownCharactersAsABox) {
  Raster spaced(80, 40), joined(80, 40), blank(80, 40);
  _paintLine(spaced, {0, 0, 80, 40}, "a b", 255, 0, 0);
  _paintLine(joined, {0, 0, 80, 40}, "ab", 255, 0, 0);
  _paintLine(blank, {0, 0, 80, 40}, " \t ", 255, 0, 0);
  // Equal pixels mean the space is removed before the line is measured: had it kept a cell, both
  // letters would sit elsewhere.
  EXPECT_EQ(spaced.pixels(), joined.pixels());
  EXPECT_TRUE(allClear(blank));

  // In bits the rows read 01110, 10001 five times and 01110: a ring with open corners that stands
  // for characters the font lacks.
  const std::array<std::uint8_t, 7> box = {14, 17, 17, 17, 17, 17, 14};
  EXPECT_EQ(_glyphRows(U'é'), box);
  EXPECT_EQ(_glyphRows(U'!'), box);
  EXPECT_EQ(_glyphRows(U'A'), (std::array<std::uint8_t, 7>{14, 17, 17, 31, 17, 17, 17}));
  // Its two empty rows on top show that lower-case letters have shapes of their own.
  EXPECT_EQ(_glyphRows(U'z'), (std::array<std::uint8_t, 7>{0, 0, 31, 2, 4, 8, 31}));
  Raster accent(80, 40), zero(80, 40);
  _paintLine(accent, {0, 0, 80, 40}, "é", 255, 0, 0);
  _paintLine(zero, {0, 0, 80, 40}, "O", 255, 0, 0);  // O has the same rows as the box
  EXPECT_EQ(accent.pixels(), zero.pixels());

  Raster tiny(20, 20);
  // One pixel under each limit in turn: width 5 where 6 is needed, then height 7 where 8 is
  // needed.
  _paintLine(tiny, {0, 0, 5, 20}, "A", 255, 0, 0);
  _paintLine(tiny, {0, 0, 20, 7}, "A", 255, 0, 0);
  EXPECT_TRUE(allClear(tiny));
}

TEST(MarkOverlay, FallsBackToTheBitmapFontWithShadowAndOutline) {
  // A font outside the catalogue: the bitmap font draws the text. Box (60, 120, 120, 60): f = 6,
  // the single glyph "I" is 30 wide from x 105, 42 tall from y 129; its stem is columns 117..122.
  Json entry = textEntry("I", plateOf("none"));
  entry["font"] = "no_such_font";
  entry["shadow"] = true;
  entry["opacity"] = 0.5;  // not for bitmap text
  entry["stroke"] = {{"enabled", true},
                     {"color", {{"r", 255}, {"g", 0}, {"b", 0}}},
                     {"widthRatio", 0.003}};  // round(1.44) = 1
  Json doc = document();
  doc["texts"] = Json::array({entry});
  const Raster frame = markOverlay(nullptr, doc);
  // (149 - 129) / 6 puts this row in the glyph's fourth row of cells, where "I" is just its stem;
  // the shadow, 2 lower, is in its fourth row there too.
  const int row = 149;
  const Pixel white = {255, 255, 255, 255}, red = {255, 0, 0, 255}, black = {0, 0, 0, 255};
  // The shadow covers columns 119 to 124, the sideways outline copies 116 to 121 and 118 to 123,
  // and the text 117 to 122. Painted in that order, red shows at 116 and 123 and black is left at
  // 124 alone; another order would change these columns.
  expectPixels(frame,
               {{115, row, kClear},
                {116, row, red},
                {117, row, white},
                {122, row, white},
                {123, row, red},
                {124, row, black},
                {125, row, kClear}},
               "bitmap");
}

}  // namespace
}  // namespace vantle
