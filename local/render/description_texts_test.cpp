/*
 * Checks the description texts through their public functions, mostly with tables of cases run in
 * a loop. The private helpers are reached only through these calls: the summary and tag rules
 * through the drafts, the script check through rejectAnswer. Expected texts are written out in
 * full, so a change of wording, punctuation or rounding in the code needs the same change here.
 * The tests share two small text builders and no state.
 */
#include "local/render/description_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vantle {
namespace {

using Tags = std::vector<std::string>;

// Puts one space between the copies and none at the ends, so a single word repeated 49 times
// counts as exactly 49 words.
std::string repeated(const std::string& word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i > 0 ? " " : "") + word;
  return out;
}

// Puts nothing between the copies, so one letter repeated 81 times is a single word of 81 code
// points.
std::string repeatedText(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DescriptionTexts, LengthPresetsAreExactNames) {
  const auto shortPreset = lengthPreset("short");
  // ASSERT rather than EXPECT, because the lines below dereference the optional and must not run
  // when it is empty.
  ASSERT_TRUE(shortPreset);
  EXPECT_EQ(shortPreset->minWords, 50);
  EXPECT_EQ(shortPreset->maxWords, 100);
  EXPECT_EQ(shortPreset->maxTokens, 256);
  const auto medium = lengthPreset("medium");
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->name, "medium");
  EXPECT_EQ(medium->minWords, 200);
  EXPECT_EQ(medium->maxWords, 300);
  EXPECT_EQ(medium->maxTokens, 768);
  const auto full = lengthPreset("full");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->minWords, 400);
  EXPECT_EQ(full->maxWords, 700);
  EXPECT_EQ(full->maxTokens, 1800);
  // Names that differ by case or a leading blank, an unknown name and an empty one all find no
  // preset.
  for (const char* name : {"Short", "long", "", " short", "FULL"}) {
    EXPECT_FALSE(lengthPreset(name)) << name;
  }
}

TEST(DescriptionTexts, NamesFrameShapesInEachLanguage) {
  struct Case {
    const char* locale;
    const char* aspect;
    const char* name;
  };
  // "de" and the empty locale fall back to English. "R9X16" and the empty aspect show the other
  // fallback, to the wide shape.
  const std::vector<Case> cases = {
      {"en", "r9x16", "portrait"},       {"es", "r9x16", "vertical"},
      {"ru", "r9x16", "вертикальный"},   {"de", "r9x16", "portrait"},
      {"en", "r1x1", "square"},          {"es", "r1x1", "cuadrado"},
      {"ru", "r1x1", "квадрат"},         {"", "r1x1", "square"},
      {"en", "r16x9", "landscape"},      {"es", "r16x9", "horizontal"},
      {"ru", "r16x9", "горизонтальный"}, {"ru", "R9X16", "горизонтальный"},
      {"en", "", "landscape"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aspectName(c.locale, c.aspect), c.name) << c.locale << " " << c.aspect;
  }
}

TEST(DescriptionTexts, MakesTitlesFromFileNames) {
  // Each of these letters takes two bytes in UTF-8, so a limit counted in bytes would keep only 40
  // of them, not 80.
  const std::string long81 = repeatedText("ж", 81);
  struct Case {
    const char* locale;
    std::string name;
    std::string title;
  };
  // The blank names get the fallback title, which is "Clip" in Spanish too. A name such as " .mp4"
  // is not blank and stays ".mp4" even in Russian. The 81 letters with an extension lose the
  // extension first and are then cut to 80.
  const std::vector<Case> cases = {
      {"en", "  holiday.final.mp4 ", "holiday.final"},
      {"en", ".mp4", ".mp4"},
      {"en", "  .mp4", ".mp4"},
      {"en", "my clip .mov", "my clip"},
      {"en", "a.", "a"},
      {"en", "no extension", "no extension"},
      {"en", "", "Clip"},
      {"es", " \t ", "Clip"},
      {"ru", "", "Ролик"},
      {"ru", " .mp4", ".mp4"},
      {"ru", "пляж.mov", "пляж"},
      {"ru", long81, repeatedText("ж", 80)},
      {"en", long81 + ".mp4", repeatedText("ж", 80)},
      {"en", repeatedText("ж", 80), repeatedText("ж", 80)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clipTitle(c.locale, c.name), c.title) << c.locale << " '" << c.name << "'";
  }
}

