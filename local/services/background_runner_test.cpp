#include "local/services/background_runner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/process/private_temp.h"
#include "local/render/caption_document.h"
#include "local/render/studio_document.h"
#include "local/store/intake_test_support.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::IntakeStoreTest;
using testing::StoreKind;

// The test main marks every test binary as run by the harness; these tests play a real launch.
class OutsideHarness {
 public:
  OutsideHarness() {
    if (const char* value = std::getenv(kTestHarnessVariable)) _saved = value;
    unsetenv(kTestHarnessVariable);
  }
  ~OutsideHarness() {
    if (_saved) setenv(kTestHarnessVariable, _saved->c_str(), 1);
  }
  OutsideHarness(const OutsideHarness&) = delete;
  OutsideHarness& operator=(const OutsideHarness&) = delete;

 private:
  std::optional<std::string> _saved;
};

TEST(ChannelBackground, TakesTheRenderOnlyOnAnImmediateTrue) {
  const OutsideHarness launch;
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> setUp;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"true", [](FakeHost& h) { h.answer("background", true); }, true},
      {"false", [](FakeHost& h) { h.answer("background", false); }, false},
      {"text true", [](FakeHost& h) { h.answer("background", "true"); }, false},
      {"one", [](FakeHost& h) { h.answer("background", 1); }, false},
      {"null", [](FakeHost& h) { h.answer("background", nullptr); }, false},
      {"map",
       [](FakeHost& h) {
         h.answer("background", Json{{"render", true}});
       },
       false},
      {"host error", [](FakeHost& h) { h.fail("background", "busy"); }, false},
      {"missing method", [](FakeHost&) {}, false},
      // Any other failure on the way is a false as well: the launch never fails on this ask.
      {"other failure",
       [](FakeHost& h) {
         h.answerWith("background",
                      [](const Json&) -> Json { throw std::runtime_error("channel closed"); });
       },
       false},
  };
  for (const auto& c : cases) {
    FakeHost host;
    c.setUp(host);
    const auto port = platformBackground(host);
    EXPECT_EQ(runToEnd(port->takeRender()), c.expected) << c.name;
    EXPECT_EQ(host.callsOf("background"), (std::vector<Json>{Json{{"op", "takeRender"}}}))
        << c.name;
  }
}

TEST(ChannelBackground, UnderTheTestHarnessTheHostIsNotAsked) {
  ASSERT_NE(std::getenv(kTestHarnessVariable), nullptr);
  FakeHost host;
  host.answer("background", true);
  EXPECT_FALSE(runToEnd(platformBackground(host)->takeRender()));
  EXPECT_TRUE(host.calls().empty());
}

TEST(ChannelBackground, ATrueThatComesAMomentLateIsFalseAndStaysIgnored) {
  const OutsideHarness launch;
  FakeHost host;
  host.answer("background", true);
  host.hold("background");
  ChannelBackground port(host);

  EXPECT_FALSE(runToEnd(port.takeRender()));
  ASSERT_EQ(host.waiting("background"), 1u);
  host.release("background");
  QCoreApplication::processEvents();

  // The next launch question is asked anew; the stale answer does not stand in for it.
  EXPECT_FALSE(runToEnd(port.takeRender()));
  EXPECT_EQ(host.callsOf("background").size(), 2u);
  host.release("background");
  QCoreApplication::processEvents();
}

// A runner whose renders the test scripts; no store rows are read unless jobs are queued.
class RunnerTest : public IntakeStoreTest {
 protected:
  ~RunnerTest() override {
    // Stores without a root render into the shared private temporary folder: leave nothing.
    if (ledger().storageRoot()) return;
    std::error_code ignored;
    for (const auto& job : intake().jobs()) {
      for (const auto& entry :
           fs::directory_iterator(privateTempFolder() / "vantle-local", ignored)) {
        if (entry.path().filename().string().starts_with(job.id)) fs::remove(entry, ignored);
      }
    }
  }

  BackgroundRunner runner(BackgroundRunner::RenderJob render) {
    return BackgroundRunner(host, platformBackground(host), nullptr, intake(), std::move(render));
  }

  // Queues one job per clip of a fresh batch; gives the job ids, oldest first.
  std::vector<std::string> queueJobs(int count) {
    for (int i = 0; i < count; ++i) {
      const auto file = scratch() / ("clip" + std::to_string(i) + ".mp4");
      testing::writeFile(file, "video " + std::to_string(i));
      intake().addUpload(8, "clip" + std::to_string(i) + ".mp4", file.string());
    }
    Json doc = Json::parse(defaultCaptionSpec());
    doc["quality"] = "economy";
    doc["texts"] = Json::array({captionDocument("Sunny day", "outline")});
    intake().saveSpec(encodeJson(doc));
    intake().submit();
    return intake().queuedJobIds();
  }

  FakeHost host;
};

TEST_P(RunnerTest, WithNoQueuedJobsNothingIsRendered) {
  int renders = 0;
  auto background = runner([&](std::string) -> QCoro::Task<> {
    ++renders;
    co_return;
  });
  EXPECT_TRUE(runToEnd(background.backgroundRefresh()).empty());
  EXPECT_EQ(renders, 0);
}

