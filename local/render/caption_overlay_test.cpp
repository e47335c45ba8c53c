/*
 * Paints captions into small rasters and judges them by counting pixels, and reads back the size,
 * steps and lines that the fitting arrived at. Most picture tests paint the same entry twice with
 * one thing changed, or over a base with blank captions, so that a difference can only come from
 * that one thing. Font registration is shared by the whole process, but captionFont asks for it
 * itself, so the tests need no fixed order. Tests that rely on the shapes of the catalogue fonts
 * are skipped where those are not installed.
 */
#include "local/render/caption_overlay.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/render/caption_document.h"
#include "local/render/caption_fonts.h"
#include "local/render/font_catalogue.h"
#include "local/render/output_geometry.h"
#include "local/render/overlay_painter.h"
#include "local/render/png_writer.h"

namespace vantle {
namespace {

using Pixel = std::array<int, 4>;

// Widens the four bytes to int, so channels can be compared with plain numbers and a failed check
// prints them as numbers rather than characters.
Pixel pixelAt(const Raster& raster, int x, int y) {
  const std::uint8_t* p = raster.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Leaves the picture in the test output folder for a person to look at; no test reads it back.
void keepPicture(const Raster& raster, const std::string& name) {
  const auto png = encodePng(raster);
  std::filesystem::create_directories(VANTLE_TEST_OUTPUT_DIR);
  std::ofstream(std::string(VANTLE_TEST_OUTPUT_DIR) + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

bool catalogueInstalled() { return catalogFont("inter") && catalogFont("literata"); }

// A whole document with merging off and no logo, so the captions and their plates are all there is
// to paint. The default aspect and quality give a frame of 608 x 1080; "r1x1" with "economy" gives
// 480 x 480.
Json studio(const Json& texts, const std::string& aspect = "r9x16",
            const std::string& quality = "high") {
  return {{"aspect", aspect},
          {"quality", quality},
          {"locale", "en"},
          {"merge",
           {{"enabled", false},
            {"trimStartSec", 0},
            {"trimEndSec", 0},
            {"transition", "fade"},
            {"transitionDurationSec", 0.5}}},
          {"logo", nullptr},
          {"texts", texts}};
}

struct Difference {
  int changed = 0;  // pixels the captions changed
  int outside = 0;  // of them, outside every caption box
};

// Compares a caption picture with its plates-only base, pixel by pixel.
Difference compare(const Raster& base, const Raster& captioned,
                   const std::vector<PixelBox>& boxes) {
  // Both rasters must have the same size: the loops run over the base and read the other at the
  // same coordinates.
  Difference result;
  for (int y = 0; y < base.height(); ++y) {
    for (int x = 0; x < base.width(); ++x) {
      if (pixelAt(base, x, y) == pixelAt(captioned, x, y)) continue;
      ++result.changed;
      bool inside = false;
      for (const PixelBox& box : boxes) {
        // The right and bottom edges are exclusive: a box at x 10 that is 5 wide holds columns 10
        // to 14. A pixel in two overlapping boxes still counts once.
        inside =
            inside || (x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height);
      }
      if (!inside) ++result.outside;
    }
  }
  return result;
}

TEST(CaptionFonts, RegistersTheCatalogueFamiliesUnderTheirCaptionNames) {
  if (!catalogueInstalled()) GTEST_SKIP() << "the font catalogue is not installed";
  ASSERT_TRUE(registerCaptionFonts());
  for (const char* family : {kInterCyrillic, kLiterataCyrillic}) {
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(40);
    const QRawFont raw = QRawFont::fromFont(font);
    EXPECT_TRUE(raw.isValid()) << family;
    const QString expected = QString::fromUtf8(family) == kInterCyrillic ? "Inter" : "Literata";
    // QFontInfo names the family Qt really settled on, not the one asked for, so this shows that
    // the alias leads to the catalogue font.
    EXPECT_EQ(QFontInfo(font).family().toStdString(), expected.toStdString());
    for (const char32_t letter : {U'Ж', U'ё', U'Щ', U'A'}) {
      EXPECT_TRUE(raw.supportsCharacter(static_cast<uint>(letter))) << family;
    }
  }
  // And the captions really are set in them: the same entry in Literata and in Inter differs.
  Json entry = captionDocument("Привет", "editorial", 0.4);
  Raster literata(200, 200), inter(200, 200);
  _paintCaptions(literata, Json::array({entry}));
  // The font is the only field changed, so equal pictures would mean that both names end in the
  // same family.
  entry["font"] = "inter";
  _paintCaptions(inter, Json::array({entry}));
  EXPECT_NE(literata.pixels(), inter.pixels());
}

// The window's own "Inter" and "Literata" (the live preview's captions among them) fall back to
// the same emoji font as the movie's captions.
TEST(CaptionFonts, TheWindowFamiliesFallBackToTheEmojiFont) {
  // The result is not needed: the emoji fallback of "Inter" and "Literata" is inserted whether or
  // not the catalogue files can be registered, which is also why this test has no skip.
  registerCaptionFonts();
  for (const char* family : {"Inter", "Literata"}) {
    QImage picture(200, 120, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(60);
    {
      QPainter painter(&picture);
      painter.setFont(font);
      painter.setPen(Qt::white);
      painter.drawText(QRectF(0, 0, 200, 120), Qt::AlignCenter, QString::fromUtf8("\U0001F600"));
    }
    int yellow = 0;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        const QColor c = QColor::fromRgba(picture.pixel(x, y));
        // The pen is white, so a face from a monochrome font would come out white, with blue far
        // above 90, and would not count.
        if (c.alpha() > 200 && c.red() > 180 && c.green() > 120 && c.blue() < 90) ++yellow;
      }
    }
    EXPECT_GT(yellow, 200) << family;
  }
}

TEST(CaptionOverlay, WithoutTextsIsTheOverlayItself) {
  Json logo = {{"kind", "button_preset"},
               {"assetId", nullptr},
               {"buttonPreset", "pill"},
               {"buttonLabel", "Hi"},
               {"removeBackground", false},
               {"placement", {{"x", 0.1}, {"y", 0.1}, {"width", 0.3}, {"height", 0.05}}}};
  // The null entry stands for a document without the "texts" key; the empty array keeps the key.
  // Neither has an entry to draw, so captionOverlay must return the bytes of markOverlay
  // untouched.
  for (const Json& texts : {Json::array(), Json()}) {
    Json doc = studio(Json::array(), "r16x9", "economy");
    doc["logo"] = logo;
    if (texts.is_null()) {
      doc.erase("texts");
    }
    const Raster captioned = runToEnd(captionOverlay(doc));
    EXPECT_EQ(captioned.pixels(), markOverlay(nullptr, doc).pixels());
  }
}

// One picture per caption style and language, at 1080 x 1920 (the text engine's own sizes) and
// at the document's "high" frame through the whole call. The glyphs stay inside their boxes.
TEST(CaptionOverlay, DrawsEveryStyleInsideItsBoxInEnglishAndRussian) {
  if (!catalogueInstalled()) GTEST_SKIP() << "the font catalogue is not installed";
  const std::pair<const char*, const char*> languages[] = {
      {"en", "The quick brown fox jumps over the lazy dog"},
      {"ru", "Съешь же ещё этих мягких французских булок, да выпей чаю"},
  };
  for (const char* style : {"classic", "outline", "editorial"}) {
    for (const auto& [language, sentence] : languages) {
      Json texts = Json::array(
          {captionDocument(sentence, style, 0.82),
           captionDocument(language == std::string("ru") ? "Привет!" : "Hello!", style, 0.1)});
      Json blankTexts = texts;
      // Blank values keep the plates but draw no glyphs, so whatever compare finds is text or its
      // outline, never a plate.
      for (Json& entry : blankTexts) entry["value"] = "";

      Raster base(1080, 1920);
      _paintMarks(base, studio(blankTexts), nullptr);
      Raster large = base;
      // No shown size is passed, so the raster's own 1080 x 1920 is the frame that the fractions
      // refer to.
      _paintCaptions(large, texts);
      const std::vector<PixelBox> boxes = {pixelBox(texts[0]["placement"], 1080, 1920),
                                           pixelBox(texts[1]["placement"], 1080, 1920)};
      const Difference large1080 = compare(base, large, boxes);
      EXPECT_GT(large1080.changed, 5000) << style << " " << language;
      // The outline has to stay inside too. For "outline" it is 0.003 * 1920 = 5.76 pixels wide
      // and centred on the glyph's edge, so 2.88 pixels stick out, within the 4 pixels by which
      // the text is inset at each side.
      EXPECT_EQ(large1080.outside, 0) << style << " " << language;
      keepPicture(large, std::string("caption-") + style + "-" + language + "-1080x1920.png");

      const Json doc = studio(texts);
      const Raster framed = runToEnd(captionOverlay(doc));
      // Asserted rather than expected, because the boxes below are worked out for just this frame
      // size.
      ASSERT_EQ(framed.width(), 608);
      ASSERT_EQ(framed.height(), 1080);
      const Raster plates = markOverlay(nullptr, studio(blankTexts));
      const Difference high = compare(
          plates, framed,
          {pixelBox(texts[0]["placement"], 608, 1080), pixelBox(texts[1]["placement"], 608, 1080)});
      EXPECT_GT(high.changed, 1500) << style << " " << language;
      EXPECT_EQ(high.outside, 0) << style << " " << language;
      keepPicture(framed, std::string("caption-") + style + "-" + language + "-608x1080.png");
    }
  }
}

// An emoji in a caption is drawn from the colour emoji font, not as an empty box: the yellow of a
// smiling face shows inside the caption's box in every style.
TEST(CaptionOverlay, EmojiAreDrawnInColourFromTheEmojiFont) {
  if (!catalogueInstalled()) GTEST_SKIP() << "the font catalogue is not installed";
  for (const char* style : {"classic", "outline", "editorial"}) {
    const Json texts = Json::array({captionDocument("Hi \U0001F600", style, 0.5)});
    Raster picture(1080, 1920);
    // Paints text only, without plates, and the caption's own colour is not yellow, so yellow
    // pixels must come from the emoji. With "outline" this also covers the rule that colour glyphs
    // are left out of the stroked path.
    _paintCaptions(picture, texts);
    const PixelBox box = pixelBox(texts[0]["placement"], 1080, 1920);
    int yellow = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
      for (int x = box.x; x < box.x + box.width; ++x) {
        const Pixel p = pixelAt(picture, x, y);
        // Premultiplied or not, a saturated yellow keeps red and green well above blue.
        if (p[3] > 200 && p[0] > 180 && p[1] > 120 && p[2] < 90) ++yellow;
      }
    }
    EXPECT_GT(yellow, 200) << style;
    keepPicture(picture, std::string("caption-emoji-") + style + ".png");
  }
}

TEST(CaptionFit, AShortWordIsDrawnOnceAtItsStartingSize) {
  if (!catalogueInstalled()) GTEST_SKIP() << "the font catalogue is not installed";
  const CaptionFit fit = _fitCaption("Hello", false, 50, 800, 100);
  // Exact equality is fine here: with no step made, the starting size is returned without any
  // arithmetic.
  EXPECT_EQ(fit.size, 50);
  EXPECT_EQ(fit.steps, 0);
  EXPECT_EQ(fit.lines, 1);
  EXPECT_FALSE(fit.exceeded);
  EXPECT_DOUBLE_EQ(fit.height, 55);  // one line of 1.1 times the size
  EXPECT_EQ(fit.lastLine, "Hello");
}

TEST(CaptionFit, ALongTextShrinksByATenthPerStepUntilItFits) {
  const std::string text = "Съешь же ещё этих мягких французских булок, да выпей чаю";
  // Size 80 makes a line of 88 pixels, so only one line would fit in 120. Four steps bring the
  // size to about 52.5, where two lines take about 115.5; three lines need eight steps, at about
  // 34.4. Which of them is reached depends on the widths of the glyphs.
  const CaptionFit fit = _fitCaption(text, false, 80, 600, 120);
  EXPECT_GT(fit.steps, 0);
  EXPECT_LE(fit.height, 120);
  EXPECT_FALSE(fit.exceeded);
  // Multiplied step by step as the fitting does it. The floor of 8 plays no part: even sixteen
  // steps from 80 would end at about 14.8.
  double expected = 80;
  for (int i = 0; i < fit.steps; ++i) expected *= 0.9;
  EXPECT_NEAR(fit.size, expected, 1e-9);
  // One step less would not have fitted.
  const CaptionFit bigger = _fitCaption(text, false, fit.size / 0.9, 600, 1e9);
  // The height limit of 1e9 keeps height from causing a shrink, so the taller layout can be
  // measured against the real limit of 120.
  EXPECT_TRUE(bigger.exceeded || bigger.height > 120);
}

TEST(CaptionFit, StopsAtEightPixelsAndSixteenStepsWithAnEllipsis) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "caption words ";
  // From 20, eight steps give about 8.6 and the ninth would give 7.7, so it is held at 8. One line
  // is then 8.8 pixels and would pass the limit of 10, but the text needs far more than three
  // lines of 80 pixels. The remaining steps repeat size 8 until the count of sixteen ends the
  // loop.
  const CaptionFit fit = _fitCaption(text, true, 20, 80, 10);
  EXPECT_EQ(fit.steps, 16);
  EXPECT_EQ(fit.size, 8);
  EXPECT_TRUE(fit.exceeded);
  EXPECT_EQ(fit.lines, 3);
  EXPECT_TRUE(fit.lastLine.ends_with("…")) << fit.lastLine;

  // Below eight pixels from the start, the size stays where it began.
  const CaptionFit small = _fitCaption(text, false, 6, 80, 4);
  // The first step works out max(5.4, 8) = 8 and then min(8, 6) = 6, so the floor never enlarges a
  // small caption. One line of 6.6 pixels is already over the limit of 4, so all sixteen steps are
  // used up.
  EXPECT_EQ(small.size, 6);
  EXPECT_EQ(small.steps, 16);

  // An empty text lays out as nothing to draw.
  Raster clear(100, 100);
  _paintCaptions(clear, Json::array({captionDocument("", "outline", 0.2)}));
  // The style has its stroke enabled, yet without glyphs there is no path to stroke, and
  // compositing skips clear pixels, so every byte stays as it was.
  EXPECT_EQ(clear.pixels(), Raster(100, 100).pixels());

  // A width limit of one pixel still lays the text out, a glyph a line.
  const CaptionFit narrow = _fitCaption("Hi there", false, 20, 1, 1000);
  // Three is the cap, not the number of glyphs: the text breaks anywhere when a word is too wide,
  // and what is left after two lines goes into the third.
  EXPECT_EQ(narrow.lines, 3);
}

// Replaces the placement with a taller box, so that larger test sizes fit without shrinking. On a
// raster of 400 x 400 it is about 80 pixels high, which leaves 76 for the text.
Json captionEntry(const std::string& value) {
  Json entry = captionDocument(value, "plain", 0.4);
  entry["placement"] = {{"x", 0.1}, {"y", 0.4}, {"width", 0.8}, {"height", 0.2}};
  return entry;
}

// Alpha is the fourth byte of each pixel, hence the start at 3 and the stride of 4. A clear raster
// gives 0.
int maxAlpha(const Raster& raster) {
  int result = 0;
  for (std::size_t i = 3; i < raster.pixels().size(); i += 4) {
    result = std::max<int>(result, raster.pixels()[i]);
  }
  return result;
}

TEST(CaptionOverlay, OutlineLiesUnderTheGlyphsAndOpacityFadesBoth) {
  if (!catalogueInstalled()) GTEST_SKIP() << "the font catalogue is not installed";
  Json entry = captionEntry("HOLLOW");
  entry["sizeRatio"] = 0.1;
  entry["color"] = {{"r", 255}, {"g", 255}, {"b", 255}};
  // On 400 pixels the stroke is 8 wide, half of it outside the glyph's edge. The fill is drawn
  // afterwards and covers the inner half; in the other order the red would eat into the white
  // letters.
  entry["stroke"] = {
      {"enabled", true}, {"color", {{"r", 255}, {"g", 0}, {"b", 0}}}, {"widthRatio", 0.02}};
  Raster outlined(400, 400);
  _paintCaptions(outlined, Json::array({entry}));
  int red = 0, white = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 400; ++x) {
      const Pixel p = pixelAt(outlined, x, y);
      if (p[3] == 255 && p[0] == 255 && p[1] < 40) ++red;
      if (p[3] == 255 && p[1] > 250 && p[2] > 250) ++white;
    }
  }
  EXPECT_GT(red, 300);    // the outline shows around the glyphs
  EXPECT_GT(white, 300);  // and the fill lies over it
  EXPECT_EQ(maxAlpha(outlined), 255);

