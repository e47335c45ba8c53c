#pragma once

// The one row of AI settings (`ai_preferences` row 1): the model and the description length the
// user chose, the mask of the stored key (never the key) and whether that key has worked.

#include <optional>
#include <string>

#include "local/store/ledger.h"

namespace vantle {

// `ai_preferences` row 1 as the settings page shows it.
struct AiPreferences {
  std::optional<std::string> modelId;
  std::optional<std::string> keyMask;
  std::string lengthPreset = "short";
  bool checked = false;  // the stored key has answered a model listing since it was saved

  bool operator==(const AiPreferences&) const = default;
};

class AiPreferenceRow {
 public:
  // The ledger must outlive the row.
  explicit AiPreferenceRow(Ledger& ledger) : _ledger(ledger) {}

  // None until the row exists.
  std::optional<AiPreferences> read();
  // A new key's mask: a new row gets the short length and no model; an existing row keeps its
  // model and length. Either way the key is not checked yet.
  void saveKeyMask(const std::string& mask);
  // Records that the stored key works; without the row nothing is recorded.
  void markChecked();
  // Stores the model and the length; false (and nothing stored) without the row.
  bool choose(const std::string& modelId, const std::string& lengthPreset);
  // A terminal job's own settings: the row becomes just this model and length.
  void replaceWithChoice(const std::string& modelId, const std::string& lengthPreset);

 private:
  Ledger& _ledger;
};

}  // namespace vantle
