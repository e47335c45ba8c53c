/*
 * Checks the studio document format through validateSpec, and the JSON text form through
 * encodeJson. The validation tests start from one valid document, apply a single change to it,
 * dump it to text and compare the resulting error code, with an empty code standing for
 * acceptance. Passing individual as true keeps the core tool out. The tests that pass false point
 * the VT_CORE environment variable at a chosen program first, and their fixtures put the old value
 * back afterwards. The last part runs a corpus of stored documents twice, against the
 * application's validator and against the built tool, and holds the list of files where the two
 * may differ.
 */
#include "local/render/studio_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

// The marks that the logo cases refer to by id. "m-other" is missing here, so a logo that names it
// is refused as an unknown mark.
const MarkKinds kMarks = {{"m-png", "png"}, {"m-jpeg", "jpeg"}, {"m-video", "video"}};

// Pasted into the text that logo() builds, so it has to stay a complete JSON object.
constexpr const char* kPlacement = R"({"x":0.1,"y":0.1,"width":0.3,"height":0.2})";

// Builds the JSON text of a logo. The kind gets its quotes here, but assetId, preset and label are
// pasted in as raw JSON: a text must bring its own quotes, as in "\"pill\"", while a bare null
// becomes the JSON null.
std::string logo(const std::string& kind, const std::string& assetId, bool removeBackground,
                 const std::string& preset = "null", const std::string& label = "null") {
  return R"({"kind":")" + kind + R"(","assetId":)" + assetId + R"(,"buttonPreset":)" + preset +
         R"(,"buttonLabel":)" + label + R"(,"removeBackground":)" +
         (removeBackground ? "true" : "false") + R"(,"placement":)" + kPlacement + "}";
}

// A valid caption whose stroke is off with width 0. Turning on the stroke alone makes it invalid,
// because an enabled stroke needs a width above 0; the case that accepts a stroke therefore
// replaces the whole stroke object.
constexpr const char* kCaption = R"({
  "value": "Hello", "font": "inter", "sizeRatio": 0.046, "color": {"r": 255, "g": 255, "b": 255},
  "opacity": 1, "shadow": false,
  "stroke": {"enabled": false, "color": {"r": 0, "g": 0, "b": 0}, "widthRatio": 0},
  "background": {"style": "rounded_pill", "color": {"r": 42, "g": 33, "b": 24}, "opacity": 0.72},
  "placement": {"x": 0.08, "y": 0.82, "width": 0.84, "height": 0.1}})";

// The solid border of width 0.02 is a visible mark in its own right, so a test about documents
// without marks has to set the width to 0 first.
constexpr const char* kDesign = R"({
  "background": "none", "blur": 12, "border": "solid", "borderWidth": 0.02,
  "borderColor": {"r": 10, "g": 20, "b": 30}, "logoOpacity": 1, "logoBackground": "soft",
  "logoBackgroundOpacity": 0.5, "logoBackgroundColor": {"r": 0, "g": 0, "b": 0}})";

// A document that passes every rule: a button logo, one caption and a design block.
Json baseDocument() {
  // Built anew on each call, so a test can change its copy without affecting another one.
  Json document = Json::object();
  document["aspect"] = "r9x16";
  document["quality"] = "medium";
  document["locale"] = "en";
  document["merge"] = Json::parse(
      R"({"enabled":false,"trimStartSec":0,"trimEndSec":0,"transition":"fade",
          "transitionDurationSec":0.5})");
  document["logo"] = Json::parse(logo("button_preset", "null", false, "\"pill\"", "\"Shop\""));
  document["texts"] = Json::array({Json::parse(kCaption)});
  document["design"] = Json::parse(kDesign);
  return document;
}

// Gives the error code of a document, or "" when it is accepted. Just QuotaException is caught: an
// exception of another type, such as one from the JSON parser, leaves this function and fails the
// test.
std::string codeOf(const std::string& text, bool individual) {
  try {
    validateSpec(text, individual, kMarks);
    return "";
  } catch (const QuotaException& error) {
    return error.code();
  }
}

using Change = std::function<void(Json&)>;

