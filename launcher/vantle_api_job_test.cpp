// The terminal API as users run it: the built vantle_api on job files, rendering clips made by
// ffmpeg, with a private home, data folder and settings, so nothing of the user's own is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "launcher/program_test_support.h"
#include "local/channel/json.h"
#include "local/testing/mount_namespace.h"

namespace vantle {
namespace {

using namespace program_test;

// r9x16 at "medium" and at "high".
constexpr int kMediumWidth = 406;
constexpr int kMediumHeight = 720;
constexpr int kHighWidth = 608;
constexpr int kHighHeight = 1080;

int modeOf(const QString& path) {
  struct stat facts {};
  if (::stat(QFile::encodeName(path).constData(), &facts) != 0) return -1;
  return static_cast<int>(facts.st_mode & 07777);
}

// Every name in the folder, hidden ones too, sorted.
QStringList namesIn(const QString& folder) {
  QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (const auto& item : map.items()) keys.push_back(item.key());
  return keys;
}

std::string events(const std::vector<std::string>& names) {
  std::string lines;
  for (const auto& name : names) lines += Json{{"event", name}}.dump() + "\n";
  return lines;
}

std::string failureLine(const std::string& code) {
  return Json{{"status", "failed"}, {"error", code}}.dump() + "\n";
}

struct VideoFacts {
  std::string codec;
  int width = 0;
  int height = 0;
};

VideoFacts videoFacts(const std::string& path) {
  const std::string report = runTool(
      "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name,width,height", "-of", "json", QString::fromStdString(path)});
  const Json parsed = Json::parse(report, nullptr, false);
  VideoFacts facts;
  if (!parsed.is_object() || !parsed.contains("streams") || parsed["streams"].empty()) return facts;
  const Json& stream = parsed["streams"][0];
  facts.codec = stream.value("codec_name", "");
  facts.width = stream.value("width", 0);
  facts.height = stream.value("height", 0);
  return facts;
}

// Each test has its own root (see ProgramTest); the clips are made once for the suite.
class VantleApiJobTest : public ProgramTest {
 protected:
  static void SetUpTestSuite() {
    _clips = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(_clips->isValid());
    makeClip(clip("a.mp4"), "640x360", 1.5, true);
    makeClip(clip("b.mp4"), "480x640", 1.5, false);
    // A file that is named like a movie and is none.
    writeFile(clip("x.mp4"), "not a movie\n");
    // Four seconds, its index at the front, cut to a third: it still says four seconds.
    makeClip(clip("whole.mp4"), "640x360", 4, true);
    runTool("ffmpeg", {"-v", "error", "-y", "-i", clip("whole.mp4"), "-c", "copy", "-movflags",
                       "+faststart", clip("cut.mp4")});
    ASSERT_TRUE(QFile::resize(clip("cut.mp4"), QFileInfo(clip("cut.mp4")).size() / 3));
  }

  static void TearDownTestSuite() { _clips.reset(); }

  static QString clip(const QString& name) { return _clips->filePath(name); }

  QProcessEnvironment environment() const { return environmentWith(_extraEnvironment); }

  void start(QProcess& process, const QStringList& arguments) const {
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(path("work"));
    process.start(kProgram, arguments);
  }

  Outcome run(const QStringList& arguments) const {
    QProcess process;
    start(process, arguments);
    return finish(process);
  }

  static Json manifestOf(const Outcome& outcome) { return lineOf(outcome.out); }

