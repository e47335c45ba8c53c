#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "local/process/file_descriptor.h"
#include "local/process/private_temp.h"
#include "local/process/run_identity.h"
#include "local/render/caption_document.h"
#include "local/render/studio_document.h"
#include "local/store/intake.h"
#include "local/store/intake_test_support.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::IntakeStoreTest;
using testing::StoreKind;

// Who a job's row says renders it.
enum class Renderer { none, ended, live, self };

class IntakeResumeTest : public IntakeStoreTest {
 protected:
  // Queued jobs of one batch, one per clip.
  std::vector<std::string> queue(int count) {
    for (int i = 0; i < count; ++i) {
      const auto file = scratch() / ("clip" + std::to_string(i) + ".mp4");
      testing::writeFile(file, "video");
      intake().addUpload(5, file.filename().string(), file.string());
    }
    Json doc = Json::parse(defaultCaptionSpec());
    doc["texts"] = Json::array({captionDocument("Hi", "outline")});
    intake().saveSpec(encodeJson(doc));
    intake().submit();
    std::vector<std::string> ids;
    for (const auto& job : intake().jobs()) ids.push_back(job.id);
    return ids;
  }

  void set(const std::string& jobId, const std::string& state, Renderer run) {
    const RunIdentity self = thisRun();
    SQLite::Statement update(
        db(), "UPDATE jobs SET state = ?, run_pid = ?, run_started = ? WHERE id = ?");
    update.bind(1, state);
    switch (run) {
      case Renderer::none:
        update.bind(2);
        update.bind(3);
        break;
      case Renderer::ended:
        // This process's id with another start time: the run that had it is over.
        update.bind(2, static_cast<int64_t>(self.pid));
        update.bind(3, static_cast<int64_t>(self.startTime + 1));
        break;
      case Renderer::live:
        update.bind(2, static_cast<int64_t>(1));
        update.bind(3, static_cast<int64_t>(processStartTime(1).value_or(0)));
        break;
      case Renderer::self:
        update.bind(2, static_cast<int64_t>(self.pid));
        update.bind(3, static_cast<int64_t>(self.startTime));
        break;
    }
    update.bind(4, jobId);
    update.exec();
  }

  std::string column(const std::string& jobId, const std::string& name) {
    SQLite::Statement row(db(), "SELECT " + name + " FROM jobs WHERE id = ?");
    row.bind(1, jobId);
    row.executeStep();
    return row.getColumn(0).isNull() ? "<null>" : row.getColumn(0).getString();
  }

  fs::path exports() {
    return ledger().storageRoot() ? fs::path(*ledger().storageRoot()) / "exports"
                                  : privateTempFolder() / "vantle-local";
  }
};

// A run that ended mid-export left its jobs "rendering" or queued: they are this run's queue
// again, their half-made files gone. A second program rendering on the store right now keeps its
// job and its files; finished jobs stay finished.
TEST_P(IntakeResumeTest, JobsOfEndedRunsGoBackToTheQueueAndLiveRunsKeepTheirs) {
  ASSERT_TRUE(processStartTime(1).has_value());
  const auto jobs = queue(6);
  set(jobs[0], "rendering", Renderer::ended);
  set(jobs[1], "accepted", Renderer::ended);
  set(jobs[2], "rendering", Renderer::live);
  set(jobs[3], "rendering", Renderer::none);
  set(jobs[4], "ready", Renderer::ended);
  set(jobs[5], "accepted", Renderer::live);
  fs::create_directories(exports());
  for (const char* suffix : {".mp4.writing", ".mp4.overlay.png", ".mp4.caption-0.png", ".mp4"}) {
    testing::writeFile(exports() / (jobs[0] + suffix), "half");
    testing::writeFile(exports() / (jobs[2] + suffix), "being written");
  }

  EXPECT_EQ(intake().requeueInterrupted(), (std::vector<std::string>{jobs[0], jobs[1], jobs[3]}));
  const std::string self = std::to_string(::getpid());
  for (const auto& id : {jobs[0], jobs[1], jobs[3]}) {
    EXPECT_EQ(column(id, "state"), "accepted");
    EXPECT_EQ(column(id, "run_pid"), self);
  }
  EXPECT_EQ(column(jobs[2], "state"), "rendering");
  EXPECT_EQ(column(jobs[4], "state"), "ready");
  EXPECT_EQ(column(jobs[5], "run_pid"), "1");
  for (const char* suffix : {".mp4.writing", ".mp4.overlay.png", ".mp4.caption-0.png", ".mp4"}) {
    EXPECT_FALSE(fs::exists(exports() / (jobs[0] + suffix))) << suffix;
    EXPECT_TRUE(fs::exists(exports() / (jobs[2] + suffix))) << suffix;
    fs::remove(exports() / (jobs[2] + suffix));
  }
  // The requeued jobs are this run's to render; the live run's queued job is not.
  EXPECT_EQ(intake().queuedJobIds(), (std::vector<std::string>{jobs[0], jobs[1], jobs[3]}));
  // Nothing more to take up at a second look.
  EXPECT_TRUE(intake().requeueInterrupted().empty());
}

// Half-written imports and movies of ended runs go; a movie a live run renders, a file a live
// process holds open and files of other names stay.
TEST_P(IntakeResumeTest, LeftoversOfEndedRunsGo) {
  if (!ledger().storageRoot()) GTEST_SKIP() << "only a store with a root has these folders";
  ASSERT_TRUE(processStartTime(1).has_value());
  const auto jobs = queue(3);
  set(jobs[0], "rendering", Renderer::live);
  set(jobs[1], "failed", Renderer::ended);
  const fs::path root = *ledger().storageRoot();
  const fs::path imports = root / "imports";
  const std::vector<fs::path> going = {imports / "a.mp4.importing",
                                       root / "exports" / (jobs[1] + ".mp4.writing"),
                                       root / "exports" / "unknown.mp4.writing"};
  const std::vector<fs::path> staying = {imports / "held.mp4.importing", imports / "kept.mp4",
                                         root / "exports" / (jobs[0] + ".mp4.writing"),
                                         root / "exports" / (jobs[2] + ".mp4"),
                                         root / "exports" / "held.mp4.writing"};
  for (const auto& file : going) testing::writeFile(file, "half");
  for (const auto& file : staying) testing::writeFile(file, "whole");
  // This test's process is a live one writing these two.
  const FileDescriptor import(::open((imports / "held.mp4.importing").c_str(), O_WRONLY));
  const FileDescriptor movie(::open((root / "exports" / "held.mp4.writing").c_str(), O_WRONLY));
  ASSERT_GE(import.get(), 0);
  ASSERT_GE(movie.get(), 0);

  intake().removeLeftovers();
  for (const auto& file : going) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : staying) EXPECT_TRUE(fs::exists(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(Stores, IntakeResumeTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

}  // namespace
}  // namespace vantle