// Captures by value, because the change runs later, when the arguments are gone. Indexing with a
// JSON pointer creates a missing last key, so "/extra" adds a member while "/aspect" replaces one.
// Parsing keeps integers and reals apart: 255 stays an integer, but 255.0 and 2.55e2 both become a
// real and are dumped as 255.0.
Change set(const std::string& pointer, const std::string& value) {
  return [=](Json& document) { document[Json::json_pointer(pointer)] = Json::parse(value); };
}

// An empty parent pointer means the document itself, so drop("", "aspect") removes a top-level
// key.
Change drop(const std::string& parent, const std::string& key) {
  return [=](Json& document) { document[Json::json_pointer(parent)].erase(key); };
}

// Takes the caption's bytes as they are, not as JSON text, so a byte-order mark or an emoji can be
// given without quotes or escapes. The bytes must be well-formed UTF-8, or the later dump throws.
Change captionValue(const std::string& value) {
  return [=](Json& document) { document["texts"][0]["value"] = value; };
}

// One row of a table test: the change to make and the code it must lead to. The name appears in
// the message when the row fails.
struct Case {
  const char* name;
  Change change;
  const char* code;  // "" when the document is accepted
};

// The rules that do not depend on the caption mode; checked with individual captions, so the core
// tool is never asked and the application's own validator answers.
TEST(ValidateSpec, AppliesEveryRuleOfTheFormat) {
  // With a four-byte emoji added this makes 120 code points but 123 bytes. The row is accepted,
  // and one more "a" is refused, which shows that the limit counts code points and not bytes.
  const std::string aa(119, 'a');
  // Many rows come in pairs around a limit: a trim of 86400 passes and 86400.5 fails, a blur of 4
  // passes and 3 fails. The ends of a range can differ by field: x may be 0 but not 1, width may
  // be 1 but not 0. The sum is not limited, so x 0.9 with width 1 is accepted. A caption is
  // trimmed before it is measured, whereas a button label of two spaces counts as a label.
  const Case cases[] = {
      {"the base document", [](Json&) {}, ""},
      {"extra top-level key", set("/extra", "1"), "invalid_spec"},
      {"missing aspect", drop("", "aspect"), "invalid_spec"},
      {"unknown aspect", set("/aspect", R"("r4x3")"), "invalid_spec"},
      {"aspect not a text", set("/aspect", "1"), "invalid_spec"},
      {"quality high", set("/quality", R"("high")"), ""},
      {"unknown quality", set("/quality", R"("ultra")"), "invalid_spec"},
      {"locale ru", set("/locale", R"("ru")"), ""},
      {"unknown locale", set("/locale", R"("de")"), "invalid_spec"},
      {"merge null", set("/merge", "null"), "invalid_spec"},
      {"merge with an extra key", set("/merge/extra", "1"), "invalid_spec"},
      {"merge enabled not a bool", set("/merge/enabled", "1"), "invalid_spec"},
      {"bad transition while merge is off", set("/merge/transition", R"("zoom")"), "invalid_spec"},
      {"transition radial", set("/merge/transition", R"("radial")"), ""},
      {"trim 86400", set("/merge/trimStartSec", "86400"), ""},
      {"trim above 86400", set("/merge/trimEndSec", "86400.5"), "invalid_spec"},
      {"negative trim", set("/merge/trimStartSec", "-0.1"), "invalid_spec"},
      {"trim as a text", set("/merge/trimStartSec", R"("1")"), "invalid_spec"},
      {"transition 0.2 s", set("/merge/transitionDurationSec", "0.2"), ""},
      {"transition 2 s", set("/merge/transitionDurationSec", "2"), ""},
      {"transition 0.19 s", set("/merge/transitionDurationSec", "0.19"), "invalid_spec"},
      {"transition in exponent form", set("/merge/transitionDurationSec", "1e0"), ""},
      {"no logo", set("/logo", "null"), ""},
      {"unknown logo kind", set("/logo/kind", R"("gif")"), "invalid_spec"},
      {"button with an asset", set("/logo/assetId", R"("m-png")"), "invalid_spec"},
      {"unknown button preset", set("/logo/buttonPreset", R"("star")"), "invalid_spec"},
      {"button label of 24 code points", set("/logo/buttonLabel", R"("ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ")"),
       ""},
      {"button label of 25 code points", set("/logo/buttonLabel", R"("aaaaaaaaaaaaaaaaaaaaaaaaa")"),
       "invalid_spec"},
      {"empty button label", set("/logo/buttonLabel", R"("")"), "invalid_spec"},
      {"button label of spaces is kept", set("/logo/buttonLabel", R"("  ")"), ""},
      {"button with removeBackground", set("/logo/removeBackground", "true"), "invalid_spec"},
      {"logo without placement", drop("/logo", "placement"), "invalid_spec"},
      {"png logo on a png mark", set("/logo", logo("png_transparent", R"("m-png")", false)), ""},
      {"png logo on a jpeg mark", set("/logo", logo("png_transparent", R"("m-jpeg")", false)),
       "invalid_spec"},
      {"opaque logo on a png mark", set("/logo", logo("raster_opaque", R"("m-png")", false)), ""},
      {"opaque logo on a jpeg mark", set("/logo", logo("raster_opaque", R"("m-jpeg")", false)), ""},
      {"opaque logo on a video mark", set("/logo", logo("raster_opaque", R"("m-video")", false)),
       "invalid_spec"},
      {"video logo removing its background",
       set("/logo", logo("video_overlay", R"("m-video")", true)), ""},
      {"png logo removing its background",
       set("/logo", logo("png_transparent", R"("m-png")", true)), "invalid_spec"},
      {"logo on an unknown mark", set("/logo", logo("png_transparent", R"("m-other")", false)),
       "invalid_spec"},
      {"logo asset null", set("/logo", logo("png_transparent", "null", false)), "invalid_spec"},
      {"image logo with a label",
       set("/logo", logo("png_transparent", R"("m-png")", false, "null", R"("Hi")")),
       "invalid_spec"},
      {"placement x 1", set("/logo/placement/x", "1"), "invalid_spec"},
      {"placement x 0", set("/logo/placement/x", "0"), ""},
      {"placement width 1", set("/logo/placement/width", "1"), ""},
      {"placement width 0", set("/logo/placement/width", "0"), "invalid_spec"},
      {"placement past the canvas",
       set("/logo/placement", R"({"x":0.9,"y":0.9,"width":1,"height":1})"), ""},
      {"texts not a list", set("/texts", "{}"), "invalid_spec"},
      {"no texts", set("/texts", "[]"), ""},
      {"two texts", [](Json& d) { d["texts"].push_back(d["texts"][0]); }, ""},
      {"three texts",
       [](Json& d) {
         // The base document has one caption, so this adds the second, which is still allowed, and
         // the next line adds the third, which is one too many.
         d["texts"].push_back(d["texts"][0]);
         d["texts"].push_back(d["texts"][0]);
       },
       "invalid_spec"},
      {"caption value of spaces", captionValue("   "), "invalid_spec"},
      {"caption value of a byte-order mark", captionValue("\xEF\xBB\xBF"), "invalid_spec"},
      {"caption of 120 code points", captionValue(aa + "\xF0\x9F\x98\x80"), ""},
      {"caption of 121 code points", captionValue(aa + "\xF0\x9F\x98\x80" + "a"), "invalid_spec"},
      {"caption of 120 code points inside white space", captionValue("  " + aa + "a\t "), ""},
      {"caption value not a text", set("/texts/0/value", "5"), "invalid_spec"},
      {"unknown font", set("/texts/0/font", R"("comic_sans")"), "invalid_spec"},
      {"font literata", set("/texts/0/font", R"("literata")"), ""},
      {"sizeRatio 0", set("/texts/0/sizeRatio", "0"), "invalid_spec"},
      {"sizeRatio 0.2", set("/texts/0/sizeRatio", "0.2"), ""},
      {"sizeRatio above 0.2", set("/texts/0/sizeRatio", "0.21"), "invalid_spec"},
      {"colour 255 written 255.0", set("/texts/0/color/r", "255.0"), "invalid_spec"},
      {"colour written 2.55e2", set("/texts/0/color/r", "2.55e2"), "invalid_spec"},
      {"colour 256", set("/texts/0/color/g", "256"), "invalid_spec"},
      {"colour -1", set("/texts/0/color/b", "-1"), "invalid_spec"},
      {"colour 0", set("/texts/0/color/b", "0"), ""},
      {"colour without b", drop("/texts/0/color", "b"), "invalid_spec"},
      {"opacity 0", set("/texts/0/opacity", "0"), ""},
      {"opacity above 1", set("/texts/0/opacity", "1.01"), "invalid_spec"},
      {"shadow not a bool", set("/texts/0/shadow", "0"), "invalid_spec"},
      {"stroke on with width 0", set("/texts/0/stroke/enabled", "true"), "invalid_spec"},
      {"stroke on with a width", set("/texts/0/stroke", R"({"enabled":true,
         "color":{"r":0,"g":0,"b":0},"widthRatio":0.003})"),
       ""},
      {"stroke width above 0.05", set("/texts/0/stroke/widthRatio", "0.06"), "invalid_spec"},
      {"unknown plate", set("/texts/0/background/style", R"("bubble")"), "invalid_spec"},
      {"plate blurred_plate", set("/texts/0/background/style", R"("blurred_plate")"), ""},
      {"caption with an extra key", set("/texts/0/extra", "null"), "invalid_spec"},
      {"caption without shadow", drop("/texts/0", "shadow"), "invalid_spec"},
      {"design null", set("/design", "null"), "invalid_spec"},
      {"no design", drop("", "design"), ""},
      {"design without logoOpacity", drop("/design", "logoOpacity"), "invalid_spec"},
      {"design blur 4", set("/design/blur", "4"), ""},
      {"design blur 3", set("/design/blur", "3"), "invalid_spec"},
      {"design blur 51", set("/design/blur", "51"), "invalid_spec"},
      {"unknown design background", set("/design/background", R"("glass")"), "invalid_spec"},
      {"unknown border", set("/design/border", R"("dotted")"), "invalid_spec"},
      {"border width 0.08", set("/design/borderWidth", "0.08"), ""},
      {"border width 0.09", set("/design/borderWidth", "0.09"), "invalid_spec"},
      {"border colour 12.5", set("/design/borderColor/r", "12.5"), "invalid_spec"},
      {"unknown logo backdrop", set("/design/logoBackground", R"("glow")"), "invalid_spec"},
  };
  for (const Case& c : cases) {
    // A fresh document for each row, so that changes do not pile up and a code can be traced to
    // the one rule the row breaks.
    Json document = baseDocument();
    c.change(document);
    EXPECT_EQ(codeOf(document.dump(), true), c.code) << c.name;
  }
}

