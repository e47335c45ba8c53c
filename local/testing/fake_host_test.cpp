/*
 * Exercises holding and releasing calls on FakeHost. The tests start calls, look at how many wait,
 * release them by index and run the returned tasks to their end. A zero time limit tells a call
 * that answers at once from one that is still waiting.
 */
#include "local/testing/fake_host.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <stdexcept>

#include "local/channel/run_to_end.h"
#include "local/channel/within_limit.h"

namespace vantle::testing {
namespace {

TEST(FakeHostHold, HeldCallsAnswerOnlyWhenReleasedInAnyOrder) {
  FakeHost host;
  host.answerWith("durationMs", [](const Json& map) { return map.at("path"); });
  host.hold("durationMs");

  auto first = host.invoke("durationMs", Json{{"path", "a.mp4"}});
  auto second = host.invoke("durationMs", Json{{"path", "b.mp4"}});
  // Both calls have already run up to their gates here, before anything awaits them.
  EXPECT_EQ(host.waiting("durationMs"), 2u);
  EXPECT_EQ(host.callsOf("durationMs").size(), 2u);

  host.release("durationMs", 1);
  EXPECT_EQ(runToEnd(std::move(second)), Json("b.mp4"));
  EXPECT_EQ(host.waiting("durationMs"), 1u);
  host.release("durationMs");
  EXPECT_EQ(runToEnd(std::move(first)), Json("a.mp4"));
  EXPECT_EQ(host.waiting("durationMs"), 0u);
}

TEST(FakeHostHold, AHeldCallMissesAZeroLimitAndAnswersWhatIsScriptedAtRelease) {
  FakeHost host;
  host.answer("background", true);
  host.hold("background");

  // The limit gives up on the call, but its gate stays in the waiting list at index 0.
  const auto inTime =
      runToEnd(withinLimit(host.invoke("background"), std::chrono::milliseconds::zero()));
  EXPECT_FALSE(inTime.has_value());

  host.fail("background", "busy");
  // This call queues behind the abandoned one, hence index 1 below.
  auto late = host.invoke("background");
  host.release("background", 1);
  EXPECT_THROW(runToEnd(std::move(late)), HostError);
  host.release("background");
  // Lets the abandoned call finish while the host still exists.
  QCoreApplication::processEvents();
  EXPECT_EQ(host.waiting("background"), 0u);
}

TEST(FakeHostHold, OtherMethodsAnswerAtOnceAndUnknownReleasesFail) {
  FakeHost host;
  host.answer("databaseDirectory", "/data");
  host.hold("pickVideos");
  EXPECT_EQ(
      runToEnd(withinLimit(host.invoke("databaseDirectory"), std::chrono::milliseconds::zero())),
      Json("/data"));
  EXPECT_THROW(host.release("pickVideos"), std::out_of_range);
  // Never held, whereas pickVideos above is held with no call waiting; both throw.
  EXPECT_THROW(host.release("databaseDirectory"), std::out_of_range);
}

}  // namespace
}  // namespace vantle::testing
