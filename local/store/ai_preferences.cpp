#include "local/store/ai_preferences.h"

#include <SQLiteCpp/Statement.h>

#include "local/store/intake_rows.h"

namespace vantle {

using intake_rows::optionalText;

std::optional<AiPreferences> AiPreferenceRow::read() {
  SQLite::Statement query(
      _ledger.database(),
      "SELECT model_id, key_mask, length_preset, checked_at FROM ai_preferences WHERE id = 1");
  if (!query.executeStep()) return std::nullopt;
  AiPreferences preferences;
  preferences.modelId = optionalText(query.getColumn(0));
  preferences.keyMask = optionalText(query.getColumn(1));
  preferences.lengthPreset = optionalText(query.getColumn(2)).value_or("short");
  preferences.checked = !query.getColumn(3).isNull();
  return preferences;
}

void AiPreferenceRow::saveKeyMask(const std::string& mask) {
  SQLite::Statement upsert(_ledger.database(),
                           "INSERT INTO ai_preferences (id, key_mask, length_preset, checked_at) "
                           "VALUES (1, ?, 'short', NULL) ON CONFLICT (id) DO UPDATE SET "
                           "key_mask = excluded.key_mask, checked_at = NULL");
  upsert.bind(1, mask);
  upsert.exec();
}

void AiPreferenceRow::markChecked() {
  SQLite::Statement update(_ledger.database(),
                           "UPDATE ai_preferences SET checked_at = ? WHERE id = 1");
  update.bind(1, _ledger.now());
  update.exec();
}

bool AiPreferenceRow::choose(const std::string& modelId, const std::string& lengthPreset) {
  SQLite::Statement update(
      _ledger.database(), "UPDATE ai_preferences SET model_id = ?, length_preset = ? WHERE id = 1");
  update.bind(1, modelId);
  update.bind(2, lengthPreset);
  return update.exec() > 0;
}

void AiPreferenceRow::replaceWithChoice(const std::string& modelId,
                                        const std::string& lengthPreset) {
  SQLite::Statement store(_ledger.database(),
                          "INSERT OR REPLACE INTO ai_preferences (id, model_id, length_preset) "
                          "VALUES (1, ?, ?)");
  store.bind(1, modelId);
  store.bind(2, lengthPreset);
  store.exec();
}

}  // namespace vantle