TEST(ValidateSpec, RefusesTextsThatAreNotAJsonObject) {
  // Besides broken JSON the list holds well-formed values of other types, a list and null, which
  // have to end in the same code and not in a type error from the JSON library.
  for (const char* text : {"", "not json", "[1,2]", "null", "{\"aspect\":", "{} x",
                           "\xEF\xBB\xBF{}", "{\"aspect\":\"r9x16\",}"}) {
    EXPECT_EQ(codeOf(text, true), "invalid_spec") << text;
  }
}

TEST(ValidateSpec, KeepsTheLastValueOfARepeatedKey) {
  std::string text = baseDocument().dump();
  // The dump is compact and begins with the brace, so position 1 lies just before the first key.
  // The text now has "aspect" twice, first the unknown "r4x3" and later the valid "r9x16"; it
  // passes because the later value counts.
  text.insert(1, R"("aspect":"r4x3",)");
  EXPECT_EQ(codeOf(text, true), "");
}

// The has-a-mark rule depends on the caption mode. The in-application rule is checked with a core
// tool that always fails, so the application answers after the tool gave no answer.
class HasAMark : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("VT_CORE");
    // Copied into a string at once, since the pointer from getenv may stop being valid when setenv
    // changes the variable.
    if (previous) _previous = previous;
    // /bin/false prints nothing and exits with a failure status, which validateSpec takes as no
    // answer.
    setenv("VT_CORE", "/bin/false", 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed again, not left as an empty text. Without this
    // step later tests in the same process would run with /bin/false as their tool.
    if (_previous) {
      setenv("VT_CORE", _previous->c_str(), 1);
    } else {
      unsetenv("VT_CORE");
    }
  }

  // Empty when VT_CORE was not set before the test.
  std::optional<std::string> _previous;
};

