#pragma once

// Where the user's AI service key is kept. The key lives in the app host's secret store (the
// system keyring) or, in terminal mode, in the process settings; it is read only when a request
// needs it and is never written to the store, a log or an error.

#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "local/channel/host_channel.h"

namespace vantle {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The key, or none when no key is kept (or it cannot be reached).
  virtual QCoro::Task<std::optional<std::string>> read() = 0;
};

// The key in the app host's secret store, over the channel method "togetherKey". The channel must
// outlive the store and every task it started.
class ChannelSecretStore : public SecretStore {
 public:
  explicit ChannelSecretStore(HostChannel& channel) : _channel(&channel) {}

  // None when the host answers null (or anything but a text), lacks the method or reports an
  // error: a missing key and an unreachable keyring look the same to the caller.
  QCoro::Task<std::optional<std::string>> read() override;

  // Keeps the key. A host without the method or one that reports an error gives the coded
  // failure "store_unavailable", without the host's words (they could quote the key).
  QCoro::Task<> write(std::string key);

 private:
  HostChannel* _channel;
};

// The secret store of the desktop application.
ChannelSecretStore platformSecretStore(HostChannel& channel);

// A key given up front (terminal settings from the environment).
class MemorySecretStore : public SecretStore {
 public:
  explicit MemorySecretStore(std::optional<std::string> key) : _key(std::move(key)) {}

  QCoro::Task<std::optional<std::string>> read() override;

 private:
  std::optional<std::string> _key;
};

// Terminal mode's view of the desktop key: a host whose keyring blocks (waiting for an unlock
// prompt nobody sees) must not hold a terminal job, so no answer within the limit reads as none.
class TerminalGuiSecrets : public SecretStore {
 public:
  static constexpr std::chrono::milliseconds kReadLimit{8000};

  // The channel must outlive every read, including one that was given up on.
  explicit TerminalGuiSecrets(HostChannel& channel, std::chrono::milliseconds limit = kReadLimit)
      : _store(channel), _limit(limit) {}

  QCoro::Task<std::optional<std::string>> read() override;

 private:
  ChannelSecretStore _store;
  std::chrono::milliseconds _limit;
};

}  // namespace vantle
