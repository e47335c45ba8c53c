#include "local/terminal/terminal_config_worker.h"

#include <QCoro/QCoroSignal>
#include <QFuture>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <utility>

#include "local/terminal/terminal_failure.h"

namespace vantle {
namespace {

// The loader's own pool, never destroyed: a pool's destructor (and the application's, for the
// global pool) waits for every running task, and a worker stuck on a blocked store must not keep
// the process from exiting.
QThreadPool& loaderPool() {
  static QThreadPool* pool = new QThreadPool();
  return *pool;
}

struct LoadOutcome {
  std::optional<TerminalConfig> config;
  std::exception_ptr error;
};

}  // namespace

QCoro::Task<TerminalConfig> runTerminalConfigWorker(std::function<TerminalConfig()> load,
                                                    std::chrono::milliseconds limit) {
  // The worker shares nothing with the event loop: it gets its own copy of the function and hands
  // back a value (or the failure) that is copied out here.
  QFuture<LoadOutcome> future = QtConcurrent::run(&loaderPool(), [load = std::move(load)] {
    LoadOutcome outcome;
    try {
      outcome.config = load();
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  QFutureWatcher<LoadOutcome> watcher;
  watcher.setFuture(future);
  if (!future.isFinished()) {
    co_await qCoro(&watcher, &QFutureWatcherBase::finished, limit);
    if (!future.isFinished()) throw TerminalFailure("configuration_access_required");
  }
  LoadOutcome outcome = future.result();
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.config);
}

}  // namespace vantle
