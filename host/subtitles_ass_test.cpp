#include "host/subtitles_ass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

// 50 pixels per character at size 100: a word of n letters at size s is n * s / 2 wide.
double halfEm(const std::string& text) { return 50.0 * static_cast<double>(text.size()); }

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SubtitlesAssTest, TimesColoursAndSafeText) {
  EXPECT_EQ(assTime(0.0), "0:00:00.00");
  EXPECT_EQ(assTime(1.234), "0:00:01.23");
  EXPECT_EQ(assTime(3725.5), "1:02:05.50");
  EXPECT_EQ(assColour(255, 0, 16, 1.0), "&H001000FF");
  EXPECT_EQ(assColour(42, 33, 24, 0.72), "&H4718212A");
  EXPECT_EQ(assColour(0, 0, 0, 0.0), "&HFF000000");
  EXPECT_EQ(assText("a {\\b1} b"), "a \\{\\\u2060b1\\} b");
  EXPECT_EQ(assText("line\\Nbreak\n"), "line\\\u2060Nbreak ");
}

TEST(SubtitlesAssTest, CaptionFitShrinksWrapsAndElides) {
  struct Case {
    const char* name;
    std::string text;
    double size, limit, boxHeight;
    double expectedSize;
    std::vector<std::string> expectedLines;
  };
  const std::vector<Case> cases = {
      {"fits at the start size", "hello", 20, 200, 40, 20, {"hello"}},
      // At 20 the 11 letters are 110 wide: two lines of 22 do not fit 40; at 18 one line does.
      {"shrinks until one line fits", "hello world", 20, 100, 44, 18, {"hello world"}},
      // At 18 the text still needs two lines, and 2 x 19.8 fits in 40.
      {"wraps and shrinks", "hello world", 20, 60, 44, 18, {"hello", "world"}},
      {"never below 8 and keeps three lines",
       "aa bb cc dd ee ff",
       40,
       10,
       20,
       8,
       {"aa", "bb", "cc dd ee ff"}},
  };
  for (const auto& c : cases) {
    CaptionLines lines = fitCaption(c.text, c.size, c.limit, c.boxHeight, halfEm);
    EXPECT_NEAR(lines.size, c.expectedSize, 1e-9) << c.name;
    if (std::string(c.name).find("three") != std::string::npos) {
      ASSERT_EQ(lines.lines.size(), 3u) << c.name;
      EXPECT_EQ(lines.lines[2].substr(lines.lines[2].size() - 3), "\u2026") << c.name;
    } else {
      EXPECT_EQ(lines.lines, c.expectedLines) << c.name;
    }
  }
  // A start size below 8 is kept rather than grown.
  EXPECT_DOUBLE_EQ(fitCaption("a b c d e", 6, 1, 1, halfEm).size, 6);
}

TEST(SubtitlesAssTest, ScriptDrawsEachSegmentInItsLookAndTime) {
  Json style = {
      {"value", ""},
      {"font", "literata"},
      {"sizeRatio", 0.1},
      {"color", {{"r", 255}, {"g", 255}, {"b", 0}}},
      {"opacity", 0.5},
      {"shadow", true},
      {"stroke",
       {{"enabled", true}, {"color", {{"r", 0}, {"g", 0}, {"b", 255}}}, {"widthRatio", 0.01}}},
      {"background",
       {{"style", "solid_bar"}, {"color", {{"r", 0}, {"g", 0}, {"b", 255}}}, {"opacity", 1}}},
      {"placement", {{"x", 0.1}, {"y", 0.5}, {"width", 0.8}, {"height", 0.2}}}};
  Json segments = {{{"start", 1.0}, {"end", 2.5}, {"text", "Hi"}, {"style", style}},
                   {{"start", 0.2}, {"end", 0.4}, {"text", "gone"}},
                   {{"start", 3.0}, {"end", 4.0}, {"text", "plain"}}};
  std::string script = subtitlesAss(segments, 480, 270, 0.5, "/no/fonts");
  EXPECT_NE(script.find("PlayResX: 480\nPlayResY: 270"), std::string::npos);
  // Times are on the picture's own clock, 0.5 s later than the clip's.
  EXPECT_NE(script.find("Dialogue: 2,0:00:00.50,0:00:02.00,Default,,52,52,0,,{\\an5\\pos(240.00,"
                        "162.00)\\fnLiterata"),
            std::string::npos);
  EXPECT_EQ(script.find("gone"), std::string::npos);
  // The plate in the placement box (48, 135, 384 x 54), opaque blue.
  EXPECT_NE(script.find("{\\an7\\pos(0,0)\\bord0\\shad0\\1c&HFF0000&\\1a&H00&\\p1}m 48.00 135.00 "
                        "l 432.00 135.00 432.00 189.00 48.00 189.00{\\p0}"),
            std::string::npos);
  // Half the stroke's width shows outside the glyphs, at the text's opacity.
  EXPECT_NE(script.find("\\bord1.35\\3c&HFF0000&\\3a&H7F&\\1c&H00FFFF&\\1a&H7F&}Hi"),
            std::string::npos);
  EXPECT_EQ(count(script, "\\blur2"), 1u);  // the styled segment's shadow only
  // Without a style: the default caption look, Inter on a dark pill near the bottom.
  EXPECT_NE(script.find("\\fnInter"), std::string::npos);
  EXPECT_NE(script.find("\\1c&H18212A&\\1a&H47&\\p1}m "), std::string::npos);
}

}  // namespace
}  // namespace vantle
