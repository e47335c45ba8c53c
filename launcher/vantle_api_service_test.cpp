// The local job service and its submitting client as users run them: the built vantle_api once
// as "--serve" and again as "--submit", rendering clips made by ffmpeg, each program with a
// private home, data folder and settings.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "launcher/program_test_support.h"
#include "local/channel/json.h"

namespace vantle {
namespace {

using namespace program_test;

// Each test has its own root (see ProgramTest) with copies of the clips, which are made once for
// the suite. One service runs per test, on a port the system chooses.
class VantleApiServiceTest : public ServiceProgramTest {
 protected:
  static void SetUpTestSuite() {
    _clips = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(_clips->isValid());
    makeClip(clip("a.mp4"), "320x240", 1, true);
    // Long enough that a signal sent once its render has begun arrives before it ends.
    makeClip(clip("long.mp4"), "640x360", 12, true);
    writeFile(clip("x.mp4"), "not a movie\n");
  }

  static void TearDownTestSuite() { _clips.reset(); }

  static QString clip(const QString& name) { return _clips->filePath(name); }

  void SetUp() override {
    ServiceProgramTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"a.mp4", "long.mp4", "x.mp4"}) {
      ASSERT_TRUE(QFile::copy(clip(name), jobs() + "/" + name));
    }
  }

  Outcome submit(const QStringList& arguments, const Variables& extra = {}) const {
    QProcess client;
    client.setProcessEnvironment(environment(extra));
    client.setWorkingDirectory(path("work"));
    client.start(kProgram, arguments);
    return finish(client);
  }

  // The manifest of a job, read from its job folder under "out".
  Json manifestFile(const std::string& jobId) const {
    for (const QString& folder : QDir(out()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (!folder.endsWith("_" + QString::fromStdString(jobId.substr(0, 8)))) continue;
      for (const QString& name : QDir(out() + "/" + folder).entryList({"done_*.json"})) {
        return Json::parse(readFile(out() + "/" + folder + "/" + name), nullptr, false);
      }
    }
    return nullptr;
  }

 private:
  static std::unique_ptr<QTemporaryDir> _clips;
};

std::unique_ptr<QTemporaryDir> VantleApiServiceTest::_clips;

TEST_F(VantleApiServiceTest, SubmitAndWaitPrintsTheManifestOfTheMovies) {
  const Json listening = serve();
  const std::string origin = listening.value("origin", "");
  const std::string connection = listening.value("connection_file", "");
  EXPECT_EQ(listening.value("status", ""), "listening");
  EXPECT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;
  EXPECT_EQ(connection, path("settings/movies/.vantle-api/connection-").toStdString() +
                            origin.substr(std::string("http://127.0.0.1:").size()) + ".json");
  ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(connection)));

  writeFile(jobs() + "/job.json", jobOf({"a.mp4", "long.mp4"}));
  // The job file's relative paths are its own folder's, not the service's current folder.
  const Outcome done = submit({"--submit", "../jobs/job.json", "--connection",
                               QString::fromStdString(connection), "--wait", "--env", env()});
  EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
  const Json manifest = lineOf(done.out);
  ASSERT_TRUE(manifest.is_object()) << done.out;
  EXPECT_EQ(manifest.value("status", ""), "completed");
  const std::string id = manifest.value("job_id", "");
  EXPECT_EQ(manifest.value("output_directory", "").rfind(out().toStdString() + "/", 0), 0u);
  const Json videos = manifest.value("videos", Json::array());
  ASSERT_EQ(videos.size(), 2u);
  for (std::size_t i = 0; i < videos.size(); ++i) {
    const Json& entry = videos[i];
    EXPECT_EQ(entry.value("status", ""), "completed");
    const QString movie = QString::fromStdString(entry.value("path", ""));
    EXPECT_TRUE(QFileInfo(movie).isFile()) << movie.toStdString();
    EXPECT_GT(QFileInfo(movie).size(), 0);
    EXPECT_EQ(entry.value("bytes", std::int64_t(-1)), QFileInfo(movie).size());
    EXPECT_EQ(entry.value("download_url", ""),
              origin + "/v1/jobs/" + id + "/files/" + std::to_string(i));
  }
  // What was printed is the manifest the job wrote.
  EXPECT_EQ(manifestFile(id), manifest);

  // A job with a file that is no movie ends "partial": printed all the same, exit code 2.
  writeFile(jobs() + "/partial.json", jobOf({"a.mp4", "x.mp4"}));
  const Outcome partial = submit({"--submit", jobs() + "/partial.json", "--connection",
                                  QString::fromStdString(connection), "--wait"});
  EXPECT_EQ(partial.exitCode, 2) << partial.out << partial.err;
  const Json partialManifest = lineOf(partial.out);
  EXPECT_EQ(partialManifest.value("status", ""), "partial");

  EXPECT_EQ(stopService(), 0);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(connection)));
}

