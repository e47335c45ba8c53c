/*
 * Turns clip facts into draft texts, and asks for and judges a generated description. The two
 * draft functions share one path: clipTitle and aspectName feed _summary, and the frame name with
 * the raw captions feeds _tags. generationPrompt and rejectAnswer take the same LengthPreset, so
 * the word range asked for is the one enforced. rejectAnswer only counts the cleaned tags and
 * hands none back, so a caller that wants them calls cleanTags itself. No function keeps state
 * between calls.
 */
#include "local/render/description_texts.h"

#include <QChar>
#include <QString>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>

#include "local/channel/json.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {

namespace {

constexpr std::array<LengthPreset, 3> kPresets = {{
    {"short", 50, 100, 256},
    {"medium", 200, 300, 768},
    {"full", 400, 700, 1800},
}};

// The three texts of one wording; every locale but "es" and "ru" reads the English one.
struct Wording {
  const char* en;
  const char* es;
  const char* ru;
};

// The comparison is exact, so "RU" or "ru-RU" reads the English text.
std::string pick(std::string_view locale, const Wording& wording) {
  if (locale == "es") return wording.es;
  if (locale == "ru") return wording.ru;
  return wording.en;
}

std::string languageWord(std::string_view locale) {
  return pick(locale, {"English", "Spanish", "Russian"});
}

// Goes through QString because the mapping must cover Cyrillic: "Море" and "МОРЕ" have to give the
// same key. The result serves only as a key for finding duplicates; the tag itself keeps its
// spelling.
std::string lowerCase(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
      .toLower()
      .toStdString();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// A whole number of seconds, halves away from zero, without decimals.
std::string wholeSeconds(double seconds) {
  char text[64];
  // The rounding comes first because "%.0f" alone takes a tie to the even neighbour: 12.5 would
  // print as 12, not 13.
  std::snprintf(text, sizeof text, "%.0f", std::round(seconds));
  return text;
}

std::string _short(std::string_view text) { return truncateCodePoints(text, 24); }

// Blank captions are dropped before joining, so they leave no empty "; " gaps, and a list of
// nothing but blanks reads as the localised "none".
std::string _captionList(std::string_view locale, const std::vector<std::string>& captions) {
  std::vector<std::string> kept;
  for (const auto& caption : captions) {
    std::string text = trimUnicodeWhiteSpace(caption);
    if (!text.empty()) kept.push_back(std::move(text));
  }
  if (kept.empty()) return pick(locale, {"none", "sin texto", "без текста"});
  return joined(kept, "; ");
}

// NaN already fails the test for a positive length. A length such as 0.4 passes it and is written
// as "0 seconds".
std::string _summary(std::string_view locale, const std::string& title, const std::string& frame,
                     const std::string& captions, double seconds) {
  // An infinite length is no more a duration than a missing one.
  if (seconds > 0 && std::isfinite(seconds)) {
    const std::string s = wholeSeconds(seconds);
    if (locale == "es")
      return title + ". " + s + " segundos, marco " + frame + ". Textos: " + captions + ".";
    if (locale == "ru")
      return title + ". " + s + " с, кадр " + frame + ". Подписи: " + captions + ".";
    return title + ". " + s + " seconds, frame " + frame + ". Captions: " + captions + ".";
  }
  if (locale == "es") return title + ". Marco " + frame + ". Textos: " + captions + ".";
  if (locale == "ru") return title + ". Кадр " + frame + ". Подписи: " + captions + ".";
  return title + ". Frame " + frame + ". Captions: " + captions + ".";
}

bool isTagMark(char32_t c) {
  return std::u32string_view(U"#.,;:!?\"'").find(c) != std::u32string_view::npos;
}

std::u32string stripTagMarks(std::u32string word) {
  std::size_t start = 0;
  while (start < word.size() && isTagMark(word[start])) ++start;
  // Stopping at start matters for a word of marks alone: "!!" gives start 2 and end 2, hence an
  // empty word rather than a negative length. Marks inside a word stay, as in "don't".
  std::size_t end = word.size();
  while (end > start && isTagMark(word[end - 1])) --end;
  return word.substr(start, end - start);
}

std::vector<std::string> _tags(const std::string& frame, const std::vector<std::string>& captions) {
  constexpr std::size_t kMostTags = 5;
  // The frame name takes the first place and also enters seen, so a caption word "Portrait" adds
  // no second tag beside "portrait".
  std::vector<std::string> tags = {_short(frame)};
  std::set<std::string> seen = {lowerCase(tags.front())};
  for (const auto& caption : captions) {
    for (const std::string& raw : whiteSpaceWords(caption)) {
      // Checked before each word, so at most four caption words follow the frame name.
      if (tags.size() >= kMostTags) return tags;
      const std::u32string word = stripTagMarks(decodeUtf8(raw));
      // The length is taken after stripping and in code points: "мир" counts as 3 and stays, "to"
      // goes.
      if (word.size() < 3) continue;
      const std::string text = encodeUtf8(word);
      if (!seen.insert(lowerCase(text)).second) continue;
      tags.push_back(_short(text));
    }
  }
  return tags;
}

// At least one letter of the locale's script: Cyrillic for "ru", Latin for every other locale.
bool _scriptMatches(std::string_view locale, std::string_view text) {
  // This tells scripts apart, not languages: Spanish text passes for "en". One matching letter is
  // enough, so a Russian text may contain Latin names.
  const QChar::Script wanted = locale == "ru" ? QChar::Script_Cyrillic : QChar::Script_Latin;
  for (char32_t c : decodeUtf8WithReplacement(text)) {
    if (QChar::script(c) == wanted) return true;
  }
  return false;
}

}  // namespace

std::optional<LengthPreset> lengthPreset(std::string_view name) {
  for (const auto& preset : kPresets) {
    if (preset.name == name) return preset;
  }
  return std::nullopt;
}

// Any aspect other than the two exact names, including an empty one, reads as landscape.
std::string aspectName(std::string_view locale, std::string_view aspect) {
  if (aspect == "r9x16") return pick(locale, {"portrait", "vertical", "вертикальный"});
  if (aspect == "r1x1") return pick(locale, {"square", "cuadrado", "квадрат"});
  return pick(locale, {"landscape", "horizontal", "горизонтальный"});
}

std::string clipTitle(std::string_view locale, std::string_view name) {
  std::string title = trimUnicodeWhiteSpace(name);
  // The last dot counts, so "holiday.final.mp4" keeps "holiday.final". Trimming beforehand puts
  // the dot of "  .mp4" at position 0.
  const auto dot = title.rfind('.');
  // A name that only begins with a dot (".mp4") is all name and no extension.
  if (dot != std::string::npos && dot > 0) title = trimUnicodeWhiteSpace(title.substr(0, dot));
  // Only a blank name ends up here, since a dot past position 0 has something before it.
  if (title.empty()) return locale == "ru" ? "Ролик" : "Clip";
  return truncateCodePoints(title, 80);
}

Draft clipDraft(std::string_view locale, const ClipFacts& facts) {
  Draft draft;
  draft.title = clipTitle(locale, facts.name);
  const std::string frame = aspectName(locale, facts.aspect);
  draft.summary =
      _summary(locale, draft.title, frame, _captionList(locale, facts.captions), facts.seconds);
  // The tags come from the raw captions, not from the joined list, so the placeholder for "none"
  // can't become a tag.
  draft.tags = _tags(frame, facts.captions);
  return draft;
}

Draft mergeDraft(std::string_view locale, std::string_view aspect,
                 const std::vector<ClipFacts>& facts) {
  Draft draft;
  draft.title = clipTitle(locale, facts.empty() ? std::string() : facts.front().name);
  const std::string frame = aspectName(locale, aspect);
  std::vector<std::string> lines;
  std::vector<std::string> captions;
  // Each line names the frame of the merged movie, not the clip's own aspect. Captions are
  // gathered in clip order, so the earlier clips fill the few tag places first.
  for (const auto& clip : facts) {
    lines.push_back(_summary(locale, clipTitle(locale, clip.name), frame,
                             _captionList(locale, clip.captions), clip.seconds));
    captions.insert(captions.end(), clip.captions.begin(), clip.captions.end());
  }
  draft.summary = joined(lines, "\n");
  draft.tags = _tags(frame, captions);
  return draft;
}

std::string generationPrompt(std::string_view title, std::string_view locale,
                             const LengthPreset& preset) {
  // Dumping the title as a JSON string escapes its quotes and line breaks, so it can't end its own
  // quotation. The replace handler substitutes invalid UTF-8, on which the default handler would
  // throw.
  const std::string quoted =
      Json(std::string(title)).dump(-1, ' ', false, Json::error_handler_t::replace);
  // The tag range 3 to 10 is written out again in rejectAnswer; change both together.
  return "Write a video description in " + languageWord(locale) + " for the title " + quoted +
         ". Use " + std::to_string(preset.minWords) + " to " + std::to_string(preset.maxWords) +
         " words. Return only JSON {\"description\": string, \"tags\": array of 3 to 10 short "
         "labels}. Do not use the # character. Use only the title.";
}

// The rules run in a fixed order and the first one broken gives the reason. Both word bounds are
// inclusive.
std::optional<std::string> rejectAnswer(std::string_view locale, const LengthPreset& preset,
                                        const GeneratedAnswer& answer) {
  const std::string description = trimUnicodeWhiteSpace(answer.description);
  const int words = wordCount(description);
  if (words < preset.minWords || words > preset.maxWords) {
    return "word count " + std::to_string(words) + " is outside " +
           std::to_string(preset.minWords) + "-" + std::to_string(preset.maxWords);
  }
  if (!_scriptMatches(locale, description)) {
    return "description is not in " + languageWord(locale);
  }
  const std::size_t tags = cleanTags(answer.tags).size();
  if (tags < 3 || tags > 10) return "tag count " + std::to_string(tags) + " is outside 3-10";
  return std::nullopt;
}

std::vector<std::string> cleanTags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const auto& tag : tags) {
    // Each removed "#" can uncover another blank, so the text is trimmed again every time: "# #x"
    // becomes "#x", then "x".
    std::string text = trimUnicodeWhiteSpace(tag);
    while (!text.empty() && text.front() == '#') text = trimUnicodeWhiteSpace(text.substr(1));
    // A "#" left further in drops the whole tag, as with "x#y".
    if (text.empty() || text.find('#') != std::string::npos) continue;
    // An overlong tag is dropped, not cut.
    if (codePointCount(text) > 40) continue;
    if (!seen.insert(lowerCase(text)).second) continue;
    kept.push_back(std::move(text));
  }
  return kept;
}

// A word is counted where a run starts, so any other character splits: "e-mail" is two words,
// while "中文字" is one.
int wordCount(std::string_view text) {
  int words = 0;
  bool inWord = false;
  for (char32_t c : decodeUtf8WithReplacement(text)) {
    const bool part = QChar::isLetterOrNumber(c);
    if (part && !inWord) ++words;
    inWord = part;
  }
  return words;
}

}  // namespace vantle
