// The files a user names to the built vantle_api when they are no plain files: FIFOs, pipes,
// endless and empty devices, an empty logo, an output folder that stops taking files, and what
// Qt would add to standard error. Each run is started here with posix_spawn, so its peak memory
// can be read back with wait4.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/program_test_support.h"
#include "local/channel/json.h"

namespace vantle {
namespace {

using namespace program_test;
using namespace std::chrono_literals;

// A run that is not over by then has hung: a limit on a stuck child, not a measure of speed.
constexpr auto kHangLimit = 120s;
// How much more than a run that reads nothing a refused endless file may take at its peak.
constexpr long kGrowthKib = 16 * 1024;

struct Measured {
  int exitCode = -1;  // -1: killed after kHangLimit, or no normal exit
  std::string out;
  std::string err;
  long peakKib = -1;
};

std::string failureLine(const std::string& code) {
  return Json{{"status", "failed"}, {"error", code}}.dump() + "\n";
}

std::string events(const std::vector<std::string>& names) {
  std::string lines;
  for (const auto& name : names) lines += Json{{"event", name}}.dump() + "\n";
  return lines;
}

// posix_spawn's file actions, released on every path.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Writes `text` to a pipe's write end in pieces and closes it, from a thread of its own, so the
// reader has to wait for data more than once. A reader that stops early ends the writing.
class SlowWriter {
 public:
  SlowWriter(int fd, std::string text)
      : _thread([fd, text = std::move(text)] {
          for (std::size_t at = 0; at < text.size();) {
            const ssize_t wrote =
                ::write(fd, text.data() + at, std::min<std::size_t>(16 * 1024, text.size() - at));
            if (wrote <= 0) break;
            at += static_cast<std::size_t>(wrote);
            std::this_thread::sleep_for(2ms);
          }
          ::close(fd);
        }) {}
  ~SlowWriter() { _thread.join(); }

 private:
  std::thread _thread;
};

class VantleApiFilesTest : public ProgramTest {
 protected:
  static void SetUpTestSuite() {
    // A reader that stops early must not kill the test with the writer's SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    _clips = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(_clips->isValid());
    makeClip(clip("a.mp4"), "320x240", 1, false);
  }
  static void TearDownTestSuite() { _clips.reset(); }

  // The programs linked into a folder of the test's own with `ffmpeg` replaced: the host runs the
  // ffmpeg beside its executable, so a stand-in has to sit there. Hard links keep each program's
  // own path (and so the folder it looks beside) without copying the library.
  void useProgramsWithFfmpeg(const std::string& standIn) {
    namespace fs = std::filesystem;
    const fs::path folder = path("programs").toStdString();
    fs::create_directories(folder);
    for (const char* name : {"vantle_api", "vantle_api_host", "libvantle_app.so", "vantle-core"}) {
      const fs::path from = fs::path(VANTLE_BIN_DIR) / name;
      std::error_code linked;
      fs::create_hard_link(from, folder / name, linked);
      if (linked) fs::copy_file(from, folder / name);
    }
    for (const char* name : {"fonts", "ffprobe", "yt-dlp"}) {
      fs::create_symlink(fs::path(VANTLE_BIN_DIR) / name, folder / name);
    }
    fs::copy_file(standIn, folder / "ffmpeg");
    _program = (folder / "vantle_api").string();
  }
  static QString clip(const QString& name) { return _clips->filePath(name); }

  // The test's environment without a runtime folder (as under cron or a plain ssh command).
  QProcessEnvironment environment(const Variables& extra = {}) const {
    QProcessEnvironment vars = environmentWith(extra);
    vars.remove("XDG_RUNTIME_DIR");
    return vars;
  }

