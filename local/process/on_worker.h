#pragma once

// Runs blocking work (a long disk read, a copy and its sync) on a worker thread while the event
// loop goes on, and gives its result back on the loop. What the work throws is thrown to the
// awaiting coroutine, whatever its type.
//
//   std::vector<char> bytes = co_await onWorker([path] { return readAll(path); });
//
// The work holds what it needs by value: the awaiting coroutine may be gone when it ends.

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantle {

template <typename Work, typename Result = std::invoke_result_t<Work&>>
QCoro::Task<Result> onWorker(Work work) {
  static_assert(!std::is_void_v<Result>, "the work gives a value");
  struct Outcome {
    std::optional<Result> value;
    std::exception_ptr failure;
  };
  QFuture<Outcome> running = QtConcurrent::run([work = std::move(work)]() mutable {
    Outcome outcome;
    try {
      outcome.value.emplace(work());
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    return outcome;
  });
  Outcome outcome = co_await running;
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  co_return std::move(*outcome.value);
}

}  // namespace vantle
