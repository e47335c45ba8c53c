#pragma once

// Waits for a coroutine's answer no longer than a time limit. The waiting side stops at the
// limit; the coroutine itself is not stopped (a Qt coroutine cannot be cancelled from outside), it
// goes on to its own end on the event loop and what it answers or throws then is dropped.

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace vantle {

namespace within_limit_detail {

// Tells the waiting side that the task has ended. Emitted at most once, so no second wake-up is
// ever queued behind a wait that is over.
class Settled : public QObject {
  Q_OBJECT

 public:
  Q_SIGNAL void settled();
};

// Shared by the waiter and the task's follower: a task left behind at the limit still writes
// here when it ends, long after the waiter has gone.
template <typename T>
struct Race {
  std::optional<T> answer;
  std::exception_ptr error;
  bool finished = false;
  Settled signal;
};

template <typename T>
QCoro::Task<> follow(std::shared_ptr<Race<T>> race, QCoro::Task<T> task) {
  try {
    race->answer.emplace(co_await std::move(task));
  } catch (...) {
    race->error = std::current_exception();
  }
  race->finished = true;
  emit race->signal.settled();
}

}  // namespace within_limit_detail

// The task's answer, or none when it has not answered within `limit` (a limit of zero or less
// gives none unless the task has already ended). An exception the task throws in time is thrown
// here; one it throws after the limit is dropped like a late answer.
template <typename T>
QCoro::Task<std::optional<T>> withinLimit(QCoro::Task<T> task, std::chrono::milliseconds limit) {
  auto race = std::make_shared<within_limit_detail::Race<T>>();
  auto following = within_limit_detail::follow(race, std::move(task));
  if (!race->finished) {
    // qCoro reads a negative limit as none at all.
    const auto wait = std::max(limit, std::chrono::milliseconds::zero());
    co_await qCoro(&race->signal, &within_limit_detail::Settled::settled, wait);
  }
  if (!race->finished) co_return std::nullopt;
  if (race->error) std::rethrow_exception(race->error);
  co_return std::move(race->answer);
}

}  // namespace vantle
