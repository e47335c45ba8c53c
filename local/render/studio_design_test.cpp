/*
 * Exercises the functions declared in studio_design.h by comparing their JSON with exact expected
 * text, and by passing it through validateSpec. Each validateSpec call here passes true for
 * `individual`, which skips CoreHost and the empty_mark refusal, so the results depend only on the
 * checks in studio_document.cpp. The central case is a round trip: a design becomes document text,
 * the text is validated, and the validated document is read back into an equal design. The marks
 * lists name the only mark ids a logo may refer to in that test.
 */
#include "local/render/studio_design.h"

#include <gtest/gtest.h>

#include <string>

#include "local/render/caption_document.h"
#include "local/render/studio_document.h"

namespace vantle {
namespace {

// The document a new batch starts from, without its caption (whose empty text the validator
// refuses).
Json startingDocument() {
  Json document = Json::parse(defaultCaptionSpec());
  document["texts"] = Json::array();
  return document;
}

TEST(DesignDefaults, StartsPlainAndPassesTheValidator) {
  const Json design = designDefaults();
  // Comparing the dumped text also pins key order and number form, which a value comparison would
  // let pass: 20 and 1 must be held as integers, since reals would dump as 20.0 and 1.0. The
  // backdrop colour 0x11, 0x18, 0x27 reads 17, 24, 39.
  EXPECT_EQ(design.dump(),
            R"({"background":"none","blur":20,"border":"none","borderWidth":0.012,)"
            R"("borderColor":{"r":255,"g":255,"b":255},"logoOpacity":1,"logoBackground":"none",)"
            R"("logoBackgroundOpacity":0.65,"logoBackgroundColor":{"r":17,"g":24,"b":39}})");
  Json document = startingDocument();
  document["design"] = design;
  // The validator holds design numbers as reals; JSON numbers compare by value, so 20 and 20.0
  // would both match.
  EXPECT_EQ(validateSpec(document.dump(), true, {}).document["design"]["blur"], 20.0);
}

TEST(MergeTerminalSpec, LaysTheOverrideOverTheBase) {
  const Json base = Json::parse(
      R"({"aspect": "r9x16", "merge": {"enabled": false, "transition": "fade"}, "logo": {"x": 1},
          "texts": [1, 2], "design": null})");
  // The merge checks no values: "wipe", "de" and a blur of 3 would each be refused by the
  // validator, yet they are carried over.
  const Json override = Json::parse(
      R"({"texts": [], "merge": {"transition": "wipe", "extra": 1}, "logo": null,
          "design": {"blur": 3}, "locale": "de"})");
  const Json merged = mergeTerminalSpec(base, override);
  // "enabled" survives because both merge values are objects and merge key by key, while the array
  // is replaced whole and the null replaces the logo object. The new keys "extra" and "locale"
  // come last in their objects.
  EXPECT_EQ(merged.dump(),
            R"({"aspect":"r9x16","merge":{"enabled":false,"transition":"wipe","extra":1},)"
            R"("logo":null,"texts":[],"design":{"blur":3},"locale":"de"})");
  EXPECT_EQ(mergeTerminalSpec(base, Json::object()), base);
  EXPECT_EQ(mergeTerminalSpec(Json::object(), override), override);
}

TEST(MergeTerminalSpec, KeepsTheDefaultsADesignLeavesOut) {
  const Json merged = mergeTerminalSpec(designDefaults(), Json{{"blur", 35}, {"extra", true}});
  EXPECT_EQ(merged.begin().key(), "background");
  EXPECT_EQ(merged["blur"], 35);
  EXPECT_EQ(merged["logoBackgroundOpacity"], 0.65);
  EXPECT_EQ(merged.back(), true);
  // One more key than the defaults: "blur" replaced a value in place, and only "extra" was added.
  EXPECT_EQ(merged.size(), designDefaults().size() + 1);
}

TEST(MarkLogoKind, FollowsTheMarksKind) {
  const struct {
    const char* mark;
    const char* kind;
  } cases[] = {{"video", "video_overlay"},
               {"png", "png_transparent"},
               {"jpeg", "raster_opaque"},
               {"webp", "raster_opaque"},
               {"", "raster_opaque"}};
  for (const auto& c : cases) EXPECT_EQ(logoKindOfMark(c.mark), c.kind) << c.mark;
}

