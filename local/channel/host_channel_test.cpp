/*
 * Sets up a fake host with one answer and one failure, then checks how an answered, a failing and
 * an unknown method each end.
 */
#include <gtest/gtest.h>

#include "local/channel/run_to_end.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

TEST(FakeHostTest, AnswersFailsLacksAndRecords) {
  testing::FakeHost host;
  host.answer("databaseDirectory", "/data");
  host.fail("renderVideo", "render_failed", "encoder gone");

  EXPECT_EQ(runToEnd(host.invoke("databaseDirectory")), Json("/data"));
  try {
    // The nested braces build an object with the key "dest", which the lookup by key further down
    // relies on.
    runToEnd(host.invoke("renderVideo", Json{{"dest", "/x.mp4"}}));
    FAIL() << "expected HostError";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code(), "render_failed");
    EXPECT_EQ(e.message(), "encoder gone");
  }
  EXPECT_THROW(runToEnd(host.invoke("pickVideos")), MissingMethod);

  // The call that threw MissingMethod is recorded too, hence three.
  ASSERT_EQ(host.calls().size(), 3u);
  EXPECT_EQ(host.callsOf("renderVideo").at(0)["dest"], "/x.mp4");
}

}  // namespace
}  // namespace vantle
