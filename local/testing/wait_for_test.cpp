/*
 * Checks the two waiting helpers against real timers and queued calls.
 */
#include "local/testing/wait_for.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>

namespace vantle::testing {
namespace {

using std::chrono::milliseconds;

TEST(WaitFor, ReturnsAsSoonAsTheConditionHoldsAndFalseAtTheLimit) {
  bool done = false;
  QObject owner;
  QTimer::singleShot(milliseconds(20), &owner, [&done] { done = true; });
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(waitFor([&done] { return done; }, milliseconds(5000)));
  // Far below the 5000 ms limit, so it shows that the 20 ms timer ended the wait, not the
  // deadline.
  EXPECT_LT(clock.elapsed(), 4000);

  clock.restart();
  EXPECT_FALSE(waitFor([] { return false; }, milliseconds(30)));
  EXPECT_GE(clock.elapsed(), 30);
}

TEST(WaitFor, ATurnPassesAfterWhatWasQueuedBeforeIt) {
  int order = 0;
  int queued = 0;
  QObject owner;
  QTimer::singleShot(0, &owner, [&] { queued = ++order; });
  QMetaObject::invokeMethod(
      &owner, [&] { ++order; }, Qt::QueuedConnection);
  ASSERT_TRUE(turnPassed());
  EXPECT_EQ(order, 2);
  // `queued` is 1 or 2, whichever of the two calls Qt runs first; only that both ran matters.
  EXPECT_GT(queued, 0);
}

}  // namespace
}  // namespace vantle::testing
