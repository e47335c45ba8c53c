#pragma once

// No exception may leave a Qt slot or a detached coroutine: Qt would terminate the program, and
// a detached QCoro task would drop the error without a word. Every such entry goes through one of
// these guards, which catch everything, write one line on standard error and keep running.

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vantle {

// Writes "vantle: <where>: <what the exception says>" on standard error, on one line, then tells
// the escape listener, if one is set.
void reportEscapedException(std::string_view where, std::exception_ptr error) noexcept;

// Who hears of an escaped exception besides standard error: the window makes it the notice the
// user reads, so no failure ends as a log line only. One listener at a time, set by its owner;
// clearing with another owner leaves the listener as it is.
using EscapeListener = std::function<void(std::string_view where, std::exception_ptr error)>;
void setEscapeListener(const void* owner, EscapeListener listener);
void clearEscapeListener(const void* owner);

// Runs the task to its end without anyone awaiting it; whatever it throws is reported.
void detach(QCoro::Task<> task, std::string where);

namespace detail {
template <typename F, typename... Args>
void runGuardedBody(const std::string& where, F& body, Args&&... args) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, Args...>, QCoro::Task<>>) {
    detach(body(std::forward<Args>(args)...), where);
  } else {
    body(std::forward<Args>(args)...);
  }
}
}  // namespace detail

// Wraps a slot body. The wrapper takes the slot's arguments and passes them on; a body that is a
// coroutine (returns QCoro::Task<>) is detached, so its later failures are reported too.
//   connect(button, &QPushButton::clicked, this, guardedSlot("export", [this] { submit(); }));
template <typename F>
auto guardedSlot(std::string where, F body) {
  return [where = std::move(where), body = std::move(body)](auto&&... args) mutable {
    try {
      // Qt offers a slot every argument of the signal; a body that takes none gets none.
      if constexpr (std::is_invocable_v<F&, decltype(args)...>) {
        detail::runGuardedBody(where, body, std::forward<decltype(args)>(args)...);
      } else {
        detail::runGuardedBody(where, body);
      }
    } catch (...) {
      reportEscapedException(where, std::current_exception());
    }
  };
}

}  // namespace vantle
