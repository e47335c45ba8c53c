#include "local/render/output_geometry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

std::string codeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const QuotaException& error) {
    return error.code();
  }
  return "";
}

Json placement(Json x, Json y, Json width, Json height) {
  return Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

TEST(OutputGeometry, EvenRaisesOddAndSmallValues) {
  EXPECT_EQ(even(-3), 2);
  EXPECT_EQ(even(0), 2);
  EXPECT_EQ(even(1), 2);
  EXPECT_EQ(even(2), 2);
  EXPECT_EQ(even(405), 406);
  EXPECT_EQ(even(1080), 1080);
}

TEST(OutputGeometry, FrameSizeForEveryAspectAndQuality) {
  struct Case {
    const char* quality;
    FrameSize r9x16, r16x9, r1x1;
  };
  const Case cases[] = {
      {"economy", {270, 480}, {480, 270}, {480, 480}},
      {"medium", {406, 720}, {720, 406}, {720, 720}},
      {"high", {608, 1080}, {1080, 608}, {1080, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    EXPECT_EQ(frameSize("r9x16", c.quality), c.r9x16);
    EXPECT_EQ(frameSize("r16x9", c.quality), c.r16x9);
    EXPECT_EQ(frameSize("r1x1", c.quality), c.r1x1);
  }
}

TEST(OutputGeometry, FrameSizeRefusesUnknownValues) {
  EXPECT_EQ(codeOf([] { frameSize("r4x3", "medium"); }), "invalid_spec");
  EXPECT_EQ(codeOf([] { frameSize("r9x16", "ultra"); }), "invalid_spec");
  EXPECT_EQ(codeOf([] { frameSize("r4x3", "ultra"); }), "invalid_spec");
  EXPECT_EQ(codeOf([] { frameSize("", ""); }), "invalid_spec");
}

TEST(OutputGeometry, PixelBoxRoundsAndRaisesToEven) {
  EXPECT_EQ(pixelBox(placement(0.7, 0.06, 0.22, 0.1), 406, 720), (PixelBox{284, 43, 90, 72}));
}

TEST(OutputGeometry, PixelBoxStaysInsideTheFrame) {
  struct Case {
    Json place;
    PixelBox expected;
  };
  const Case cases[] = {
      // The rounded width 90 would end at 475: cut to the largest even width that fits.
      {placement(0.95, 0.0, 0.22, 0.1), {385, 0, 20, 72}},
      // x and y of 1 clamp to the last two columns and rows.
      {placement(1, 1, 0.5, 0.5), {404, 718, 2, 2}},
      {placement(0, 0, 1, 1), {0, 0, 406, 720}},
      {placement(0, 0, 0, 0), {0, 0, 2, 2}},
      {placement(0.9999, 0.9999, 1, 1), {404, 718, 2, 2}},
      // Far outside the usual range: still a box inside the frame.
      {placement(-5.0, -1e300, 1e300, 7.5), {0, 0, 406, 720}},
      {placement(0.5, 0.5, 1e-9, -3), {203, 360, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place.dump());
    const PixelBox box = pixelBox(c.place, 406, 720);
    EXPECT_EQ(box, c.expected);
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.x + box.width, 406);
    EXPECT_LE(box.y + box.height, 720);
    EXPECT_EQ(box.width % 2, 0);
    EXPECT_EQ(box.height % 2, 0);
    EXPECT_GE(box.width, 2);
    EXPECT_GE(box.height, 2);
  }
}

TEST(OutputGeometry, PixelBoxOnAnOddFrameKeepsEvenSides) {
  const PixelBox box = pixelBox(placement(0, 0, 1, 1), 405, 7);
  EXPECT_EQ(box, (PixelBox{0, 0, 404, 6}));
}

TEST(OutputGeometry, PixelBoxTakesIntegersAsReals) {
  EXPECT_EQ(pixelBox(placement(0, 0, 1, 1), 480, 270),
            pixelBox(placement(0.0, 0.0, 1.0, 1.0), 480, 270));
}

TEST(OutputGeometry, PixelBoxRefusesMissingOrNonNumericValues) {
  Json noWidth = placement(0.1, 0.1, 0.2, 0.2);
  noWidth.erase("width");
  EXPECT_EQ(codeOf([&] { pixelBox(noWidth, 406, 720); }), "invalid_spec");
  EXPECT_EQ(codeOf([] { pixelBox(placement(nullptr, 0, 0.2, 0.2), 406, 720); }), "invalid_spec");
  EXPECT_EQ(codeOf([] { pixelBox(placement("0.1", 0, 0.2, 0.2), 406, 720); }), "invalid_spec");
  EXPECT_EQ(codeOf([] { pixelBox(placement(0, true, 0.2, 0.2), 406, 720); }), "invalid_spec");
  EXPECT_EQ(codeOf([] { pixelBox(Json::array({0, 0, 1, 1}), 406, 720); }), "invalid_spec");
}

TEST(OutputGeometry, AScaledBoxIsTheMoviesBoxScaledNotRoundedAgain) {
  const Json caption = placement(0.08, 0.82, 0.84, 0.14);
  const FrameSize movie{720, 406};
  // The movie's box is {57, 332, 606, 58}; at 336 x 189 its edges fall at 26.6, 309.3, 154.6
  // and 181.6. pixelBox at the small size would start a pixel early and end a pixel short.
  EXPECT_EQ(scaledPixelBox(caption, movie, 336, 189), (PixelBox{27, 155, 282, 27}));
  EXPECT_EQ(pixelBox(caption, 336, 189), (PixelBox{26, 154, 282, 26}));
  // At the movie's own size it is the movie's box.
  EXPECT_EQ(scaledPixelBox(caption, movie, 720, 406), pixelBox(caption, 720, 406));
  // However small the picture, a box keeps a pixel and stays inside it.
  const PixelBox tiny = scaledPixelBox(placement(0.99, 0.99, 0.01, 0.01), movie, 3, 2);
  EXPECT_EQ(tiny.width, 1);
  EXPECT_EQ(tiny.height, 1);
  EXPECT_LE(tiny.x + tiny.width, 3);
  EXPECT_LE(tiny.y + tiny.height, 2);
  EXPECT_EQ(codeOf([&] { scaledPixelBox(Json::object(), movie, 336, 189); }), "invalid_spec");
}
}  // namespace
}  // namespace vantle
