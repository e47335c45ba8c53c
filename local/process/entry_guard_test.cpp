/*
 * Checks that whatever escapes a slot or a detached coroutine ends as one line on standard error,
 * "vantle: <where>: <message>", and is handed to a registered listener as well. Each test starts
 * capturing before the first throw and compares the whole text, so an extra or missing line fails
 * it. Coroutine failures arrive later, from the event loop, which spinFor keeps turning.
 */
#include "local/process/entry_guard.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

void spinFor(std::chrono::milliseconds wait) {
  QEventLoop loop;
  QTimer::singleShot(wait, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(EntryGuardTest, AnExceptionFromASlotBecomesOneLine) {
  QObject source;
  int calls = 0;
  // The signal carries the new name; a body that takes nothing still connects.
  QObject::connect(&source, &QObject::objectNameChanged, guardedSlot("export", [&] {
    ++calls;
    // The newline comes out as a space, which keeps the report on one line.
    throw std::runtime_error("disk\nfull");
  }));
  CaptureStderr();
  source.setObjectName("a");
  // Qt emits objectNameChanged only for a name that differs, hence two names for two calls.
  source.setObjectName("b");
  EXPECT_EQ(GetCapturedStderr(), "vantle: export: disk full\nvantle: export: disk full\n");
  EXPECT_EQ(calls, 2);
}

TEST(EntryGuardTest, SlotArgumentsPassThroughAndAnythingThrownIsCaught) {
  int seen = 0;
  auto slot = guardedSlot("count", [&](int value) {
    seen = value;
    // An int has no what(), so the report falls back to a fixed text.
    throw 42;
  });
  CaptureStderr();
  slot(7);
  EXPECT_EQ(GetCapturedStderr(), "vantle: count: unknown exception\n");
  EXPECT_EQ(seen, 7);
}

TEST(EntryGuardTest, DetachedCoroutineFailuresAreReported) {
  bool finished = false;
  auto failing = []() -> QCoro::Task<> {
    co_await QCoro::sleepFor(20ms);
    throw std::runtime_error("late failure");
  };
  // The coroutine reaches `finished` through this closure after its sleep, so the closure has to
  // stay alive until then.
  auto fine = [&]() -> QCoro::Task<> {
    co_await QCoro::sleepFor(20ms);
    finished = true;
  };
  CaptureStderr();
  detach(failing(), "render");
  detach(fine(), "library");
  // The call itself returns normally; the failure comes 20 ms later, out of the task the slot gave
  // back.
  guardedSlot("button", [&]() -> QCoro::Task<> { return failing(); })();
  spinFor(200ms);
  EXPECT_EQ(GetCapturedStderr(), "vantle: render: late failure\nvantle: button: late failure\n");
  EXPECT_TRUE(finished);
}

TEST(EntryGuardTest, TheListenerHearsEveryEscapeUntilItsOwnerClearsIt) {
  std::vector<std::string> heard;
  int owner = 0;
  int other = 0;
  setEscapeListener(&owner, [&](std::string_view where, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      heard.push_back(std::string(where) + ": " + e.what());
    }
  });
  CaptureStderr();
  guardedSlot("save", [] { throw std::runtime_error("no room"); })();
  clearEscapeListener(&other);  // not its owner: the listener stays
  guardedSlot("reveal", [] { throw std::runtime_error("gone"); })();
  clearEscapeListener(&owner);
  guardedSlot("links", [] { throw std::runtime_error("late"); })();
  // Standard error still has every line.
  EXPECT_EQ(GetCapturedStderr(),
            "vantle: save: no room\nvantle: reveal: gone\nvantle: links: late\n");
  // "links" is absent because the listener was cleared before it.
  EXPECT_EQ(heard, (std::vector<std::string>{"save: no room", "reveal: gone"}));
}

}  // namespace
}  // namespace vantle
