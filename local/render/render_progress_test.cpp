/*
 * Runs askRenderProgress to its end against a fake host, checking both the value returned and the
 * call the host received.
 */
#include "local/render/render_progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

using testing::FakeHost;

TEST(RenderProgressAskTest, AsksForTheMovieAndTakesOnlyAFraction) {
  // `script` prepares the fake's reply before the question is asked. The last case scripts
  // nothing, which stands for a host without the method.
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> script;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"a fraction", [](FakeHost& h) { h.answer("renderProgress", 0.25); }, 0.25},
      {"past the end", [](FakeHost& h) { h.answer("renderProgress", 1.5); }, 1.0},
      {"no render", [](FakeHost& h) { h.answer("renderProgress", nullptr); }, std::nullopt},
      {"not a number", [](FakeHost& h) { h.answer("renderProgress", "half"); }, std::nullopt},
      {"a failure", [](FakeHost& h) { h.fail("renderProgress", "render_failed"); }, std::nullopt},
      {"an older host", [](FakeHost&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeHost host;
    c.script(host);
    EXPECT_EQ(runToEnd(askRenderProgress(host, "/out/a.mp4")), c.expected) << c.name;
    // ASSERT, because the next line indexes the first call. A count of one also shows that a
    // failure isn't retried.
    ASSERT_EQ(host.callsOf("renderProgress").size(), 1u) << c.name;
    EXPECT_EQ(host.callsOf("renderProgress")[0], (Json{{"dest", "/out/a.mp4"}})) << c.name;
  }
}

}  // namespace
}  // namespace vantle