TEST_F(HasAMark, NeedsSomethingVisibleUnlessCaptionsArePerClip) {
  // The rows show what counts as visible: a caption, a logo, a blurred background, or a border
  // with a width above 0. A solid border of width 0 does not count, one of width 0.01 does. The
  // last row breaks a rule and has no mark either, and gets "invalid_spec", so the broken rule
  // takes precedence over "empty_mark".
  const Case cases[] = {
      {"border with width 0", set("/design/borderWidth", "0"), "empty_mark"},
      {"border with a width", set("/design/borderWidth", "0.01"), ""},
      {"no border", set("/design/border", R"("none")"), "empty_mark"},
      {"blurred background",
       [](Json& d) {
         d["design"]["border"] = "none";
         d["design"]["background"] = "blur";
       },
       ""},
      {"no design", drop("", "design"), "empty_mark"},
      {"a caption", set("/texts", "[" + std::string(kCaption) + "]"), ""},
      {"a logo", set("/logo", logo("png_transparent", R"("m-png")", false)), ""},
      {"an invalid document without marks", set("/aspect", R"("r4x3")"), "invalid_spec"},
  };
  for (const Case& c : cases) {
    Json document = baseDocument();
    // Takes every mark out of the base document: logo, captions and the border's width. This has
    // to happen before the row's change, which would otherwise be overwritten.
    document["logo"] = nullptr;
    document["texts"] = Json::array();
    document["design"]["borderWidth"] = 0;
    c.change(document);
    EXPECT_EQ(codeOf(document.dump(), false), c.code) << c.name;
    // With captions per clip a document without marks is fine, so "empty_mark" turns into
    // acceptance. Other codes stay: the unknown aspect is "invalid_spec" in both modes.
    const std::string perClip = std::string(c.code) == "empty_mark" ? "" : c.code;
    EXPECT_EQ(codeOf(document.dump(), true), perClip) << c.name << " (individual)";
  }
}