TEST(DescriptionTexts, CountsRunsOfLettersAndDigits) {
  // Apostrophes, hyphens and underscores split: rock, n, roll and 2024 make 4. The superscript two
  // counts as a number and so extends the run of "x", and the Arabic digits form the second word.
  // The no-break and ideographic spaces split like plain ones.
  const std::vector<std::pair<std::string, int>> cases = {
      {"rock'n'roll 2024", 4},
      {"", 0},
      {" \n\t ", 0},
      {"... -- !!", 0},
      {"Привет, мир!", 2},
      {"naïve café", 2},
      {"e-mail under_score", 4},
      {"😀 smile 😀", 1},
      {"中文字", 1},
      {"x² ٣٤٥", 2},
      {"one\u00A0two\u3000three", 3},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(wordCount(text), words) << text;
}

TEST(DescriptionTexts, CleansTags) {
  // Exactly at the limit of 40 code points; the same tag with one letter more is dropped.
  const std::string tag40 = repeatedText("я", 40);
  // In the first row "#a" becomes "a", "##" becomes empty, "OK" repeats "ok" and "x#y" keeps an
  // inner mark, which leaves two. The first spelling met is the one kept, as "Beach" and "Море"
  // show, and the order of the input stays.
  const std::vector<std::pair<Tags, Tags>> cases = {
      {{"#a", "##", "ok", "OK", "x#y"}, {"a", "ok"}},
      {{" # Beach ", "beach", "Sea", "  ", "#", ""}, {"Beach", "Sea"}},
      {{"# #x", "##  y z"}, {"x", "y z"}},
      {{"Море", "море", "МОРЕ"}, {"Море"}},
      {{tag40, tag40 + "я", "b"}, {tag40, "b"}},
      {{"z", "a", "m"}, {"z", "a", "m"}},
      {{}, {}},
  };
  for (const auto& [input, cleaned] : cases) {
    EXPECT_EQ(cleanTags(input), cleaned) << ::testing::PrintToString(input);
  }
}

TEST(DescriptionTexts, WritesThePromptFromTheTitleAlone) {
  // The quotes and the line break of the title must arrive escaped within its JSON string. This is
  // the one place where the whole prompt is compared.
  EXPECT_EQ(generationPrompt("Sunny \"day\"\n", "en", *lengthPreset("short")),
            "Write a video description in English for the title \"Sunny \\\"day\\\"\\n\". Use 50 "
            "to 100 words. Return only JSON {\"description\": string, \"tags\": array of 3 to 10 "
            "short labels}. Do not use the # character. Use only the title.");
  struct Case {
    const char* locale;
    const char* preset;
    const char* start;
  };
  // Only the start is compared here, up to the word range, since that is the part that varies with
  // locale and preset.
  const std::vector<Case> cases = {
      {"es", "medium",
       "Write a video description in Spanish for the title \"Playa\". Use 200 to 300 words."},
      {"ru", "full",
       "Write a video description in Russian for the title \"Playa\". Use 400 to 700 words."},
      {"de", "short",
       "Write a video description in English for the title \"Playa\". Use 50 to 100 words."},
  };
  for (const auto& c : cases) {
    const std::string prompt = generationPrompt("Playa", c.locale, *lengthPreset(c.preset));
    EXPECT_TRUE(prompt.starts_with(c.start)) << prompt;
  }
  EXPECT_NE(generationPrompt("Пляж", "ru", *lengthPreset("short")).find("\"Пляж\""),
            std::string::npos);
}

TEST(DescriptionTexts, JudgesAnswersInOrder) {
  // Three tags are the fewest accepted, so a case using these can fail only on its description.
  const Tags good = {"sea", "sun", "sand"};
  struct Case {
    const char* name;
    const char* locale;
    const char* preset;
    std::string description;
    Tags tags;
    // Empty when the answer must be accepted.
    std::optional<std::string> reason;
  };
  // The first case breaks two rules, with 49 words and a single tag, and expects only the word
  // count, which fixes the order of the checks. "2024" sixty times passes the word count but has
  // no letter of any script. In the last case eleven tags are given, and "J" repeats "j", so ten
  // remain.
  const std::vector<Case> cases = {
      {"too few words before bad tags",
       "en",
       "short",
       repeated("word", 49),
       {"#a"},
       "word count 49 is outside 50-100"},
      {"lowest count", "en", "short", "  " + repeated("word", 50) + "\n", good, std::nullopt},
      {"highest count", "en", "short", repeated("word", 100), good, std::nullopt},
      {"too many words", "en", "short", repeated("word", 101), good,
       "word count 101 is outside 50-100"},
      {"medium bounds", "es", "medium", repeated("palabra", 199), good,
       "word count 199 is outside 200-300"},
      {"Latin for Russian", "ru", "short", repeated("word", 60), good,
       "description is not in Russian"},
      {"digits for Russian", "ru", "short", repeated("2024", 60), good,
       "description is not in Russian"},
      {"Russian", "ru", "short", repeated("слово", 60), good, std::nullopt},
      {"Cyrillic for Spanish", "es", "short", repeated("слово", 60), good,
       "description is not in Spanish"},
      {"Cyrillic for another locale", "de", "short", repeated("слово", 60), good,
       "description is not in English"},
      {"tags after cleaning",
       "en",
       "short",
       repeated("word", 60),
       {"#a", "##", "ok", "OK", "x#y"},
       "tag count 2 is outside 3-10"},
      {"eleven tags",
       "en",
       "short",
       repeated("word", 60),
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"},
       "tag count 11 is outside 3-10"},
      {"ten tags",
       "en",
       "short",
       repeated("word", 60),
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "J"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    GeneratedAnswer answer;
    answer.description = c.description;
    answer.tags = c.tags;
    EXPECT_EQ(rejectAnswer(c.locale, *lengthPreset(c.preset), answer), c.reason) << c.name;
  }
}

TEST(DescriptionTexts, DraftsOneClipFromItsFacts) {
  // Longer than the 24 code points a draft tag may have, so it shows the cut.
  const std::string word30 = repeatedText("a", 30);
  struct Case {
    const char* name;
    const char* locale;
    ClipFacts facts;
    Draft draft;
  };
  // Every comparison with NaN is false, so such a length must read as unknown.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Half seconds round up: 12.5 gives 13 and 59.5 gives 60, while 2.4 gives 2. Captions keep their
  // own punctuation, hence "day!." in the first summary. Of "Portrait to #sun!! sun" only "sun"
  // becomes a tag: the first word repeats the frame name, "to" is too short and the last word is a
  // repeat. The long word occurs twice but gives one tag, cut to 24 letters.
  const std::vector<Case> cases = {
      {"English with seconds",
       "en",
       {"beach.mov", 12.5, "r9x16", {"Sunny day!", "  "}},
       {"beach",
        "beach. 13 seconds, frame portrait. Captions: Sunny day!.",
        {"portrait", "Sunny", "day"}}},
      {"Spanish without length",
       "es",
       {"playa.mp4", 0, "r9x16", {}},
       {"playa", "playa. Marco vertical. Textos: sin texto.", {"vertical"}}},
      {"Spanish with seconds",
       "es",
       {"playa.mp4", 59.5, "r16x9", {" Hola ", "mundo"}},
       {"playa",
        "playa. 60 segundos, marco horizontal. Textos: Hola; mundo.",
        {"horizontal", "Hola", "mundo"}}},
      {"Russian with seconds",
       "ru",
       {"пляж.mp4", 2.4, "r1x1", {"Привет мир"}},
       {"пляж", "пляж. 2 с, кадр квадрат. Подписи: Привет мир.", {"квадрат", "Привет", "мир"}}},
      {"Russian without length",
       "ru",
       {"", -3, "r9x16", {""}},
       {"Ролик", "Ролик. Кадр вертикальный. Подписи: без текста.", {"вертикальный"}}},
      {"length not a number",
       "en",
       {"x.mp4", nan, "r16x9", {}},
       {"x", "x. Frame landscape. Captions: none.", {"landscape"}}},
      {"length infinite",
       "en",
       {"x.mp4", std::numeric_limits<double>::infinity(), "r16x9", {}},
       {"x", "x. Frame landscape. Captions: none.", {"landscape"}}},
      {"under half a second",
       "en",
       {"x.mp4", 0.4, "r1x1", {}},
       {"x", "x. 0 seconds, frame square. Captions: none.", {"square"}}},
      {"caption words against the frame name",
       "en",
       {"x.mp4", 1, "r9x16", {"Portrait to #sun!! sun"}},
       {"x",
        "x. 1 seconds, frame portrait. Captions: Portrait to #sun!! sun.",
        {"portrait", "sun"}}},
      {"long words",
       "en",
       {"x.mp4", 1, "r9x16", {word30 + " " + word30 + " \"'...quoted!'\" don't"}},
       {"x",
        "x. 1 seconds, frame portrait. Captions: " + word30 + " " + word30 +
            " \"'...quoted!'\" don't.",
        {"portrait", repeatedText("a", 24), "quoted", "don't"}}},
      {"at most five tags",
       "en",
       {"x.mp4", 1, "r9x16", {"one two three", "four five six seven"}},
       {"x",
        "x. 1 seconds, frame portrait. Captions: one two three; four five six seven.",
        {"portrait", "one", "two", "three", "four"}}},
  };
  for (const auto& c : cases) {
    const Draft draft = clipDraft(c.locale, c.facts);
    // The fields are compared one by one because Draft declares no equality operator.
    EXPECT_EQ(draft.title, c.draft.title) << c.name;
    EXPECT_EQ(draft.summary, c.draft.summary) << c.name;
    EXPECT_EQ(draft.tags, c.draft.tags) << c.name;
  }
}

TEST(DescriptionTexts, DraftsAMergedMovieFromItsClips) {
  // The three aspects differ on purpose: the merged summary must name the frame passed to
  // mergeDraft on every line. The middle clip has neither length nor captions, and its line is
  // still written.
  const std::vector<ClipFacts> clips = {
      {"intro.mp4", 3, "r9x16", {"Morning sun"}},
      {"middle.mov", 0, "r1x1", {}},
      {"end.webm", 4.5, "r16x9", {"sun sets", "goodnight friends all"}},
  };
  const Draft merged = mergeDraft("en", "r16x9", clips);
  EXPECT_EQ(merged.title, "intro");
  EXPECT_EQ(merged.summary,
            "intro. 3 seconds, frame landscape. Captions: Morning sun.\n"
            "middle. Frame landscape. Captions: none.\n"
            "end. 5 seconds, frame landscape. Captions: sun sets; goodnight friends all.");
  // "sun" from the last clip repeats the first clip's word and is passed over. "goodnight" fills
  // the fifth place, so "friends" and "all" are left out.
  EXPECT_EQ(merged.tags, (Tags{"landscape", "Morning", "sun", "sets", "goodnight"}));

  for (const auto& [locale, title] : std::vector<std::pair<const char*, const char*>>{
           {"en", "Clip"}, {"es", "Clip"}, {"ru", "Ролик"}}) {
    // With no clips the title falls back as for a blank name, the summary has no lines, and the
    // frame name is the only tag.
    const Draft empty = mergeDraft(locale, "r1x1", {});
    EXPECT_EQ(empty.title, title);
    EXPECT_EQ(empty.summary, "");
    EXPECT_EQ(empty.tags, (Tags{aspectName(locale, "r1x1")}));
  }
}

}  // namespace
}  // namespace vantle