  // Runs `program` (vantle_api unless given) in the "work" folder with standard input from
  // `input` (-1: /dev/null).
  Measured run(const QStringList& arguments, int input = -1,
               const QProcessEnvironment& vars = QProcessEnvironment(),
               const std::vector<std::string>& before = {}) const {
    std::vector<std::string> words = before;
    words.push_back(_program);
    for (const QString& argument : arguments) words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (const QString& entry : (vars.isEmpty() ? environment() : vars).toStringList()) {
      variables.push_back(entry.toStdString());
    }
    std::vector<char*> envp;
    for (auto& entry : variables) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string outFile = path("run.out").toStdString();
    const std::string errFile = path("run.err").toStdString();
    SpawnActions spawn;
    if (input >= 0) {
      posix_spawn_file_actions_adddup2(&spawn.actions, input, 0);
    } else {
      posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&spawn.actions, 1, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&spawn.actions, 2, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string folder = path("work").toStdString();
    posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());
    pid_t pid = -1;
    Measured result;
    if (::posix_spawn(&pid, argv.front(), &spawn.actions, nullptr, argv.data(), envp.data()) != 0) {
      ADD_FAILURE() << "cannot start " << argv.front();
      return result;
    }
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
        ADD_FAILURE() << "hung: " << arguments.join(' ').toStdString();
        return result;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = readFile(path("run.out"));
    result.err = readFile(path("run.err"));
    result.peakKib = usage.ru_maxrss;
    return result;
  }

  // A job document of the one clip, rendered into the "out" folder of the job folder, named by
  // its absolute path: a job read from /dev/stdin has /dev as its folder.
  std::string oneClipJob() const {
    Json job = Json::parse(jobOf({clip("a.mp4").toStdString()}));
    job["output"]["directory"] = out().toStdString();
    return job.dump();
  }

 private:
  static inline std::unique_ptr<QTemporaryDir> _clips;
  std::string _program = kProgram;
};

// A pipe whose read end becomes the child's standard input; the write end is the caller's.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
  }
};

TEST_F(VantleApiFilesTest, JobComesThroughARedirectOrAPipe) {
  const std::string job = oneClipJob();
  writeFile(jobs() + "/job.json", job);
  // Blanks are JSON white space: a document longer than any pipe holds at once.
  const std::string longJob = job + std::string(600 * 1024, ' ');
  struct Case {
    const char* name;
    QString argument;
    bool throughPipe;
    std::string text;
    std::string code;  // empty: the job runs
  };
  const std::vector<Case> cases = {
      {"redirected file", "/dev/stdin", false, job, ""},
      {"pipe", "/dev/stdin", true, job, ""},
      {"long document through a slow pipe", "/dev/fd/0", true, longJob, ""},
      {"pipe past the limit", "/dev/stdin", true, std::string(1048577, ' '), "request_too_large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measured outcome;
    if (c.throughPipe) {
      Pipe pipe;
      auto writer = std::make_unique<SlowWriter>(pipe.write, c.text);
      outcome = run({c.argument, "--env", env()}, pipe.read);
      // A reader that stopped early leaves the writer waiting until the last read end goes.
      ::close(std::exchange(pipe.read, -1));
    } else {
      const int file = ::open(QFile::encodeName(jobs() + "/job.json").constData(), O_RDONLY);
      outcome = run({c.argument, "--env", env()}, file);
      ::close(file);
    }
    if (!c.code.empty()) {
      EXPECT_EQ(outcome.exitCode, 64);
      EXPECT_EQ(outcome.out, failureLine(c.code));
      continue;
    }
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    const Json manifest = lineOf(outcome.out);
    ASSERT_TRUE(manifest.is_object()) << outcome.out;
    EXPECT_EQ(manifest.value("status", ""), "completed");
    ASSERT_EQ(manifest["videos"].size(), 1u);
    EXPECT_EQ(manifest["videos"][0].value("status", ""), "completed");
  }
}

TEST_F(VantleApiFilesTest, FifoWithoutAWriterIsRefusedAtOnce) {
  const QString fifo = path("work/job-fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  writeFile(jobs() + "/job.json", oneClipJob());
  const std::vector<QStringList> commands = {
      {"job-fifo", "--env", env()},
      {"--doctor", "--env", "job-fifo"},
      {"--submit", jobs() + "/job.json", "--connection", "job-fifo"},
  };
  for (const QStringList& command : commands) {
    SCOPED_TRACE(command.join(' ').toStdString());
    const Measured outcome = run(command);
    EXPECT_EQ(outcome.exitCode, 64);
    EXPECT_EQ(outcome.out, failureLine("file_access_failed"));
  }
}

TEST_F(VantleApiFilesTest, EndlessAndEmptyDevicesAreRefusedWithoutGrowing) {
  writeFile(jobs() + "/job.json", oneClipJob());
  // The same start-up reading nothing at all.
  const Measured baseline = run({"/dev/null", "--env", env()});
  EXPECT_EQ(baseline.exitCode, 64);
  EXPECT_EQ(baseline.out, failureLine("invalid_json"));
  ASSERT_GT(baseline.peakKib, 0);

  struct Case {
    QStringList command;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"/dev/zero", "--env", env()}, failureLine("request_too_large")},
      {{"--doctor", "--env", "/dev/zero"}, failureLine("invalid_env")},
      {{"--submit", jobs() + "/job.json", "--connection", "/dev/zero"},
       failureLine("request_too_large")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.join(' ').toStdString());
    const Measured outcome = run(c.command);
    EXPECT_EQ(outcome.exitCode, 64);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_LT(outcome.peakKib, baseline.peakKib + kGrowthKib);
  }

  // An empty settings file is a valid one: it sets nothing.
  const Measured empty = run({"--doctor", "--env", "/dev/null"});
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(lineOf(empty.out).value("settings_source", ""), "environment");
}