TEST(ValidateSpec, WritesTheCanonicalDocument) {
  const std::string text = R"({
    "texts": [
      {"placement": {"height": 0.1, "width": 1.0, "y": 0.8, "x": 0.0000001},
       "value": "  Hi\u2028 ", "font": "inter", "sizeRatio": 0.046,
       "color": {"b": 3, "g": 2, "r": 1}, "opacity": 1.0, "shadow": false,
       "stroke": {"widthRatio": 0, "color": {"r": 0, "g": 0, "b": 0}, "enabled": false},
       "background": {"opacity": 0.72, "color": {"r": 42, "g": 33, "b": 24}, "style": "none"}},
      {"value": "a\u2028b\"\\", "font": "oswald", "sizeRatio": 2e-1,
       "color": {"r": 0, "g": 0, "b": 0}, "opacity": 0.5, "shadow": true,
       "stroke": {"enabled": true, "color": {"r": 0, "g": 0, "b": 0}, "widthRatio": 0.003},
       "background": {"style": "none", "color": {"r": 0, "g": 0, "b": 0}, "opacity": 0},
       "placement": {"x": 0, "y": 0, "width": 0.5, "height": 0.5}}],
    "design": {"blur": 12.0, "background": "blur", "border": "none", "borderWidth": 0,
               "borderColor": {"b": 0, "r": 0, "g": 0}, "logoOpacity": 1,
               "logoBackground": "none", "logoBackgroundOpacity": 0.5,
               "logoBackgroundColor": {"r": 1, "g": 1, "b": 1}},
    "logo": null,
    "merge": {"transitionDurationSec": 2.0, "transition": "wipeleft", "trimEndSec": 1.5,
              "trimStartSec": 0, "enabled": true},
    "locale": "es", "quality": "high", "aspect": "r1x1"})";
  // Worked by hand from the text above: 0.0000001 becomes 1e-7, 1.0 becomes 1, 2e-1 becomes 0.2,
  // and an inner U+2028 is written as an escape. Keys come in the format's fixed order, for
  // instance r, g, b for a colour that was given as b, g, r. The pieces join without any white
  // space, as the comparison is exact.
  const std::string expected =
      R"({"aspect":"r1x1","quality":"high","locale":"es",)"
      R"("merge":{"enabled":true,"trimStartSec":0,"trimEndSec":1.5,"transition":"wipeleft",)"
      R"("transitionDurationSec":2},"logo":null,"texts":[)"
      R"({"value":"Hi","font":"inter","sizeRatio":0.046,"color":{"r":1,"g":2,"b":3},)"
      R"("opacity":1,"shadow":false,"stroke":{"enabled":false,"color":{"r":0,"g":0,"b":0},)"
      R"("widthRatio":0},"background":{"style":"none","color":{"r":42,"g":33,"b":24},)"
      R"("opacity":0.72},"placement":{"x":1e-7,"y":0.8,"width":1,"height":0.1}},)"
      R"({"value":"a\u2028b\"\\","font":"oswald","sizeRatio":0.2,"color":{"r":0,"g":0,"b":0},)"
      R"("opacity":0.5,"shadow":true,"stroke":{"enabled":true,"color":{"r":0,"g":0,"b":0},)"
      R"("widthRatio":0.003},"background":{"style":"none","color":{"r":0,"g":0,"b":0},)"
      R"("opacity":0},"placement":{"x":0,"y":0,"width":0.5,"height":0.5}}],)"
      R"("design":{"blur":12,"background":"blur","border":"none","borderWidth":0,)"
      R"("borderColor":{"r":0,"g":0,"b":0},"logoOpacity":1,"logoBackground":"none",)"
      R"("logoBackgroundOpacity":0.5,"logoBackgroundColor":{"r":1,"g":1,"b":1}}})";

  const WatermarkSpec spec = validateSpec(text, true, kMarks);
  EXPECT_EQ(spec.json, expected);
  EXPECT_TRUE(spec.mergeEnabled);
  // The document and its text have to agree, so writing the one must give the other, byte for
  // byte.
  EXPECT_EQ(encodeJson(spec.document), spec.json);
  // Integral numbers are held as integers, except inside the design block.
  EXPECT_TRUE(spec.document["texts"][0]["placement"]["width"].is_number_integer());
  // Given as 2.0 in the input, and turned into an integer by validation.
  EXPECT_TRUE(spec.document["merge"]["transitionDurationSec"].is_number_integer());
  // The text cannot show this difference, because the real 12.0 is written as 12 just like the
  // integer. The type has to be checked on the document itself.
  EXPECT_TRUE(spec.document["design"]["logoOpacity"].is_number_float());
  EXPECT_TRUE(spec.document["design"]["blur"].is_number_float());
  // The canonical text is a fixed point.
  EXPECT_EQ(validateSpec(spec.json, true, kMarks).json, spec.json);
}

