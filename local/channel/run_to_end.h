#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vantle {

// Runs a coroutine to its end on a nested event loop and returns its result, rethrowing what it
// threw. QCoro::waitFor of QCoro 0.8 never returns when the task throws (the exception stays in a
// task nobody reads and the loop is never told to quit), so tests and mains use this one.
template <typename T>
T runToEnd(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  auto runner = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result = true;
      } else {
        result = co_await std::move(task);
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = runner();
  if (!done) loop.exec();
  // The loop also ends when the application is told to quit; the task's result is not there then.
  if (!done) throw std::runtime_error("the event loop ended before the task finished");
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace vantle