  // Half opacity: the fill and the outline are each half transparent (where the fill covers the
  // outline's inner half the two add up to three quarters).
  entry["opacity"] = 0.5;
  Raster faded(400, 400);
  _paintCaptions(faded, Json::array({entry}));
  int outlineAlpha = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 400; ++x) {
      const Pixel p = pixelAt(faded, x, y);
      // Pure red picks the pixels where the outline lies alone; where white fill is mixed in,
      // green is above zero.
      if (p[0] == 255 && p[1] == 0) outlineAlpha = std::max(outlineAlpha, p[3]);
    }
  }
  EXPECT_NEAR(outlineAlpha, 128, 1);
  // Two layers of one half add up to 0.5 + 0.5 * 0.5 = 0.75, and 0.75 * 255 is about 191.
  EXPECT_NEAR(maxAlpha(faded), 191, 2);
  Json unstroked = entry;
  unstroked["stroke"]["enabled"] = false;
  Raster fill(400, 400);
  _paintCaptions(fill, Json::array({unstroked}));
  // With the outline gone the peak falls back to a single layer, 0.5 * 255, which shows that the
  // 191 above came from the overlap.
  EXPECT_NEAR(maxAlpha(fill), 128, 1);

  // The plate keeps its own opacity under half-transparent text.
  entry["background"] = {
      {"style", "solid_bar"}, {"color", {{"r", 0}, {"g", 0}, {"b", 0}}}, {"opacity", 1}};
  Json doc = studio(Json::array({entry}), "r1x1", "economy");
  const Raster framed = runToEnd(captionOverlay(doc));
  const PixelBox box = pixelBox(entry["placement"], 480, 480);
  // One pixel in from the corner lies within the 4 pixel inset of the text, so the plate is seen
  // there by itself.
  EXPECT_EQ(pixelAt(framed, box.x + 1, box.y + 1), (Pixel{0, 0, 0, 255}));
}