TEST(ValidateSpec, KeepsTheButtonLabelAndTheMergeFlag) {
  Json document = baseDocument();
  // Unlike a caption's value, a button label keeps its outer spaces.
  document["logo"]["buttonLabel"] = " Buy ";
  const WatermarkSpec spec = validateSpec(document.dump(), true, kMarks);
  EXPECT_EQ(spec.document["logo"]["buttonLabel"], " Buy ");
  // A button logo keeps its assetId key with the value null; the key is not dropped from the
  // document.
  EXPECT_TRUE(spec.document["logo"]["assetId"].is_null());
  EXPECT_FALSE(spec.mergeEnabled);
}

TEST(EncodeJson, WritesNumbersInTheirCanonicalForm) {
  // The rows sit around the points where the form changes. An integral real below 10^15 in
  // magnitude is written as an integer, so 999999999999999.0 loses its fraction and 1e15 keeps
  // ".0". Small values switch to an exponent below 10^-6, large ones at 10^21. Minus zero loses
  // its sign. Values held as integers have no such bound: the largest unsigned 64-bit number is
  // written in full.
  const std::pair<Json, const char*> cases[] = {
      {Json(1.0), "1"},
      {Json(86400.0), "86400"},
      {Json(-0.0), "0"},
      {Json(-3.0), "-3"},
      {Json(0.046), "0.046"},
      {Json(0.5), "0.5"},
      {Json(12.25), "12.25"},
      {Json(-12.25), "-12.25"},
      {Json(0.1 + 0.2), "0.30000000000000004"},
      {Json(0.000001), "0.000001"},
      {Json(0.0000001), "1e-7"},
      {Json(0.00000025), "2.5e-7"},
      {Json(-0.0000001), "-1e-7"},
      {Json(5e-324), "5e-324"},
      {Json(999999999999999.0), "999999999999999"},
      {Json(1e15), "1000000000000000.0"},
      {Json(1234567890123456.5), "1234567890123456.5"},
      {Json(1e20), "100000000000000000000.0"},
      {Json(1e21), "1e+21"},
      {Json(-1.5e300), "-1.5e+300"},
      {Json(42), "42"},
      {Json(-7), "-7"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(encodeJson(value), text) << value.dump();
  }
}

TEST(EncodeJson, EscapesTextsCodePointByCodePoint) {
  const std::pair<std::string, const char*> cases[] = {
      {"plain", R"("plain")"},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x0b\x1f", 3), R"("\u0000\u000b\u001f")"},
      {"\t\x0b\xE2\x80\xA8", R"("\t\u000b\u2028")"},
      {"\xE2\x80\xA9", R"("\u2029")"},
      {"\xC3\xA9/\x7F\xF0\x9F\x98\x80\xE2\x80\xAA",
       "\"\xC3\xA9/\x7F\xF0\x9F\x98\x80\xE2\x80\xAA\""},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(encodeJson(Json(value)), text) << value;
  }
}

TEST(EncodeJson, WritesContainersCompactlyInTheirOwnOrder) {
  Json map = Json::object();
  // Numbers inside a list follow the same rules as single ones: 2.0 becomes 2 and -0.0 becomes 0.
  map["b"] = Json::array({1.5, 2.0, -0.0, true, nullptr});
  map["a"] = Json::object();
  map["c"] = Json::array();
  // Keys are escaped like values, so the line break appears as \n in the text.
  map["\n"] = "x";
  // "b" stays before "a": the members keep the order in which they were added and are not sorted.
  EXPECT_EQ(encodeJson(map), R"({"b":[1.5,2,0,true,null],"a":{},"c":[],"\n":"x"})");
  EXPECT_EQ(encodeJson(Json::object()), "{}");
  EXPECT_EQ(encodeJson(Json::array()), "[]");
  EXPECT_EQ(encodeJson(Json(false)), "false");
}

TEST(EncodeJson, RefusesValuesOutsideJson) {
  // The Json type accepts these values without complaint, so the refusal has to come from
  // encodeJson. Two of them are nested, an infinity in a list and a bad text under a key, so the
  // check must reach inner values. The texts are a two-byte sequence cut short and an encoded
  // surrogate, neither of which is well-formed UTF-8.
  const Json cases[] = {
      Json(std::nan("")),
      Json(std::numeric_limits<double>::infinity()),
      Json::array({Json(-std::numeric_limits<double>::infinity())}),
      Json::binary({1, 2, 3}),
      Json("\xC3"),
      Json{{"key", "\xED\xA0\x80"}},
  };
  for (const Json& value : cases) {
    try {
      encodeJson(value);
      // Prints the type number and not the value, because dump itself throws for a text that is
      // not valid UTF-8.
      ADD_FAILURE() << "accepted " << static_cast<int>(value.type());
    } catch (const QuotaException& error) {
      EXPECT_EQ(error.code(), "invalid_spec");
    }
  }
}

// --- the shared corpus of studio documents ---

namespace fs = std::filesystem;

// Holds expectations.json and, in the "documents" folder, the files it names.
const fs::path kCorpus = fs::path(VANTLE_SOURCE_DIR) / "tests/fixtures/specs";

// Reads in binary mode, so the bytes reach the validator unchanged. A file that cannot be opened
// gives an empty text, not an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The corpus writes the marks as the tool's marks text; the application gets the same marks as
// its id -> kind map.
MarkKinds marksFrom(const std::string& text) {
  // Expects items of the form id=kind separated by commas: "a=png,b=jpeg" gives a then b, and
  // "a=png,b=jpeg,a=video" gives a as video, still in first place.
  MarkKinds marks;
  std::size_t start = 0;
  // An empty text means no marks; without this condition it would yield one mark with an empty id.
  while (!text.empty()) {
    const std::size_t end = text.find(',', start);
    // For the last item end is npos, and the huge length is cut off at the end of the text.
    const std::string item = text.substr(start, end - start);
    const std::size_t equals = item.find('=');
    const std::string id = item.substr(0, equals);
    const std::string kind = item.substr(equals + 1);
    // A map: a repeated id keeps its first place and takes the later kind.
    const auto known = std::find_if(marks.begin(), marks.end(),
                                    [&](const auto& mark) { return mark.first == id; });
    if (known != marks.end()) {
      known->second = kind;
    } else {
      marks.emplace_back(id, kind);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return marks;
}

// The answer as the corpus writes it: "OK" and the canonical text, or the code.
std::pair<std::string, std::string> answerOf(const std::string& text, const MarkKinds& marks) {
  try {
    // Passes false for individual, so VT_CORE decides who answers: the tool it names, or the
    // application when that gives no answer.
    return {"OK", validateSpec(text, false, marks).json};
  } catch (const QuotaException& error) {
    return {error.code(), ""};
  }
}

// The only places where the core tool and the application's validator answer differently.
const std::map<std::string, std::string> kKnownDifferences = {
    {"valid-raw-tiny-number.json",
     "the tool writes a number below 10^-6 without an exponent, the application with one"},
    {"differs-bom-then-text.json",
     "the tool keeps a byte-order mark at the edge of a caption value, the application trims it"},
    {"differs-bom-only.json",
     "the tool keeps a byte-order mark at the edge of a caption value, the application trims it"},
    {"differs-colour-minus-zero.json",
     "a colour component written -0 is a real for the tool, the integer 0 for the application"},
};

class SpecCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the corpus is read, so that TearDown can restore the variable even when reading
    // or parsing fails.
    if (const char* previous = std::getenv("VT_CORE")) _previous = previous;
    _entries = Json::parse(readFile(kCorpus / "expectations.json"));
    // An empty list would let the loops below pass without having checked a single document.
    ASSERT_FALSE(_entries.empty());
  }
  void TearDown() override {
    if (_previous) {
      setenv("VT_CORE", _previous->c_str(), 1);
    } else {
      unsetenv("VT_CORE");
    }
  }

  Json _entries;
  std::optional<std::string> _previous;
};

TEST_F(SpecCorpus, TheApplicationAgreesWithTheToolExceptWhereTheyAreKnownToDiffer) {
  setenv("VT_CORE", "/bin/false", 1);  // no answer from the tool: the application validates
  std::map<std::string, std::string> differing;
  for (const Json& entry : _entries) {
    if (entry.value("toolOnly", false)) continue;  // a malformed marks text has no map form
    const std::string file = entry["file"];
    // The key is looked for first, because operator[] on a constant Json object requires that the
    // key exists.
    const bool differs = entry.contains("appExpect");
    const std::string expect = differs ? entry["appExpect"] : entry["expect"];
    // A canonical text is expected just for "OK"; for an error code answerOf gives an empty one.
    const std::string canonical = expect != "OK" ? ""
                                  : differs      ? entry["appCanonical"]
                                                 : entry["canonical"];
    const auto answer = answerOf(readFile(kCorpus / "documents" / file), marksFrom(entry["marks"]));
    EXPECT_EQ(answer, std::make_pair(expect, canonical)) << file;
    if (differs) {
      const auto known = kKnownDifferences.find(file);
      EXPECT_NE(known, kKnownDifferences.end()) << file << " differs for no known reason";
      // Collects known files alone; an unknown one has already failed in the check above.
      if (known != kKnownDifferences.end()) differing[file] = known->second;
    }
  }
  // Checks the list in the other direction: a file named in it that the corpus no longer marks as
  // differing, or no longer contains, fails here.
  EXPECT_EQ(differing, kKnownDifferences);
}

TEST_F(SpecCorpus, TheRealToolsAnswersPassThroughUnchanged) {
  const fs::path tool = fs::path(VANTLE_BIN_DIR) / "vantle-core";
  // Checked before VT_CORE is set, since a tool that cannot be started raises an error of its own
  // and does not fall back to the application.
  if (!fs::is_regular_file(tool)) GTEST_SKIP() << "vantle-core is not built";
  setenv("VT_CORE", tool.c_str(), 1);
  for (const Json& entry : _entries) {
    if (entry.value("toolOnly", false)) continue;
    const std::string file = entry["file"];
    // Uses the tool's own expectation here, and leaves "appExpect" aside even where the entry has
    // one.
    const std::string expect = entry["expect"];
    const std::string canonical = expect == "OK" ? entry["canonical"] : "";
    const auto answer = answerOf(readFile(kCorpus / "documents" / file), marksFrom(entry["marks"]));
    EXPECT_EQ(answer, std::make_pair(expect, canonical)) << file;
  }
}

}  // namespace
}  // namespace vantle