TEST_P(RunnerTest, RendersInQueueOrderAwaitingEachBeforeTheNext) {
  const auto queued = queueJobs(2);
  host.answer("renderVideo", true);
  host.hold("renderVideo");
  std::vector<std::string> started;
  auto background = runner([&](std::string id) -> QCoro::Task<> {
    started.push_back(id);
    Json arguments = {{"job", id}};
    co_await host.invoke("renderVideo", std::move(arguments));
  });

  auto refresh = background.backgroundRefresh();
  EXPECT_EQ(started, std::vector<std::string>{queued[0]});
  host.release("renderVideo");
  QCoreApplication::processEvents();
  EXPECT_EQ(started, queued);
  host.release("renderVideo");
  EXPECT_EQ(runToEnd(std::move(refresh)), queued);
}

// Each job is told before it renders with its place among all the jobs taken.
TEST_P(RunnerTest, EachJobIsToldItsPlaceBeforeItRenders) {
  const auto queued = queueJobs(3);
  std::vector<std::string> steps;
  BackgroundRunner background(
      host, platformBackground(host), nullptr, intake(),
      [&](std::string id) -> QCoro::Task<> {
        steps.push_back("render " + id);
        if (id == queued[1]) throw QuotaException("render_failed");
        co_return;
      },
      [&](std::size_t position, const std::vector<std::string>& ids) {
        EXPECT_EQ(ids, queued);
        steps.push_back("started " + std::to_string(position));
      });
  EXPECT_EQ(testing::codeOf([&] { runToEnd(background.backgroundRefresh()); }), "render_failed");
  EXPECT_EQ(steps, (std::vector<std::string>{"started 0", "render " + queued[0], "started 1",
                                             "render " + queued[1]}));
}

TEST_P(RunnerTest, ARenderFailureEndsTheLoopAndPassesUnchanged) {
  const auto queued = queueJobs(3);
  std::vector<std::string> started;
  auto background = runner([&](std::string id) -> QCoro::Task<> {
    started.push_back(id);
    if (started.size() == 2) throw QuotaException("render_failed");
    co_return;
  });
  EXPECT_EQ(testing::codeOf([&] { runToEnd(background.backgroundRefresh()); }), "render_failed");
  EXPECT_EQ(started, (std::vector<std::string>{queued[0], queued[1]}));
}

TEST_P(RunnerTest, ABackgroundLaunchRendersEachQueuedJobExactlyOnce) {
  const OutsideHarness launch;
  const auto queued = queueJobs(2);
  host.answer("background", true);
  host.answer("durationMs", 3000);
  host.answerWith("renderVideo", [](const Json& map) -> Json {
    testing::writeFile(map.at("dest").get<std::string>(), "movie");
    return Json{{"mode", "software"}, {"backend", "libx264"}};
  });
  auto background = runner([this](std::string id) { return intake().renderJob(host, id); });

  ASSERT_TRUE(runToEnd(background.port().takeRender()));
  EXPECT_EQ(runToEnd(background.backgroundRefresh()), queued);
  EXPECT_TRUE(runToEnd(background.backgroundRefresh()).empty());

  const auto renders = host.callsOf("renderVideo");
  ASSERT_EQ(renders.size(), queued.size());
  for (std::size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(fs::path(renders[i].at("dest").get<std::string>()).stem().string(), queued[i]);
  }
  EXPECT_TRUE(intake().queuedJobIds().empty());
}

TEST_P(RunnerTest, NoPublishingEventOnLaunchOrOnAnyReturnToTheForeground) {
  auto background = runner([](std::string) -> QCoro::Task<> { co_return; });
  EXPECT_EQ(background.host(), DeviceHost::linux);
  EXPECT_TRUE(background.foreground());
  EXPECT_EQ(background.arrive(), std::nullopt);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(background.returnedToForeground(), std::nullopt);
    EXPECT_TRUE(background.foreground());
  }
  EXPECT_TRUE(host.calls().empty());
}

TEST_P(RunnerTest, OpenedTargetIsTheHostsTextOrNone) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> setUp;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"text", [](FakeHost& h) { h.answer("openedTarget", "target-1"); }, "target-1"},
      {"null", [](FakeHost& h) { h.answer("openedTarget", nullptr); }, std::nullopt},
      {"host error", [](FakeHost& h) { h.fail("openedTarget", "gone"); }, std::nullopt},
      {"missing method", [](FakeHost& h) { h.lack("openedTarget"); }, std::nullopt},
  };
  auto background = runner([](std::string) -> QCoro::Task<> { co_return; });
  for (const auto& c : cases) {
    c.setUp(host);
    EXPECT_EQ(runToEnd(background.openedTarget()), c.expected) << c.name;
    EXPECT_EQ(host.calls().back().arguments, Json(nullptr)) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, RunnerTest, ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

}  // namespace
}  // namespace vantle
