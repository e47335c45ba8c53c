#include "host/background.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "host/linux_host.h"
#include "local/channel/run_to_end.h"
#include "local/channel/within_limit.h"

namespace vantle {
namespace {

// The caller gives "background" no time at all: only an answer ready at once counts.
TEST(BackgroundTest, TakeRenderFollowsTheLaunchFlagAtOnce) {
  struct Case {
    std::vector<std::string> arguments;
    bool takeRender;
  };
  for (const Case& c : {Case{{"--background-render"}, true}, Case{{}, false},
                        Case{{"--other", "--background-render"}, true}}) {
    LinuxHost host(parseHostLaunch(c.arguments));
    std::optional<Json> answer = runToEnd(withinLimit(
        host.invoke("background", Json{{"op", "takeRender"}}), std::chrono::milliseconds(0)));
    ASSERT_TRUE(answer.has_value()) << c.takeRender;
    EXPECT_EQ(*answer, Json(c.takeRender));
  }
}

TEST(BackgroundTest, OpenedTargetIsNull) {
  LinuxHost host(parseHostLaunch({"--background-render"}));
  EXPECT_TRUE(runToEnd(host.invoke("openedTarget")).is_null());
}

}  // namespace
}  // namespace vantle
