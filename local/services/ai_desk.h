#pragma once

// What the desktop application does with the AI service: it keeps the user's key in the host's
// secret store, the chosen model and description length in `ai_preferences` row 1, tests the key,
// lists the usable models and rewrites a stored description with a checked AI answer. The key
// never enters the store (only its mask does), a log or an error; failures are QuotaException
// codes.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local/services/secret_store.h"
#include "local/services/together_client.h"
#include "local/store/ai_preferences.h"
#include "local/store/ledger.h"

namespace vantle {

// The display form of a key: four bullets, then its last four code points when it has more.
std::string keyMask(std::string_view key);

class AiDesk {
 public:
  // The ledger must outlive the desk, and the desk every task it started.
  AiDesk(Ledger& ledger, ChannelSecretStore secrets, TogetherClient client)
      : _ledger(ledger), _secrets(std::move(secrets)), _client(std::move(client)) {}
  AiDesk(const AiDesk&) = delete;
  AiDesk& operator=(const AiDesk&) = delete;

  // None until the first key was saved.
  std::optional<AiPreferences> preferences();

  // Keeps the key in the secret store and its mask in row 1 (a new key is not checked yet).
  // Gives the stored mask.
  QCoro::Task<std::string> saveKey(std::string key);

  // The models the stored key may use; a missing key and a failing service both read
  // "invalid_spec".
  QCoro::Task<std::vector<std::string>> models();

  // Records that the stored key works (the service lists at least one model for it).
  QCoro::Task<> check();

  // Stores the model and the description length after the service has confirmed the model.
  QCoro::Task<> choose(std::string modelId, std::string lengthPreset);

  // Replaces the summary and tags of that description with a checked AI answer; at most two
  // requests. A failure leaves the description as it was.
  QCoro::Task<> generate(std::string id);

 private:
  QCoro::Task<std::vector<std::string>> _ids();
  QCoro::Task<std::string> _key();

  Ledger& _ledger;
  ChannelSecretStore _secrets;
  TogetherClient _client;
};

}  // namespace vantle