TEST(CaptionOverlay, ShadowFallsBelowAndRightOfTheText) {
  if (!catalogueInstalled()) GTEST_SKIP() << "the font catalogue is not installed";
  Json entry = captionEntry("Shadow");
  entry["shadow"] = true;
  Raster plain(400, 400), shadowed(400, 400);
  Json noShadow = entry;
  noShadow["shadow"] = false;
  _paintCaptions(plain, Json::array({noShadow}));
  _paintCaptions(shadowed, Json::array({entry}));
  int dark = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 400; ++x) {
      const Pixel p = pixelAt(shadowed, x, y);
      // Looks only where the plain picture is fully clear, so the colour and alpha read here
      // belong to the shadow and not to a glyph's edge.
      if (pixelAt(plain, x, y)[3] == 0 && p[3] > 0) {
        EXPECT_LT(p[0], 10) << "the shadow is black";
        // The shadow is painted with alpha 0xCC, which is 204. The blur's weights add up to one,
        // so it can spread that value but not raise it.
        EXPECT_LE(p[3], 204);
        ++dark;
      }
    }
  }
  EXPECT_GT(dark, 200);
  keepPicture(shadowed, "caption-shadow.png");
}

TEST(CaptionOverlay, FailsOnEntriesThatDidNotPassValidation) {
  // The value 255.0 is stored as a floating-point number, and a channel must be an integer even
  // when the fraction is zero. A null value marks a key to be taken out of the entry rather than
  // set.
  const std::vector<std::pair<const char*, Json>> broken = {
      {"color", {{"r", 255.0}, {"g", 255}, {"b", 255}}},
      {"sizeRatio", nullptr},
  };
  for (const auto& [key, value] : broken) {
    Json entry = captionEntry("Hi");
    if (value.is_null()) {
      entry.erase(key);
    } else {
      entry[key] = value;
    }
    try {
      runToEnd(captionOverlay(studio(Json::array({entry}), "r1x1", "economy")));
      // Reached only when nothing was thrown; it ends the test at that entry.
      FAIL() << key;
    } catch (const QuotaException& error) {
      EXPECT_EQ(error.code(), "render_failed") << key;
    }
  }
  // The low 8 bits of an integer channel count.
  Json entry = captionEntry("Hi");
  // 268 & 0xFF is 12, so a channel beyond 255 wraps round instead of being refused.
  entry["color"] = {{"r", 256 + 12}, {"g", 0}, {"b", 0}};
  EXPECT_NO_THROW(runToEnd(captionOverlay(studio(Json::array({entry}), "r1x1", "economy"))));
}

}  // namespace
}  // namespace vantle