TEST_F(VantleApiServiceTest, SubmitWithoutWaitPrintsTheQueuedAnswer) {
  const Json listening = serve();
  const std::string origin = listening.value("origin", "");
  const std::string port = origin.substr(origin.rfind(':') + 1);
  writeFile(jobs() + "/job.json", jobOf({"a.mp4"}));

  // Without "--connection", the file of the service on VT_API_PORT in the configured output
  // folder.
  const Outcome queued = submit({"--submit", jobs() + "/job.json", "--env", env()},
                                {{"VT_API_PORT", QString::fromStdString(port)}});
  EXPECT_EQ(queued.exitCode, 0) << queued.out << queued.err;
  const Json answer = lineOf(queued.out);
  ASSERT_TRUE(answer.is_object()) << queued.out;
  const std::string id = answer.value("job_id", "");
  EXPECT_EQ(
      answer,
      (Json{{"job_id", id}, {"status", "queued"}, {"status_url", origin + "/v1/jobs/" + id}}));

  // A connection file with another token is refused by the service: the failure line, 64.
  Json forged = Json::parse(readFile(QString::fromStdString(listening["connection_file"])));
  forged["token"] = std::string(43, 'f');
  writeFile(path("forged.json"), forged.dump());
  const Outcome refused =
      submit({"--submit", jobs() + "/job.json", "--connection", path("forged.json")});
  EXPECT_EQ(refused.exitCode, 64);
  EXPECT_EQ(refused.out, Json({{"status", "failed"}, {"error", "unauthorized"}}).dump() + "\n");

  // A third argument other than "--wait" is no command line of the client.
  const Outcome wrong =
      submit({"--submit", jobs() + "/job.json", "--connection", path("forged.json"), "--later"});
  EXPECT_EQ(wrong.exitCode, 64);
  EXPECT_EQ(wrong.out, Json({{"status", "failed"}, {"error", "invalid_arguments"}}).dump() + "\n");

  EXPECT_EQ(stopService(), 0);
  // The queued job ran (or was stopped) before the service ended: its manifest is there.
  EXPECT_TRUE(manifestFile(id).is_object());
}

TEST_F(VantleApiServiceTest, SigtermStopsTheRunningJobAndDrainsTheQueue) {
  const Json listening = serve();
  const QString connection = QString::fromStdString(listening.value("connection_file", ""));
  // Two movies: the stop is noticed before the second one.
  writeFile(jobs() + "/running.json", jobOf({"long.mp4", "a.mp4"}));
  writeFile(jobs() + "/queued.json", jobOf({"a.mp4"}));
  const Outcome first = submit({"--submit", jobs() + "/running.json", "--connection", connection});
  const Outcome second = submit({"--submit", jobs() + "/queued.json", "--connection", connection});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  const std::string runningId = lineOf(first.out).value("job_id", "");
  const std::string queuedId = lineOf(second.out).value("job_id", "");

  ASSERT_TRUE(serviceSaid(Json{{"event", "rendering:1"}}.dump() + "\n")) << _serviceErr;
  EXPECT_EQ(stopService(), 0) << _serviceErr;
  EXPECT_FALSE(QFileInfo::exists(connection));

  // The running job kept its finished movie and ended there; the queued one never started.
  const Json running = manifestFile(runningId);
  ASSERT_TRUE(running.is_object());
  EXPECT_EQ(running.value("status", ""), "partial");
  EXPECT_EQ(running.value("error", ""), "interrupted");
  const Json videos = running.value("videos", Json::array());
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].value("status", ""), "completed");
  EXPECT_TRUE(QFileInfo(QString::fromStdString(videos[0].value("path", ""))).isFile());

  const Json queued = manifestFile(queuedId);
  ASSERT_TRUE(queued.is_object());
  EXPECT_EQ(queued.value("status", ""), "failed");
  EXPECT_EQ(queued.value("error", ""), "interrupted");
  EXPECT_EQ(queued.value("videos", Json::array()), Json::array());

  // Nobody listens any more.
  const Outcome late = submit({"--submit", jobs() + "/queued.json", "--connection", connection});
  EXPECT_EQ(late.exitCode, 64);
  EXPECT_EQ(late.out, Json({{"status", "failed"}, {"error", "file_access_failed"}}).dump() + "\n");
}

}  // namespace
}  // namespace vantle
