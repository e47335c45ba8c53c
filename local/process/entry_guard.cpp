#include "local/process/entry_guard.h"

#include <cstdio>
#include <string>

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

}  // namespace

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
}

void detach(QCoro::Task<> task, std::string where) {
  // A QCoro task runs on when its handle is dropped; the wrapper is the one that awaits it.
  [[maybe_unused]] auto running = runReported(std::move(task), std::move(where));
}

}  // namespace vantle
