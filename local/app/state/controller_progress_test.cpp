// An export tells which movie renders and how far the whole export has come, through the real
// host and through a scripted one, for the export, the background refresh and a failing render.

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/linux_host.h"
#include "local/app/pages/export_progress_view.h"
#include "local/app/pages/library_page.h"
#include "local/app/pages/snack_bar.h"
#include "local/app/pages/workspace_page.h"
#include "local/app/state/controller_insides_test.h"
#include "local/app/state/entitlement_controller.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/render/caption_document.h"
#include "local/services/background_runner.h"
#include "local/store/intake_test_support.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A moving test picture without sound, long enough that its render is seen under way.
void makeClip(const fs::path& path, int seconds) {
  fs::create_directories(path.parent_path());
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = {"-v",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=s=640x360:r=30:d=" + std::to_string(seconds),
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-pix_fmt",
                       "yuv420p",
                       path.string()};
  request.timeLimit = std::chrono::seconds(60);
  const auto result = runProcessSync(request);
  ASSERT_TRUE(result.succeeded()) << result.standardError;
}

std::string studioDocument() {
  Json doc = Json::parse(defaultCaptionSpec());
  // Large enough that each movie takes ffmpeg more than one of its progress reports.
  doc["quality"] = "medium";
  doc["texts"] = Json::array({captionDocument("Hello", "outline")});
  doc["merge"]["enabled"] = false;
  return doc.dump();
}

// What the window could read each time the controller said something changed.
struct ProgressLog {
  std::vector<std::optional<ExportProgress>> seen;

  void watch(EntitlementController& controller) {
    QObject::connect(&controller, &EntitlementController::changed, &controller,
                     [this, &controller] { seen.push_back(controller.exportProgress()); });
  }
  std::vector<ExportProgress> shown() const {
    std::vector<ExportProgress> shown;
    for (const auto& progress : seen) {
      if (progress) shown.push_back(*progress);
    }
    return shown;
  }
};

class ControllerProgressTest : public ::testing::Test {
 protected:
  ControllerProgressTest()
      : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())) {}

  void make(HostChannel& channel) {
    LinkProbe probe = [](std::string, milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    controller = std::make_unique<EntitlementController>(channel, ledger, probe,
                                                         std::make_unique<YouTubeSession>(channel));
    log.watch(*controller);
  }

  fs::path scratch() const { return fs::path(dir.path().toStdString()) / "scratch"; }

  // Clips of the open batch with a saved design, ready to export.
  void addClips(const std::vector<std::pair<std::string, std::string>>& namesAndFiles) {
    for (const auto& [name, file] : namesAndFiles)
      ControllerInsides::intake(*controller).addUpload(5, name, file);
    controller->saveStudio(studioDocument());
    controller->addLinks("");  // reloads the clips
  }

  QTemporaryDir dir;
  Ledger ledger;
  std::unique_ptr<EntitlementController> controller;
  ProgressLog log;
};

// Through the real host: the bar of the whole export only rises, from 0 to 1, while the count
// moves from the first movie to the second; the host's fraction shows in between.
TEST_F(ControllerProgressTest, TwoClipExportRisesFromNothingToAllThroughTheRealHost) {
  LinuxHost host{HostLaunch{}};
  make(host);
  makeClip(scratch() / "first.mp4", 24);
  makeClip(scratch() / "second.mp4", 24);
  addClips({{"first.mp4", (scratch() / "first.mp4").string()},
            {"second.mp4", (scratch() / "second.mp4").string()}});
  const std::string batchId = ControllerInsides::intake(*controller).batches().front().id;

  const std::vector<std::string> ready = runToEnd(controller->submit());
  EXPECT_EQ(ready.size(), 2u);
  EXPECT_FALSE(controller->notice()) << *controller->notice();
  EXPECT_FALSE(controller->exportProgress());

  const std::vector<ExportProgress> shown = log.shown();
  ASSERT_GE(shown.size(), 4u);
  EXPECT_DOUBLE_EQ(shown.front().overall(), 0.0);
  EXPECT_DOUBLE_EQ(shown.back().overall(), 1.0);
  double last = 0.0;
  bool underWay = false;
  std::vector<std::size_t> movies;
  for (const ExportProgress& progress : shown) {
    EXPECT_GE(progress.overall(), last);
    last = progress.overall();
    underWay = underWay || (progress.fraction > 0.0 && progress.fraction < 1.0);
    EXPECT_EQ(progress.movies, 2u);
    EXPECT_EQ(progress.batchId, batchId);
    EXPECT_EQ(progress.clipName, progress.movie == 1 ? "first.mp4" : "second.mp4");
    if (movies.empty() || movies.back() != progress.movie) movies.push_back(progress.movie);
  }
  EXPECT_EQ(movies, (std::vector<std::size_t>{1, 2}));
  std::string told;
  for (const ExportProgress& progress : shown) {
    told += std::to_string(progress.movie) + ":" + std::to_string(progress.fraction) + " ";
  }
  EXPECT_TRUE(underWay) << "no fraction of a movie was told between its start and its end: "
                        << told;
  // Once the export ended, what the window reads has no progress.
  ASSERT_FALSE(log.seen.empty());
  EXPECT_FALSE(log.seen.back());
}