  // Where the manifest says the job went, and that it is the private folder the run made under
  // "out", named by the start time and the job id, with the manifest beside the movies.
  static QString checkJobFolder(const Json& manifest, const QString& outFolder) {
    const std::string started = manifest.value("started_at", "");
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$)")
                    .match(QString::fromStdString(started))
                    .hasMatch())
        << started;
    std::string stamp;
    for (char c : started) {
      if (c != '-' && c != ':' && c != '.') stamp += c;
    }
    const std::string folder =
        outFolder.toStdString() + "/" + stamp + "_" + manifest.value("job_id", "").substr(0, 8);
    EXPECT_EQ(manifest.value("output_directory", ""), folder);
    EXPECT_EQ(manifest.value("manifest_path", ""), folder + "/done_" + stamp + ".json");
    EXPECT_EQ(modeOf(QString::fromStdString(folder)), 0700);
    return QString::fromStdString(folder);
  }

  // The file on disk is the printed manifest, indented, private, and whole (no ".writing" left).
  static void checkManifestFile(const Json& manifest) {
    const QString file = QString::fromStdString(manifest.value("manifest_path", ""));
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(readFile(file), manifest.dump(2) + "\n");
    EXPECT_FALSE(QFileInfo::exists(file + ".writing"));
  }

  // The entry of a movie that was made, and the movie itself.
  static void checkCompletedEntry(const Json& entry, std::size_t position, const QString& folder,
                                  int width, int height) {
    const std::string movie =
        (folder + QString("/video-%1.mp4").arg(position + 1, 3, 10, QChar('0'))).toStdString();
    EXPECT_EQ(keysOf(entry), (std::vector<std::string>{"index", "input_index", "id", "status",
                                                       "path", "file_uri", "bytes", "text"}));
    EXPECT_EQ(entry.value("index", -1), static_cast<int>(position));
    EXPECT_EQ(entry.value("input_index", -1), static_cast<int>(position));
    EXPECT_EQ(entry.value("id", ""), "video-" + std::to_string(position + 1));
    EXPECT_EQ(entry.value("status", ""), "completed");
    EXPECT_EQ(entry.value("path", ""), movie);
    EXPECT_EQ(entry.value("file_uri", ""), "file://" + movie);
    EXPECT_EQ(entry.value("bytes", std::int64_t(-1)),
              QFileInfo(QString::fromStdString(movie)).size());
    const Json text = entry.value("text", Json());
    EXPECT_EQ(keysOf(text), (std::vector<std::string>{"title", "description", "caption", "hashtags",
                                                      "provider", "locale"}));
    EXPECT_EQ(text.value("caption", ""),
              text.value("title", "") + "\n" + text.value("description", ""));
    EXPECT_EQ(text.value("provider", ""), "factual");

    const VideoFacts facts = videoFacts(movie);
    EXPECT_EQ(facts.codec, "h264") << movie;
    EXPECT_EQ(facts.width, width) << movie;
    EXPECT_EQ(facts.height, height) << movie;
  }

  static void checkFailedEntry(const Json& entry, std::size_t position, const std::string& code) {
    EXPECT_EQ(keysOf(entry),
              (std::vector<std::string>{"index", "input_index", "id", "status", "error"}));
    EXPECT_EQ(entry.value("index", -1), static_cast<int>(position));
    EXPECT_EQ(entry.value("input_index", -1), static_cast<int>(position));
    EXPECT_EQ(entry.value("id", ""), "video-" + std::to_string(position + 1));
    EXPECT_EQ(entry.value("status", ""), "failed");
    EXPECT_EQ(entry.value("error", ""), code);
  }

  std::vector<std::pair<QString, QString>> _extraEnvironment;

 private:
  static std::unique_ptr<QTemporaryDir> _clips;
};

std::unique_ptr<QTemporaryDir> VantleApiJobTest::_clips;