TEST_F(VantleApiFilesTest, EmptyLogoFileIsNoUsableLogo) {
  writeFile(jobs() + "/logo.png", "");
  Json job = Json::parse(oneClipJob());
  job["watermark"] = {{"path", "logo.png"}};
  writeFile(jobs() + "/job.json", job.dump());
  const Measured outcome = run({"../jobs/job.json", "--env", env()});
  EXPECT_EQ(outcome.exitCode, 2);
  const Json manifest = lineOf(outcome.out);
  EXPECT_EQ(manifest.value("status", ""), "failed");
  EXPECT_EQ(manifest.value("error", ""), "unsupported_mark");
}

TEST_F(VantleApiFilesTest, MoviesMadeBeforeTheFolderTurnedReadOnlyAreStillNamed) {
  // ffmpeg that takes the job folder's write permission away before the second movie.
  useProgramsWithFfmpeg(VANTLE_SOURCE_DIR "/tests/fixtures/bin/ffmpeg-locking");
  const QProcessEnvironment vars = environment();
  writeFile(jobs() + "/job.json",
            jobOf({clip("a.mp4").toStdString(), clip("a.mp4").toStdString()}));
  // Without the right to write past file modes, as any user but root.
  const std::vector<std::string> asUser =
      ::geteuid() == 0 ? std::vector<std::string>{"/usr/bin/setpriv", "--bounding-set",
                                                  "-dac_override,-dac_read_search", "--"}
                       : std::vector<std::string>{};
  const Measured outcome = run({"../jobs/job.json", "--env", env()}, -1, vars, asUser);

  EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
  const Json manifest = lineOf(outcome.out);
  ASSERT_TRUE(manifest.is_object()) << outcome.out;
  const std::string folder = manifest.value("output_directory", "");
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(manifest.value("status", ""), "partial");
  EXPECT_EQ(manifest.value("error", ""), "file_access_failed");
  ASSERT_EQ(manifest["videos"].size(), 2u);
  const Json& first = manifest["videos"][0];
  EXPECT_EQ(first.value("status", ""), "completed");
  EXPECT_EQ(first.value("path", ""), folder + "/video-001.mp4");
  EXPECT_TRUE(QFile::exists(QString::fromStdString(first.value("path", ""))));
  EXPECT_EQ(manifest["videos"][1].value("status", ""), "failed");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(manifest.value("manifest_path", ""))));
}

TEST_F(VantleApiFilesTest, StandardErrorCarriesOnlyEventsWithoutARuntimeFolder) {
  const Measured version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.err, "");
  const Measured doctor = run({"--doctor", "--env", env()});
  EXPECT_EQ(doctor.exitCode, 0);
  EXPECT_EQ(doctor.err, events({"configuration_loading", "configuration_ready"}));
}

}  // namespace
}  // namespace vantle
