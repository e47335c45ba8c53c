#include "host/secrets.h"

#include <qt6keychain/keychain.h>

#include <QObject>
#include <QString>
#include <coroutine>
#include <memory>
#include <utility>

#include "local/channel/host_channel.h"

namespace vantle {
namespace {

// A job is deleted from the event loop: QtKeychain may still touch it right after it has
// announced the end.
struct JobDeleter {
  void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <typename T>
using JobHandle = std::unique_ptr<T, JobDeleter>;

template <typename T>
JobHandle<T> makeJob(const std::string& service, const std::string& name) {
  JobHandle<T> job(new T(QString::fromStdString(service)));
  job->setAutoDelete(false);
  // Off already by default; said here because a plaintext copy in ~/.config must never happen.
  job->setInsecureFallback(false);
  job->setKey(QString::fromStdString(name));
  return job;
}

// Starts the job and resumes the waiting coroutine once it has finished. The resumption is queued,
// so the coroutine (which then drops the job) never runs inside the job's own signal. Some
// failures announce the end twice; only the first resumes.
struct JobRun {
  QKeychain::Job& job;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    auto resumed = std::make_shared<bool>(false);
    QObject::connect(
        &job, &QKeychain::Job::finished, &job,
        [waiting, resumed](QKeychain::Job*) {
          if (std::exchange(*resumed, true)) return;
          waiting.resume();
        },
        Qt::QueuedConnection);
    job.start();
  }
  void await_resume() const noexcept {}
};

QCoro::Task<std::optional<std::string>> readItem(std::string service, std::string name) {
  auto job = makeJob<QKeychain::ReadPasswordJob>(service, name);
  co_await JobRun{*job};
  if (job->error() != QKeychain::NoError) co_return std::nullopt;
  co_return job->textData().toStdString();
}

QCoro::Task<void> writeItem(std::string service, std::string name, std::string value) {
  auto job = makeJob<QKeychain::WritePasswordJob>(service, name);
  job->setTextData(QString::fromStdString(value));
  co_await JobRun{*job};
  // QtKeychain's words say what went wrong with the store; they never hold the value written.
  if (job->error() != QKeychain::NoError) {
    throw HostError("store_unavailable", job->errorString().toStdString());
  }
}

QCoro::Task<bool> removeItem(std::string service, std::string name) {
  auto job = makeJob<QKeychain::DeletePasswordJob>(service, name);
  co_await JobRun{*job};
  co_return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
}

// The arguments of a call, with "op" a text; anything else is a caller's mistake.
std::string operationOf(const Json& arguments) {
  if (!arguments.is_object() || !arguments.contains("op") || !arguments["op"].is_string()) {
    throw HostError("invalid_spec", "the call needs an \"op\" text");
  }
  return arguments["op"].get<std::string>();
}

QCoro::Task<Json> togetherKey(Keyring keyring, Json arguments) {
  const std::string op = operationOf(arguments);
  if (op == "read") {
    auto key = co_await keyring.read(kTogetherKeyItem);
    co_return key ? Json(*key) : Json(nullptr);
  }
  if (op == "write") {
    if (!arguments.contains("key") || !arguments["key"].is_string()) {
      throw HostError("invalid_spec", "\"write\" needs a \"key\" text");
    }
    co_await keyring.write(kTogetherKeyItem, arguments["key"].get<std::string>());
    co_return Json(nullptr);
  }
  throw HostError("invalid_spec", "unknown op \"" + op + "\"");
}

}  // namespace

Keyring::Keyring(std::string service) : _service(std::move(service)) {}

QCoro::Task<std::optional<std::string>> Keyring::read(std::string name) const {
  return readItem(_service, std::move(name));
}

QCoro::Task<void> Keyring::write(std::string name, std::string value) const {
  return writeItem(_service, std::move(name), std::move(value));
}

QCoro::Task<bool> Keyring::remove(std::string name) const {
  return removeItem(_service, std::move(name));
}

void addSecretsMethods(HostMethods& methods, const HostLaunch&) {
  methods.add("togetherKey",
              [](Json arguments) { return togetherKey(Keyring(), std::move(arguments)); });
}

}  // namespace vantle
