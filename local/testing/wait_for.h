#pragma once

// Waits in a test for something to happen, turning the event loop meanwhile, instead of sleeping
// for a fixed time: a test then takes as long as the work and no longer, and a loaded machine
// makes it slower, not red. A limit turns a fault into a failed expectation, not a hung test.
//
//   ASSERT_TRUE(testing::waitFor([&] { return !controller.submitting(); }));
//   testing::turnPassed();  // before checking that something did NOT happen

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace vantle::testing {

// Turns the event loop until `done` holds or `limit` passes; says whether `done` holds.
template <typename Done>
[[nodiscard]] bool waitFor(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const QDeadlineTimer deadline(limit);
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(std::chrono::milliseconds(2));
  QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
  tick.start();
  while (!done()) {
    if (deadline.hasExpired()) return done();
    loop.exec();
  }
  return true;
}

// Turns the event loop until everything queued before the call (posted events, zero-delay timers
// such as a view's pending update) has had its turn, and no longer: the sign a negative check
// waits for. False only when that turn did not come within `limit`.
inline bool turnPassed(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  QEventLoop loop;
  bool passed = false;
  QTimer::singleShot(0, &loop, [&] {
    passed = true;
    loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  loop.exec();
  return passed;
}

}  // namespace vantle::testing
