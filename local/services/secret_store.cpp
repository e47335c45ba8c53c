#include "local/services/secret_store.h"

#include <utility>

#include "local/channel/quota_exception.h"
#include "local/channel/within_limit.h"

namespace vantle {
namespace {

constexpr const char* kKeyMethod = "togetherKey";

// Takes the store by value: a read given up on keeps running after its caller has gone.
QCoro::Task<std::optional<std::string>> readFrom(ChannelSecretStore store) {
  std::optional<std::string> key = co_await store.read();
  co_return key;
}

}  // namespace

QCoro::Task<std::optional<std::string>> ChannelSecretStore::read() {
  // Built before the await: GCC 12 miscompiles braced temporaries inside a co_await expression.
  Json arguments = {{"op", "read"}};
  Json reply;
  try {
    reply = co_await _channel->invoke(kKeyMethod, std::move(arguments));
  } catch (const MissingMethod&) {
    co_return std::nullopt;
  } catch (const HostError&) {
    co_return std::nullopt;
  }
  if (!reply.is_string()) co_return std::nullopt;
  co_return reply.get<std::string>();
}

QCoro::Task<> ChannelSecretStore::write(std::string key) {
  Json arguments = {{"op", "write"}, {"key", std::move(key)}};
  bool stored = true;
  try {
    co_await _channel->invoke(kKeyMethod, std::move(arguments));
  } catch (const MissingMethod&) {
    stored = false;
  } catch (const HostError&) {
    stored = false;
  }
  if (!stored) throw QuotaException("store_unavailable");
}

ChannelSecretStore platformSecretStore(HostChannel& channel) { return ChannelSecretStore(channel); }

QCoro::Task<std::optional<std::string>> MemorySecretStore::read() {
  // A copy: QCoro moves a named value out of `co_return`, and the store must give the same key to
  // every reader.
  std::optional<std::string> key = _key;
  co_return key;
}

QCoro::Task<std::optional<std::string>> TerminalGuiSecrets::read() {
  // No answer within the limit reads as no key; an error in time is the read's error.
  std::optional<std::optional<std::string>> answer = co_await withinLimit(readFrom(_store), _limit);
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

}  // namespace vantle