TEST_F(VantleApiJobTest, TwoClipsBecomeTwoMoviesAndOneManifest) {
  // Sources relative to the job file, from a current folder elsewhere.
  ASSERT_TRUE(QFile::copy(clip("a.mp4"), jobs() + "/a.mp4"));
  ASSERT_TRUE(QFile::copy(clip("b.mp4"), jobs() + "/b.mp4"));
  Json job = Json::parse(jobOf({"a.mp4", "b.mp4"}));
  job["videos"][0]["caption"] = {{"mode", "manual"}, {"text", "Hello there"}};
  writeFile(jobs() + "/job.json", job.dump());

  const Outcome outcome = run({"../jobs/job.json", "--env", env()});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, events({"configuration_loading", "configuration_ready", "input_ready:1",
                                 "input_ready:2", "rendering:1", "rendering:2"}));
  const Json manifest = manifestOf(outcome);
  ASSERT_TRUE(manifest.is_object()) << outcome.out;
  EXPECT_EQ(keysOf(manifest),
            (std::vector<std::string>{"schema_version", "job_id", "started_at", "output_directory",
                                      "manifest_path", "status", "videos", "finished_at"}));
  EXPECT_EQ(manifest.value("schema_version", 0), 1);
  EXPECT_EQ(manifest.value("status", ""), "completed");

  const QString folder = checkJobFolder(manifest, out());
  const Json videos = manifest.value("videos", Json::array());
  ASSERT_EQ(videos.size(), 2u);
  checkCompletedEntry(videos[0], 0, folder, kMediumWidth, kMediumHeight);
  checkCompletedEntry(videos[1], 1, folder, kMediumWidth, kMediumHeight);
  checkManifestFile(manifest);
  // No work folder, no side images, nothing half-written.
  const QString manifestName =
      QFileInfo(QString::fromStdString(manifest["manifest_path"])).fileName();
  EXPECT_EQ(namesIn(folder), (QStringList{manifestName, "video-001.mp4", "video-002.mp4"}));
  EXPECT_FALSE(QFileInfo::exists(path("settings/movies")));
}

TEST_F(VantleApiJobTest, BadRequestsFailWith64AndRenderNothing) {
  const std::string good = jobOf({clip("a.mp4").toStdString()});
  writeFile(jobs() + "/good.json", good);
  writeFile(jobs() + "/malformed.json", good.substr(0, good.size() - 1));
  writeFile(jobs() + "/many.json",
            jobOf(std::vector<std::string>(101, clip("a.mp4").toStdString())));
  Json unknown = Json::parse(good);
  unknown["priority"] = 1;
  writeFile(jobs() + "/unknown.json", unknown.dump());
  writeFile(path("bad/.env"), "VT_OUTPUT_DIR=movies\n1NAME=x\n");
  struct Case {
    QStringList arguments;
    std::string code;
  };
  const std::vector<Case> cases = {
      {{jobs() + "/missing.json", "--env", env()}, "file_access_failed"},
      {{jobs() + "/malformed.json", "--env", env()}, "invalid_json"},
      {{jobs() + "/many.json", "--env", env()}, "invalid_job"},
      {{jobs() + "/unknown.json", "--env", env()}, "invalid_job"},
      {{jobs() + "/good.json", "--env", path("bad/.env")}, "invalid_env"},
      {{jobs() + "/good.json", "--env"}, "invalid_arguments"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.exitCode, 64) << c.code << ": " << outcome.err;
    EXPECT_EQ(outcome.out, failureLine(c.code));
  }
  EXPECT_FALSE(QFileInfo::exists(out()));
  EXPECT_FALSE(QFileInfo::exists(path("settings/movies")));
  EXPECT_FALSE(QFileInfo::exists(path("bad/movies")));
  EXPECT_FALSE(QFileInfo::exists(path("work/output")));
}

