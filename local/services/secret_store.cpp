#include "local/services/secret_store.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <exception>
#include <memory>
#include <utility>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

constexpr const char* kKeyMethod = "togetherKey";

// One read racing its time limit: whichever ends first decides, the other finds it settled.
struct PendingRead {
  QPromise<std::optional<std::string>> promise;
  QTimer limit;
  bool settled = false;

  void settle(std::optional<std::string> key) {
    if (settled) return;
    settled = true;
    limit.stop();
    promise.addResult(std::move(key));
    promise.finish();
  }

  void fail(std::exception_ptr error) {
    if (settled) return;
    settled = true;
    limit.stop();
    promise.setException(error);
    promise.finish();
  }
};

// Takes the store by value: a read given up on keeps running after its caller has gone.
QCoro::Task<> readInto(ChannelSecretStore store, std::shared_ptr<PendingRead> pending) {
  try {
    pending->settle(co_await store.read());
  } catch (...) {
    pending->fail(std::current_exception());
  }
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
  auto pending = std::make_shared<PendingRead>();
  pending->promise.start();
  QFuture<std::optional<std::string>> answer = pending->promise.future();
  // The timer lives inside the pending read, so its handler never outlives what it touches.
  PendingRead* raw = pending.get();
  pending->limit.setSingleShot(true);
  QObject::connect(&pending->limit, &QTimer::timeout, [raw] { raw->settle(std::nullopt); });
  pending->limit.start(_limit);
  auto reading = readInto(_store, pending);
  co_return co_await answer;
}

}  // namespace vantle
