/*
 * Carries out the AI settings and the rewriting of descriptions on top of a secret store, a
 * service client and the ledger. Each task that needs the service reads the key afresh and lists
 * the models first, so a key or model that stopped working is noticed before a completion is asked
 * for. Settings calls go through models(), which reports a service failure as a bad key, while
 * generate() uses _ids() and keeps the two apart. Rows are written last, after the checks have
 * passed.
 */
#include "local/services/ai_desk.h"

#include <algorithm>
#include <utility>

#include "local/channel/json.h"
#include "local/channel/quota_exception.h"
#include "local/render/description_texts.h"
#include "local/store/intake.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
constexpr std::size_t kMaskTail = 4;
// Both limits count UTF-16 units, not bytes: a character outside the basic plane counts as 2,
// though it takes 4 bytes in UTF-8.
constexpr std::size_t kShortestKey = 8;
constexpr std::size_t kLongestKey = 200;
constexpr int kAttempts = 2;
constexpr std::string_view kServiceErrorCorrection =
    "The previous answer was rejected: the service returned an error. Return corrected JSON only.";

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::string keyMask(std::string_view key) {
  // Cutting by code points keeps a multi-byte character whole at the start of the tail.
  const std::u32string points = decodeUtf8WithReplacement(key);
  std::string mask(kBullets);
  // With four code points or fewer the tail would be the entire key, so the mask is bullets alone.
  if (points.size() <= kMaskTail) return mask;
  mask += encodeUtf8(std::u32string_view(points).substr(points.size() - kMaskTail));
  return mask;
}

std::optional<AiPreferences> AiDesk::preferences() { return AiPreferenceRow(_ledger).read(); }

QCoro::Task<std::string> AiDesk::saveKey(std::string key) {
  const std::size_t units = utf16Length(key);
  if (units < kShortestKey || units > kLongestKey || key.find_first_of("\n\r") != std::string::npos)
    throw QuotaException("invalid_spec");
  // The mask must be taken before the key is moved away. The secret is written before the row, so
  // when the write throws, no mask is stored for a key that was not kept.
  const std::string mask = keyMask(key);
  co_await _secrets.write(std::move(key));
  AiPreferenceRow(_ledger).saveKeyMask(mask);
  co_return mask;
}

QCoro::Task<std::string> AiDesk::_key() {
  const std::optional<std::string> key = co_await _secrets.read();
  // An empty stored secret counts as no key.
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
    // Only the service failure changes its code here; others, such as one from the secret store,
    // pass as they are.
    if (error.code() == "content_generation_failed") throw QuotaException("invalid_spec");
    throw;
  }
}

QCoro::Task<> AiDesk::check() {
  const std::vector<std::string> ids = co_await models();
  if (ids.empty()) throw QuotaException("invalid_spec");
  AiPreferenceRow(_ledger).markChecked();
}

QCoro::Task<> AiDesk::choose(std::string modelId, std::string lengthPreset) {
  // The qualifier is needed because the parameter of the same name hides the function. Both local
  // checks come before models(), so a bad argument costs no request.
  if (!vantle::lengthPreset(lengthPreset)) throw QuotaException("invalid_spec");
  if (modelId.empty()) throw QuotaException("invalid_spec");
  const std::vector<std::string> ids = co_await models();
  if (!contains(ids, modelId)) throw QuotaException("model_unavailable");
  // Row 1 is made by saveKey; without it there is nothing to attach the choice to.
  if (!AiPreferenceRow(_ledger).choose(modelId, lengthPreset)) throw QuotaException("invalid_spec");
}

QCoro::Task<> AiDesk::generate(std::string id) {
  Intake descriptions(_ledger);
  const std::optional<MovieDescription> target = descriptions.description(id);
  if (!target) throw QuotaException("not_found");
  const std::optional<AiPreferences> choice = AiPreferenceRow(_ledger).read();
  if (!choice) throw QuotaException("invalid_spec");
  const std::optional<LengthPreset> preset = lengthPreset(choice->lengthPreset);
  if (!preset) throw QuotaException("invalid_spec");
  // Model and preset are fixed before the first co_await, so a choice saved while this task waits
  // does not change the run.
  const std::string model = choice->modelId && !choice->modelId->empty()
                                ? *choice->modelId
                                : std::string(kRecommendedModel);

  std::vector<std::string> ids;
  try {
    ids = co_await _ids();
  } catch (const QuotaException& error) {
    // A missing key keeps its own code. Every other code from _ids(), including a failing secret
    // store, becomes a generation failure.
    if (error.code() == "invalid_spec") throw;
    throw QuotaException("content_generation_failed");
  }
  if (!contains(ids, model)) throw QuotaException("model_unavailable");
  const std::string key = co_await _key();

  std::vector<std::string> messages = {
      generationPrompt(target->description.title, target->locale, *preset)};
  // The list starts as the prompt alone. A rejection makes it prompt, answer, correction; a
  // service failure makes it one message, the prompt with a correction line, as there is no answer
  // to quote.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::optional<GeneratedAnswer> answer;
    try {
      // A TogetherFailure leaves `answer` empty, which is what marks the failed attempt below;
      // other exceptions end the task.
      answer = co_await _client.complete(key, messages, model, preset->maxTokens);
    } catch (const TogetherFailure&) {
    }
    if (!answer) {
      messages = {messages.front() + "\n" + std::string(kServiceErrorCorrection)};
      continue;
    }
    const std::optional<std::string> reason = rejectAnswer(target->locale, *preset, *answer);
    if (!reason) {
      // The only write of this task, reached with an accepted answer, so a run that fails earlier
      // has changed nothing.
      descriptions.storeDesktopAiAnswer(
          id, AiAnswerTexts{answer->title, answer->description, answer->tags, model,
                            std::string(preset->name)});
      co_return;
    }
    messages.push_back(answer->description);
    messages.push_back("The previous answer was rejected: " + *reason +
                       ". Return corrected JSON only.");
  }
  throw QuotaException("content_generation_failed");
}

}  // namespace vantle