// A video that cannot be used ends the job with exit 2 and a manifest. A file that is no movie
// fails only its own movie; a file that is not there stops the job before any movie.
TEST_F(VantleApiJobTest, UnusableVideosEndTheJobWithExit2) {
  const std::string good = clip("a.mp4").toStdString();
  const std::string noMovie = clip("x.mp4").toStdString();
  const std::string missing = clip("missing.mp4").toStdString();
  const std::string cut = clip("cut.mp4").toStdString();
  struct Case {
    std::string label;
    std::vector<std::string> sources;
    std::string status;
    std::vector<std::string> entryErrors;  // "" for a completed movie
    std::string jobError;                  // "" when the job ran through
  };
  const std::vector<Case> cases = {
      {"one good, one no movie", {good, noMovie}, "partial", {"", "render_failed"}, ""},
      {"no movie at all", {noMovie, noMovie}, "failed", {"render_failed", "render_failed"}, ""},
      {"one cut short, one good", {cut, good}, "partial", {"render_failed", ""}, ""},
      {"a missing file", {good, missing}, "failed", {}, "input_not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QDir(out()).removeRecursively();
    writeFile(jobs() + "/job.json", jobOf(c.sources));
    const Outcome outcome = run({jobs() + "/job.json", "--env", env()});
    EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
    const Json manifest = manifestOf(outcome);
    ASSERT_TRUE(manifest.is_object()) << outcome.out;
    EXPECT_EQ(manifest.value("status", ""), c.status);
    std::vector<std::string> keys = {"schema_version", "job_id", "started_at", "output_directory",
                                     "manifest_path",  "status", "videos"};
    if (!c.jobError.empty()) keys.push_back("error");
    keys.push_back("finished_at");
    EXPECT_EQ(keysOf(manifest), keys);
    EXPECT_EQ(manifest.value("error", ""), c.jobError);

    const QString folder = checkJobFolder(manifest, out());
    const Json videos = manifest.value("videos", Json::array());
    ASSERT_EQ(videos.size(), c.entryErrors.size());
    QStringList names = {QFileInfo(QString::fromStdString(manifest["manifest_path"])).fileName()};
    for (std::size_t i = 0; i < videos.size(); ++i) {
      if (c.entryErrors[i].empty()) {
        checkCompletedEntry(videos[i], i, folder, kMediumWidth, kMediumHeight);
        names << QString("video-%1.mp4").arg(i + 1, 3, 10, QChar('0'));
      } else {
        checkFailedEntry(videos[i], i, c.entryErrors[i]);
      }
    }
    checkManifestFile(manifest);
    names.sort();
    EXPECT_EQ(namesIn(folder), names);
  }
}

// A disk that fills while the movie is written fails that movie, and nothing of it is left. The
// job's output folder is a tmpfs too small for the movie, in a mount namespace of the test's own.
TEST_F(VantleApiJobTest, FullDiskFailsTheMovieAndLeavesNothing) {
  if (!vantle::testing::inPrivateMountNamespace()) {
    return vantle::testing::rerunInPrivateMountNamespace();
  }
  ASSERT_TRUE(QDir().mkpath(out()));
  if (std::string refused = vantle::testing::mountTmpfs(out().toStdString(), "96k");
      !refused.empty()) {
    GTEST_SKIP() << refused;
  }
  writeFile(jobs() + "/job.json", jobOf({clip("whole.mp4").toStdString()}));
  const Outcome outcome = run({jobs() + "/job.json", "--env", env()});
  EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
  const Json manifest = manifestOf(outcome);
  ASSERT_TRUE(manifest.is_object()) << outcome.out;
  EXPECT_EQ(manifest.value("status", ""), "failed");
  const QString folder = checkJobFolder(manifest, out());
  const Json videos = manifest.value("videos", Json::array());
  ASSERT_EQ(videos.size(), 1u);
  checkFailedEntry(videos[0], 0, "render_failed");
  checkManifestFile(manifest);
  EXPECT_EQ(namesIn(folder),
            QStringList{QFileInfo(QString::fromStdString(manifest["manifest_path"])).fileName()});
}

// SIGINT while the first movie renders: that render finishes and its movie stays, the second is
// never started, the work folder goes and the manifest tells why the job stopped.
TEST_F(VantleApiJobTest, InterruptStopsTheJobBeforeItsNextMovie) {
  makeClip(jobs() + "/long.mp4", "1280x720", 20, true);
  writeFile(jobs() + "/job.json", jobOf({"long.mp4", clip("b.mp4").toStdString()}, "high"));

  QProcess process;
  start(process, {jobs() + "/job.json", "--env", env()});
  ASSERT_TRUE(process.waitForStarted(kWaitMs));
  process.setReadChannel(QProcess::StandardError);
  std::string err;
  const QDeadlineTimer limit(kWaitMs);
  while (err.find("\"rendering:1\"") == std::string::npos && process.state() == QProcess::Running &&
         !limit.hasExpired()) {
    process.waitForReadyRead(1000);
    err += process.readAllStandardError().toStdString();
  }
  if (err.find("\"rendering:1\"") == std::string::npos) {
    process.kill();
    process.waitForFinished();
    FAIL() << "the first movie never started: " << err;
  }
  // The job's work folder is there while it runs.
  const QStringList running = namesIn(out());
  ASSERT_EQ(running.size(), 1) << running.join(' ').toStdString();
  const QString folder = out() + "/" + running.front();
  EXPECT_TRUE(QFileInfo(folder + "/.work").isDir());

  ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
  ASSERT_TRUE(process.waitForFinished(kWaitMs));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  err += process.readAllStandardError().toStdString();
  Outcome outcome{process.exitCode(), process.readAllStandardOutput().toStdString(), err};

  EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
  EXPECT_EQ(outcome.err, events({"configuration_loading", "configuration_ready", "input_ready:1",
                                 "input_ready:2", "rendering:1"}));
  const Json manifest = manifestOf(outcome);
  ASSERT_TRUE(manifest.is_object()) << outcome.out;
  EXPECT_EQ(keysOf(manifest), (std::vector<std::string>{
                                  "schema_version", "job_id", "started_at", "output_directory",
                                  "manifest_path", "status", "videos", "error", "finished_at"}));
  EXPECT_EQ(manifest.value("status", ""), "partial");
  EXPECT_EQ(manifest.value("error", ""), "interrupted");
  EXPECT_EQ(checkJobFolder(manifest, out()), folder);
  const Json videos = manifest.value("videos", Json::array());
  ASSERT_EQ(videos.size(), 1u);
  checkCompletedEntry(videos[0], 0, folder, kHighWidth, kHighHeight);
  checkManifestFile(manifest);
  const QString manifestName =
      QFileInfo(QString::fromStdString(manifest["manifest_path"])).fileName();
  EXPECT_EQ(namesIn(folder), (QStringList{manifestName, "video-001.mp4"}));
}

TEST_F(VantleApiJobTest, VersionAndDoctorThroughTheProgram) {
  // The version needs no configuration: a ".env" in the current folder that cannot load is not
  // read, and nothing goes to standard error.
  writeFile(path("work/.env"), "1BAD=x\n");
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "1.1.1+12\n");
  EXPECT_EQ(version.err, "");
  QFile::remove(path("work/.env"));

  // The ".env" names the key; the process's own variable wins over the file's output folder,
  // which is resolved against the file's folder.
  writeFile(env(), "VT_OUTPUT_DIR=movies\nVT_TOGETHER_API_KEY=k-123\n");
  _extraEnvironment = {{"VT_OUTPUT_DIR", "from-process"}};
  const Outcome fromFile = run({"--doctor", "--env", env()});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, Json({{"version", "1.1.1+12"},
                                {"settings_source", "environment"},
                                {"ai_key_present", true},
                                {"output_directory", path("settings/from-process").toStdString()}})
                                  .dump() +
                              "\n");
  EXPECT_EQ(fromFile.err, events({"configuration_loading", "configuration_ready"}));

  // No ".env", no variable and no desktop store yet: the desktop defaults, no key (no keyring
  // is reachable here), and no store is made by looking.
  _extraEnvironment.clear();
  const Outcome fromDesktop = run({"--doctor"});
  EXPECT_EQ(fromDesktop.exitCode, 0) << fromDesktop.err;
  EXPECT_EQ(fromDesktop.out, Json({{"version", "1.1.1+12"},
                                   {"settings_source", "gui"},
                                   {"ai_key_present", false},
                                   {"output_directory", path("work/output").toStdString()}})
                                     .dump() +
                                 "\n");
  EXPECT_EQ(fromDesktop.err, events({"configuration_loading", "configuration_ready"}));
  EXPECT_EQ(namesIn(path("data")), QStringList());
}

}  // namespace
}  // namespace vantle
