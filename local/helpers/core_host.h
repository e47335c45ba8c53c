#pragma once

// The application's client of the core tool "vantle-core". Each question is one short synchronous
// run of the tool; every question may go unanswered (no tool, a failing run, output that is not
// one of the tool's answers), and then the caller applies its own rule.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle {

// The ready logo marks of a batch: mark id to mark kind ("png", "jpeg" or "video"), in the order
// the store lists them.
using MarkKinds = std::vector<std::pair<std::string, std::string>>;

class CoreHost {
 public:
  // The tool's path: "VT_CORE" when it is set and names an existing file, else "vantle-core"
  // beside the running executable when that exists. Looked up again on every call.
  static std::optional<std::string> executable();

  // Asks the tool to validate a studio document against the marks. The answer is ("OK", the
  // canonical JSON text of the document) or (the tool's error code, empty text); none when the
  // tool gave no usable answer.
  static std::optional<std::pair<std::string, std::string>> validate(const MarkKinds& marks,
                                                                     const std::string& text);

  // Whether `requested` is an acceptable new order of the clip ids `current`; none when the tool
  // gave no answer.
  static std::optional<bool> order(const std::vector<std::string>& current,
                                   const std::vector<std::string>& requested);

  // Whether the merge of clips of these lengths is blocked by the trims and the transition (all
  // in seconds); none when the tool gave no answer.
  static std::optional<bool> blocks(const std::vector<double>& durations, double trimStart,
                                    double trimEnd, double transitionDuration);
};

}  // namespace vantle