// A render that fails shows its movie while it runs and leaves no bar behind, in the workspace
// and on the batch's card.
TEST_F(ControllerProgressTest, AFailingRenderLeavesNoBarBehind) {
  LinuxHost host{HostLaunch{}};
  make(host);
  testing::writeFile(scratch() / "broken.mp4", std::string(4096, 'x'));
  addClips({{"broken.mp4", (scratch() / "broken.mp4").string()}});
  const std::string batchId = ControllerInsides::intake(*controller).batches().front().id;
  WorkspacePage workspace(*controller, copyFor("en"));
  LibraryPage library(*controller, copyFor("en"));
  workspace.show();
  library.show();
  auto* bar = workspace.findChild<ExportProgressView*>("export-progress");
  ASSERT_NE(bar, nullptr);
  bool barShown = false;
  QObject::connect(controller.get(), &EntitlementController::changed, &workspace,
                   [&] { barShown = barShown || controller->exportProgress().has_value(); });

  EXPECT_TRUE(runToEnd(controller->submit()).empty());
  EXPECT_EQ(controller->notice(), "render_failed");
  EXPECT_TRUE(barShown);
  EXPECT_FALSE(controller->exportProgress());
  EXPECT_TRUE(testing::turnPassed());  // the views' update after the last notice
  EXPECT_FALSE(bar->isVisible());
  auto* card =
      library.findChild<ExportProgressView*>(QString::fromStdString("batch-progress-" + batchId));
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->isVisible());
}

class BackgroundProgressTest : public ControllerProgressTest {
 protected:
  BackgroundProgressTest() {
    if (const char* value = std::getenv(kTestHarnessVariable)) _saved = value;
    unsetenv(kTestHarnessVariable);
    host.answerWith("renderVideo", [](const Json& map) -> Json {
      testing::writeFile(map.at("dest").get<std::string>(), "movie");
      return Json{{"mode", "software"}, {"backend", "libx264"}};
    });
    host.answer("durationMs", 3000);
    host.answer("renderProgress", 0.5);
  }
  ~BackgroundProgressTest() override {
    if (_saved) setenv(kTestHarnessVariable, _saved->c_str(), 1);
  }

  testing::FakeHost host;

 private:
  std::optional<std::string> _saved;
};

// The refresh a background launch runs shows the same progress: each movie in turn, the host's
// fraction of the one that renders, the card of its batch, and nothing once it ended.
TEST_F(BackgroundProgressTest, TheBackgroundRefreshShowsWhichMovieRendersAndHowFar) {
  // Queued by an earlier run: the window starts over a store whose batch waits to be rendered.
  {
    Intake earlier(ledger);
    for (const char* name : {"a.mp4", "b.mp4"}) {
      testing::writeFile(scratch() / name, "video");
      earlier.addUpload(5, name, (scratch() / name).string());
    }
    earlier.saveSpec(studioDocument());
    earlier.submit();
  }
  make(host);
  const std::string batchId = ControllerInsides::intake(*controller).batches().front().id;
  host.answer("background", true);
  host.hold("renderVideo");
  LibraryPage library(*controller, copyFor("es"));
  library.show();

  bool launched = false;
  auto launching = [&]() -> QCoro::Task<> {
    co_await controller->onLaunch();
    launched = true;
  };
  auto launch = launching();
  ASSERT_TRUE(testing::waitFor([&] {
    return controller->exportProgress() && controller->exportProgress()->fraction == 0.5;
  }));
  EXPECT_EQ(*controller->exportProgress(), (ExportProgress{batchId, "a.mp4", 1, 2, 0.5}));
  library.updateNow();
  auto* card =
      library.findChild<ExportProgressView*>(QString::fromStdString("batch-progress-" + batchId));
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());
  auto* count = card->findChild<QLabel*>("export-progress-count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text().toStdString(), "Vídeo 1 de 2");

  ASSERT_TRUE(testing::waitFor([&] {
    if (host.waiting("renderVideo") > 0) host.release("renderVideo");
    return launched;
  }));
  std::vector<std::size_t> movies;
  for (const auto& progress : log.shown()) {
    if (movies.empty() || movies.back() != progress.movie) movies.push_back(progress.movie);
  }
  EXPECT_EQ(movies, (std::vector<std::size_t>{1, 2}));
  EXPECT_FALSE(controller->exportProgress());
  for (const auto& call : host.callsOf("renderProgress")) {
    EXPECT_TRUE(call.at("dest").get<std::string>().ends_with(".mp4"));
  }
  library.updateNow();
  EXPECT_FALSE(card->isVisible());
}

}  // namespace
}  // namespace vantle
