/*
 * Holds caption entries and the default document to their exact JSON text, so the order of keys
 * and the spelling of numbers count as well as the values. Entries built for a style are also put
 * into the default document and sent through validateSpec, which must hand them back unchanged.
 * That ties the two sides together: a field changed in the builder alone shows up here.
 */
#include "local/render/caption_document.h"

#include <gtest/gtest.h>

#include "local/channel/quota_exception.h"
#include "local/render/studio_document.h"

namespace vantle {
namespace {

TEST(CaptionDocument, GivesEachStyleItsLook) {
  const Json outline = captionDocument("Go", "outline", 0.5);
  EXPECT_EQ(encodeJson(outline),
            R"({"value":"Go","font":"inter","sizeRatio":0.046,"color":{"r":255,"g":255,"b":255},)"
            R"("opacity":1,"shadow":false,"stroke":{"enabled":true,"color":{"r":0,"g":0,"b":0},)"
            R"("widthRatio":0.003},"background":{"style":"none","color":{"r":42,"g":33,"b":24},)"
            R"("opacity":0.72},"placement":{"x":0.08,"y":0.5,"width":0.84,"height":0.1}})");

  struct Look {
    const char* style;
    const char* font;
    bool stroke;
    double widthRatio;
    const char* plate;
  };
  const Look looks[] = {
      {"classic", "inter", false, 0, "rounded_pill"},
      {"outline", "inter", true, 0.003, "none"},
      {"editorial", "literata", false, 0, "none"},
      {"neon", "inter", false, 0, "none"},
  };
  for (const Look& look : looks) {
    // Leaves out the third argument, so the 0.82 expected below is the default height. The spaces
    // around the word must survive, since the value is drawn as it was typed.
    const Json entry = captionDocument("  Hello ", look.style);
    EXPECT_EQ(entry["value"], "  Hello ") << look.style;
    EXPECT_EQ(entry["font"], look.font) << look.style;
    EXPECT_EQ(entry["stroke"]["enabled"], look.stroke) << look.style;
    EXPECT_EQ(entry["stroke"]["widthRatio"].get<double>(), look.widthRatio) << look.style;
    EXPECT_EQ(entry["background"]["style"], look.plate) << look.style;
    EXPECT_EQ(entry["placement"]["y"].get<double>(), 0.82) << look.style;
  }
}

TEST(CaptionDocument, PassesTheCaptionChecksOfTheStudioDocument) {
  Json document = Json::parse(defaultCaptionSpec());
  for (const char* style : {"classic", "outline", "editorial"}) {
    const Json entry = captionDocument("Hello", style, 0.3);
    // Two entries, so that validation has to accept a list and not just a single caption.
    document["texts"] = Json::array({entry, entry});
    const WatermarkSpec spec = validateSpec(encodeJson(document), true, {});
    // Compared as encoded text: a key that validation dropped, added or rewrote would fail here.
    EXPECT_EQ(encodeJson(spec.document["texts"][0]), encodeJson(entry)) << style;
  }
}

TEST(DefaultCaptionSpec, WritesTheDefaultDocument) {
  EXPECT_EQ(defaultCaptionSpec(),
            R"({"aspect":"r9x16","quality":"medium","locale":"en","merge":{"enabled":false,)"
            R"("trimStartSec":0,"trimEndSec":0,"transition":"fade","transitionDurationSec":0.5},)"
            R"("logo":null,"texts":[{"value":"","font":"inter","sizeRatio":0.046,)"
            R"("color":{"r":255,"g":255,"b":255},"opacity":1,"shadow":false,)"
            R"("stroke":{"enabled":false,"color":{"r":0,"g":0,"b":0},"widthRatio":0},)"
            R"("background":{"style":"rounded_pill","color":{"r":42,"g":33,"b":24},)"
            R"("opacity":0.72},"placement":{"x":0.08,"y":0.82,"width":0.84,"height":0.1}}]})");
}

TEST(DefaultCaptionSpec, NeedsItsCaptionFilledInBeforeItValidates) {
  try {
    validateSpec(defaultCaptionSpec(), true, {});
    // Records the failure without leaving the test, so the second half still runs.
    ADD_FAILURE() << "the empty caption was accepted";
  } catch (const QuotaException& error) {
    EXPECT_EQ(error.code(), "invalid_spec");
  }
  Json document = Json::parse(defaultCaptionSpec());
  // The blank value is the one thing changed, which shows that the rest of the default document
  // already validates.
  document["texts"][0]["value"] = "Sale";
  EXPECT_FALSE(validateSpec(encodeJson(document), true, {}).mergeEnabled);
}

}  // namespace
}  // namespace vantle
