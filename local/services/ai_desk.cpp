#include "local/services/ai_desk.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <utility>

#include "local/channel/json.h"
#include "local/channel/quota_exception.h"
#include "local/render/description_texts.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
constexpr std::size_t kMaskTail = 4;
constexpr std::size_t kShortestKey = 8;
constexpr std::size_t kLongestKey = 200;
constexpr int kAttempts = 2;
constexpr std::string_view kServiceErrorCorrection =
    "The previous answer was rejected: the service returned an error. Return corrected JSON only.";

std::optional<std::string> optionalText(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

struct DescriptionTarget {
  std::string title;
  std::string locale;
};

DescriptionTarget readTarget(SQLite::Database& database, const std::string& id) {
  SQLite::Statement query(database, "SELECT title, locale FROM descriptions WHERE id = ?");
  query.bind(1, id);
  if (!query.executeStep()) throw QuotaException("not_found");
  return {query.getColumn(0).getString(), query.getColumn(1).getString()};
}

struct StoredChoice {
  std::optional<std::string> modelId;
  std::optional<std::string> lengthPreset;
};

std::optional<StoredChoice> readChoice(SQLite::Database& database) {
  SQLite::Statement query(database,
                          "SELECT model_id, length_preset FROM ai_preferences WHERE id = 1");
  if (!query.executeStep()) return std::nullopt;
  return StoredChoice{optionalText(query.getColumn(0)), optionalText(query.getColumn(1))};
}

void storeAnswer(Ledger& ledger, const std::string& id, const GeneratedAnswer& answer,
                 const LengthPreset& preset, const std::string& model) {
  const std::string summary = trimUnicodeWhiteSpace(answer.description);
  SQLite::Statement update(ledger.database(),
                           "UPDATE descriptions SET summary = ?, tags = ?, provider = 'together', "
                           "length_preset = ?, model_id = ?, word_count = ?, edited_at = ? "
                           "WHERE id = ?");
  update.bind(1, summary);
  update.bind(2, Json(cleanTags(answer.tags)).dump());
  update.bind(3, std::string(preset.name));
  update.bind(4, model);
  update.bind(5, wordCount(summary));
  update.bind(6, ledger.now());
  update.bind(7, id);
  // The row was read before the requests; one removed meanwhile must not read as rewritten.
  if (update.exec() == 0) throw QuotaException("not_found");
}

}  // namespace

std::string keyMask(std::string_view key) {
  const std::u32string points = decodeUtf8WithReplacement(key);
  std::string mask(kBullets);
  if (points.size() <= kMaskTail) return mask;
  mask += encodeUtf8(std::u32string_view(points).substr(points.size() - kMaskTail));
  return mask;
}

std::optional<AiPreferences> AiDesk::preferences() {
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

QCoro::Task<std::string> AiDesk::saveKey(std::string key) {
  const std::size_t units = utf16Length(key);
  if (units < kShortestKey || units > kLongestKey || key.find_first_of("\n\r") != std::string::npos)
    throw QuotaException("invalid_spec");
  const std::string mask = keyMask(key);
  co_await _secrets.write(std::move(key));
  SQLite::Statement upsert(_ledger.database(),
                           "INSERT INTO ai_preferences (id, key_mask, length_preset, checked_at) "
                           "VALUES (1, ?, 'short', NULL) ON CONFLICT (id) DO UPDATE SET "
                           "key_mask = excluded.key_mask, checked_at = NULL");
  upsert.bind(1, mask);
  upsert.exec();
  co_return mask;
}

QCoro::Task<std::string> AiDesk::_key() {
  const std::optional<std::string> key = co_await _secrets.read();
  if (!key || key->empty()) throw QuotaException("invalid_spec");
  co_return *key;
}

QCoro::Task<std::vector<std::string>> AiDesk::_ids() {
  const std::string key = co_await _key();
  bool failed = false;
  std::vector<std::string> ids;
  try {
    ids = co_await _client.models(key);
  } catch (const TogetherFailure&) {
    failed = true;
  }
  if (failed) throw QuotaException("content_generation_failed");
  co_return ids;
}

QCoro::Task<std::vector<std::string>> AiDesk::models() {
  try {
    co_return co_await _ids();
  } catch (const QuotaException& error) {
    if (error.code() == "content_generation_failed") throw QuotaException("invalid_spec");
    throw;
  }
}

QCoro::Task<> AiDesk::check() {
  const std::vector<std::string> ids = co_await models();
  if (ids.empty()) throw QuotaException("invalid_spec");
  SQLite::Statement update(_ledger.database(),
                           "UPDATE ai_preferences SET checked_at = ? WHERE id = 1");
  update.bind(1, _ledger.now());
  update.exec();
}

QCoro::Task<> AiDesk::choose(std::string modelId, std::string lengthPreset) {
  if (!vantle::lengthPreset(lengthPreset)) throw QuotaException("invalid_spec");
  if (modelId.empty()) throw QuotaException("invalid_spec");
  const std::vector<std::string> ids = co_await models();
  if (!contains(ids, modelId)) throw QuotaException("model_unavailable");
  SQLite::Statement update(
      _ledger.database(), "UPDATE ai_preferences SET model_id = ?, length_preset = ? WHERE id = 1");
  update.bind(1, modelId);
  update.bind(2, lengthPreset);
  // Row 1 is made by saveKey; without it there is nothing to attach the choice to.
  if (update.exec() == 0) throw QuotaException("invalid_spec");
}

QCoro::Task<> AiDesk::generate(std::string id) {
  const DescriptionTarget target = readTarget(_ledger.database(), id);
  const std::optional<StoredChoice> choice = readChoice(_ledger.database());
  if (!choice) throw QuotaException("invalid_spec");
  const std::optional<LengthPreset> preset = lengthPreset(choice->lengthPreset.value_or(""));
  if (!preset) throw QuotaException("invalid_spec");
  const std::string model = choice->modelId && !choice->modelId->empty()
                                ? *choice->modelId
                                : std::string(kRecommendedModel);

  std::vector<std::string> ids;
  try {
    ids = co_await _ids();
  } catch (const QuotaException& error) {
    if (error.code() == "invalid_spec") throw;
    throw QuotaException("content_generation_failed");
  }
  if (!contains(ids, model)) throw QuotaException("model_unavailable");
  const std::string key = co_await _key();

  std::vector<std::string> messages = {generationPrompt(target.title, target.locale, *preset)};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::optional<GeneratedAnswer> answer;
    try {
      answer = co_await _client.complete(key, messages, model, preset->maxTokens);
    } catch (const TogetherFailure&) {
    }
    if (!answer) {
      messages = {messages.front() + "\n" + std::string(kServiceErrorCorrection)};
      continue;
    }
    const std::optional<std::string> reason = rejectAnswer(target.locale, *preset, *answer);
    if (!reason) {
      storeAnswer(_ledger, id, *answer, *preset, model);
      co_return;
    }
    messages.push_back(answer->description);
    messages.push_back("The previous answer was rejected: " + *reason +
                       ". Return corrected JSON only.");
  }
  throw QuotaException("content_generation_failed");
}

}  // namespace vantle
