#pragma once

// The texts of a movie's description: the factual draft written right after rendering from the
// clip's own facts, the prompt of an AI description request, the rules that reject an unusable
// answer, and the cleaning of its tags. All of it is pure text work in "en", "es" and "ru" (any
// other locale reads as English); lengths are counted in code points.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/render/generated_answer.h"

namespace vantle {

struct ClipFacts {
  std::string name;                   // the clip's file or link name
  double seconds = 0;                 // its duration; 0 or less when not known
  std::string aspect;                 // "r9x16", "r16x9" or "r1x1"
  std::vector<std::string> captions;  // the caption texts of the clip, in order
};

struct Draft {
  std::string title;
  std::string summary;
  std::vector<std::string> tags;
};

struct LengthPreset {
  std::string_view name;
  int minWords;
  int maxWords;
  int maxTokens;
};

// The preset of exactly that name ("short", "medium", "full"), none for any other text.
std::optional<LengthPreset> lengthPreset(std::string_view name);

Draft clipDraft(std::string_view locale, const ClipFacts& facts);

// The draft of a merged movie from the facts of its clips in position order.
Draft mergeDraft(std::string_view locale, std::string_view aspect,
                 const std::vector<ClipFacts>& facts);

// The localised name of the frame shape.
std::string aspectName(std::string_view locale, std::string_view aspect);

// A title made from a file name: blanks and the extension go, at most 80 code points stay.
std::string clipTitle(std::string_view locale, std::string_view name);

// The prompt of an AI description request; it carries the title and nothing else of the movie.
std::string generationPrompt(std::string_view title, std::string_view locale,
                             const LengthPreset& preset);

// None when the answer is usable, else the reason as a short English text (sent back to the
// model in the correction message).
std::optional<std::string> rejectAnswer(std::string_view locale, const LengthPreset& preset,
                                        const GeneratedAnswer& answer);

// Tags without "#" marks, blanks, overlong entries or case-insensitive duplicates, in input order.
std::vector<std::string> cleanTags(const std::vector<std::string>& tags);

// The number of maximal runs of Unicode letters and digits.
int wordCount(std::string_view text);

}  // namespace vantle
