#include "local/channel/within_limit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QTimer>
#include <chrono>
#include <stdexcept>
#include <string>

#include "local/channel/run_to_end.h"

namespace vantle {
namespace {

using std::chrono::milliseconds;

// A task that answers (or throws) only once its gate opens, and says when it has ended.
struct Gated {
  QTimer gate;
  bool ended = false;

  Gated() { gate.setSingleShot(true); }

  QCoro::Task<std::string> answer(std::string text, bool fail) {
    co_await qCoro(&gate, &QTimer::timeout);
    ended = true;
    if (fail) throw std::runtime_error(text);
    co_return text;
  }

  // Opens the gate and lets the loop run until the task has ended.
  void openAndDrain() {
    gate.start(0);
    for (int turn = 0; turn < 1000 && !ended; ++turn) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }
};

QCoro::Task<std::string> answerAtOnce(std::string text) { co_return text; }

TEST(WithinLimit, GivesAnAnswerThatComesInTime) {
  // Already there: even a limit that is gone does not hide it.
  EXPECT_EQ(runToEnd(withinLimit(answerAtOnce("ready"), milliseconds(0))), "ready");
  EXPECT_EQ(runToEnd(withinLimit(answerAtOnce("ready"), milliseconds(-5))), "ready");
  // Comes on a later turn of the loop, well inside the limit.
  Gated task;
  task.gate.start(0);
  EXPECT_EQ(runToEnd(withinLimit(task.answer("later", false), std::chrono::minutes(10))), "later");
}

TEST(WithinLimit, ThrowsAnErrorThatComesInTime) {
  Gated task;
  task.gate.start(0);
  try {
    runToEnd(withinLimit(task.answer("broken", true), std::chrono::minutes(10)));
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "broken");
  }
}

TEST(WithinLimit, GivesNoneAtTheLimitAndIgnoresTheLateEnd) {
  struct Case {
    const char* name;
    milliseconds limit;
    bool fail;
  };
  const Case cases[] = {
      {"late answer", milliseconds(20), false},
      {"late error", milliseconds(20), true},
      {"no time at all", milliseconds(0), false},
      {"a limit below zero waits no more than none", milliseconds(-1), false},
  };
  for (const auto& c : cases) {
    Gated task;
    EXPECT_EQ(runToEnd(withinLimit(task.answer("late", c.fail), c.limit)), std::nullopt) << c.name;
    EXPECT_FALSE(task.ended) << c.name;
    // The task left behind runs to its own end; its answer or error reaches nobody.
    task.openAndDrain();
    EXPECT_TRUE(task.ended) << c.name;
  }
}

}  // namespace
}  // namespace vantle