TEST(MarkLogoBlock, BuildsALogoTheValidatorAccepts) {
  const MarkKinds marks = {{"m-png", "png"}, {"m-jpeg", "jpeg"}, {"m-video", "video"}};
  const Json placement = {{"x", 0.1}, {"y", 0.2}, {"width", 0.3}, {"height", 0.15}};
  const struct {
    const char* kind;
    const char* mark;
    bool asked;
    // What the block must carry, as opposed to what was asked: true only in the first case, where
    // removal is asked for a video overlay.
    bool removed;
  } cases[] = {{"video_overlay", "m-video", true, true},
               {"video_overlay", "m-video", false, false},
               {"png_transparent", "m-png", true, false},
               {"raster_opaque", "m-jpeg", true, false},
               {"raster_opaque", "m-png", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.asked ? " removing" : " keeping"));
    const Json logo = markLogoBlock(c.kind, c.mark, c.asked, placement);
    EXPECT_EQ(logo, (Json{{"kind", c.kind},
                          {"assetId", c.mark},
                          {"buttonPreset", nullptr},
                          {"buttonLabel", nullptr},
                          {"removeBackground", c.removed},
                          {"placement", placement}}));
    EXPECT_EQ(logo.begin().key(), "kind");
    Json document = startingDocument();
    document["logo"] = logo;
    // Equality after validation shows that the block is already in canonical form. The last case
    // also shows that a png mark may be shown as raster_opaque, though logoKindOfMark would choose
    // png_transparent for it.
    EXPECT_EQ(validateSpec(document.dump(), true, marks).document["logo"], logo);
  }
}

TEST(MarkLogoBlock, DefaultPlacementIsTheTopRight) {
  EXPECT_EQ(defaultLogoPlacement().dump(), R"({"x":0.7,"y":0.06,"width":0.22,"height":0.1})");
  const Json logo = markLogoBlock("png_transparent", "m-png", false, defaultLogoPlacement());
  EXPECT_EQ(logo["placement"], defaultLogoPlacement());
}

// A design goes into its document and comes back from the validated document unchanged.
TEST(DesignOfDocument, ReadsBackWhatTheDocumentWasBuiltFrom) {
  const MarkKinds marks = {{"m-png", "png"}, {"m-video", "video"}};
  StudioDesign plain;
  StudioDesign button;
  button.logoKind = "button_preset";
  button.buttonPreset = "ribbon";
  button.buttonLabel = "Shop now";
  button.logoPlacement = {0.1, 0.2, 0.3, 0.15};
  StudioDesign video;
  video.logoKind = "video_overlay";
  video.markId = "m-video";
  // The kind is not part of the document; it comes back from the marks list, so it has to match
  // the entry for m-video for the designs to compare equal.
  video.markKind = "video";
  video.removeBackground = true;
  video.aspect = "r1x1";
  video.quality = "economy";
  // A document without captions carries no caption layout, so this design leaves the caption
  // style, layout and backdrop at their defaults. Any other value there would not come back.
  video.captions.clear();
  video.background = "blur";
  video.blur = 41;
  video.border = "vibrant";
  video.borderWidth = 0.03;
  video.logoBackdrop = "solid";
  video.logoBackdropColor = QColor(0xFF, 0xA3, 0x4D);
  StudioDesign captions;
  captions.captionStyle = "editorial";
  captions.captionBackdrop = "solid";
  captions.captionBackdropColor = QColor(0x4A, 0x91, 0xEF);
  captions.captionBackdropOpacity = 0.5;
  captions.captionOpacity = 0.9;
  // The first caption sits at kFirstCaptionY, so its box is this layout unchanged. The second is
  // moved by 0.7 - 0.82 = -0.12, which puts its box at about y 0.58.
  captions.captionPlacement = {0.05, 0.7, 0.9, 0.2};
  captions.captions = {{"First", kFirstCaptionY}, {"Second", kSecondCaptionY}};
  captions.mergeEnabled = true;
  captions.trimStartSec = 1.5;
  captions.trimEndSec = 3;
  captions.transition = "circlecrop";
  captions.transitionDurationSec = 1.25;
  captions.logoKind = "png_transparent";
  captions.markId = "m-png";
  captions.markKind = "png";
  const struct {
    const char* name;
    StudioDesign design;
  } cases[] = {{"defaults", plain}, {"button", button}, {"video", video}, {"captions", captions}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = studioDocumentText(c.design, "es", false);
    const WatermarkSpec spec = validateSpec(text, true, marks);
    const StudioDesign back = designOfDocument(spec, marks);
    EXPECT_EQ(back, c.design);
    EXPECT_EQ(studioDocumentText(back, "es", false), text);
  }
}

TEST(DesignOfDocument, ANullLogoAndNoTextsReadAsNoLogoAndNoCaptions) {
  Json document = startingDocument();
  document["texts"] = Json::array();
  // With `individual` false the checks in studio_document.cpp would refuse this document as
  // empty_mark, since it has no logo, no texts and no visible design.
  const StudioDesign design = designOfDocument(validateSpec(document.dump(), true, {}), {});
  EXPECT_EQ(design.logoKind, "none");
  EXPECT_FALSE(design.markId);
  EXPECT_TRUE(design.captions.empty());
  // Without a design block its values stay the defaults.
  EXPECT_EQ(design.blur, StudioDesign{}.blur);
  EXPECT_EQ(design.logoBackdropColor, StudioDesign{}.logoBackdropColor);
}

}  // namespace
}  // namespace vantle
