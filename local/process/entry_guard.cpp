#include "local/process/entry_guard.h"

#include <cstdio>
#include <string>
#include <utility>

namespace vantle {
namespace {

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

QCoro::Task<> runReported(QCoro::Task<> task, std::string where) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportEscapedException(where, std::current_exception());
  }
}

struct Listening {
  const void* owner = nullptr;
  EscapeListener listener;
};

// Everything runs on the one event loop, so the listener needs no lock.
Listening& listening() {
  static Listening current;
  return current;
}

void tellListener(std::string_view where, std::exception_ptr error) noexcept {
  // A copy: the listener may replace itself while it runs.
  const EscapeListener listener = listening().listener;
  if (!listener) return;
  try {
    listener(where, error);
  } catch (...) {
    std::fputs("vantle: the listener of an escaped exception failed\n", stderr);
  }
}

}  // namespace

void setEscapeListener(const void* owner, EscapeListener listener) {
  listening() = Listening{owner, std::move(listener)};
}

void clearEscapeListener(const void* owner) {
  if (listening().owner == owner) listening() = Listening{};
}

void reportEscapedException(std::string_view where, std::exception_ptr error) noexcept {
  try {
    std::string line = "vantle: " + std::string(where) + ": " + describe(error);
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  } catch (...) {
    std::fputs("vantle: an exception escaped and could not be described\n", stderr);
  }
  tellListener(where, error);
}

void detach(QCoro::Task<> task, std::string where) {
  // A QCoro task runs on when its handle is dropped; the wrapper is the one that awaits it.
  [[maybe_unused]] auto running = runReported(std::move(task), std::move(where));
}

}  // namespace vantle
