// A terminal run killed outright (SIGKILL: no handler, no clean-up of its own) while it renders:
// its ffmpeg must not keep running, and the next run clears what it left in the private
// temporary folder, without touching the folders of a run that is still alive.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/program_test_support.h"

namespace vantle {
namespace {

using namespace program_test;
using namespace std::chrono_literals;

// The fields of /proc/<pid>/stat after the command name: state first, then the parent.
struct ProcessFacts {
  char state = '?';
  pid_t parent = 0;
};

std::optional<ProcessFacts> factsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  ProcessFacts facts;
  if (!(fields >> facts.state >> facts.parent)) return std::nullopt;
  return facts;
}

// Gone: no process, or only a zombie left for whoever adopted it (nothing may reap orphans here).
bool processGone(pid_t pid) {
  const auto facts = factsOf(pid);
  return !facts || facts->state == 'Z';
}

bool goneWithin(pid_t pid, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!processGone(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string commandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The ffmpeg child of `parent` that writes the first movie of a job, once there is one.
std::optional<pid_t> movieWriterOf(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto facts = factsOf(pid);
    if (!facts || facts->parent != parent || facts->state == 'Z') continue;
    if (commandLineOf(pid).find("video-001.mp4.writing") != std::string::npos) return pid;
  }
  return std::nullopt;
}

QStringList namesIn(const QString& folder) {
  QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

// A job run that has reached its render: the program and its ffmpeg.
struct RenderingRun {
  std::unique_ptr<QProcess> process;
  pid_t writer = 0;
};

class VantleApiKillTest : public ProgramTest {
 protected:
  static void SetUpTestSuite() {
    _clips = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(_clips->isValid());
    // Long enough that its render is still under way whatever the test does meanwhile.
    makeClip(_clips->filePath("long.mp4"), "640x360", 120, false);
  }
  static void TearDownTestSuite() { _clips.reset(); }

  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(path("runtime")));
    ASSERT_TRUE(QFile::setPermissions(
        path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    writeFile(jobs() + "/job.json", jobOf({_clips->filePath("long.mp4").toStdString()}, "high"));
  }

  void TearDown() override {
    // A child left running by a failed check must not outlive the test.
    for (pid_t writer : _writers) {
      if (!processGone(writer)) ::kill(writer, SIGKILL);
    }
  }

  // The private temporary folder of every run of this test.
  QString privateFolder() const { return path("runtime/vantle"); }

  void start(QProcess& process, const QStringList& arguments) const {
    process.setProcessEnvironment(environmentWith({{"XDG_RUNTIME_DIR", path("runtime")}}));
    process.setWorkingDirectory(path("work"));
    process.start(kProgram, arguments);
  }

  // Starts the job and waits until its ffmpeg writes the movie; no writer when it never did.
  RenderingRun startRendering() {
    RenderingRun run{std::make_unique<QProcess>(), 0};
    start(*run.process, {jobs() + "/job.json", "--env", env()});
    if (!run.process->waitForStarted(kWaitMs)) return run;
    const auto pid = static_cast<pid_t>(run.process->processId());
    const QDeadlineTimer limit(kWaitMs);
    while (run.process->state() == QProcess::Running && !limit.hasExpired()) {
      if (const auto writer = movieWriterOf(pid)) {
        run.writer = *writer;
        _writers.push_back(run.writer);
        break;
      }
      run.process->waitForFinished(20);
    }
    return run;
  }

  void killOutright(RenderingRun& run) {
    ASSERT_EQ(::kill(static_cast<pid_t>(run.process->processId()), SIGKILL), 0);
    ASSERT_TRUE(run.process->waitForFinished(kWaitMs));
    EXPECT_EQ(run.process->exitStatus(), QProcess::CrashExit);
  }

  // Runs through start-up only.
  void runDoctor() const {
    QProcess process;
    start(process, {"--doctor", "--env", env()});
    const Outcome outcome = finish(process);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  }

 private:
  std::vector<pid_t> _writers;
  static std::unique_ptr<QTemporaryDir> _clips;
};

std::unique_ptr<QTemporaryDir> VantleApiKillTest::_clips;

bool anyStartsWith(const QStringList& names, const QString& prefix) {
  for (const QString& name : names) {
    if (name.startsWith(prefix)) return true;
  }
  return false;
}

QStringList minus(const QStringList& all, const QStringList& taken) {
  QStringList rest;
  for (const QString& name : all) {
    if (!taken.contains(name)) rest << name;
  }
  return rest;
}

TEST_F(VantleApiKillTest, AKilledRunTakesItsFfmpegAlongAndTheNextRunClearsItsFolders) {
  RenderingRun first = startRendering();
  ASSERT_NE(first.writer, 0) << "the first run never started its movie";
  const QStringList firstNames = namesIn(privateFolder());
  ASSERT_TRUE(anyStartsWith(firstNames, "vantle-render-")) << firstNames.join(' ').toStdString();

  RenderingRun second = startRendering();
  ASSERT_NE(second.writer, 0) << "the second run never started its movie";
  const QStringList secondNames = minus(namesIn(privateFolder()), firstNames);
  ASSERT_TRUE(anyStartsWith(secondNames, "vantle-render-")) << secondNames.join(' ').toStdString();

  killOutright(first);
  EXPECT_TRUE(goneWithin(first.writer, 1s)) << "ffmpeg kept running after its run was killed";
  EXPECT_FALSE(processGone(second.writer)) << "a live run's ffmpeg went with the killed run";

  // Whatever passes through start-up clears the killed run's folders, not the live run's.
  runDoctor();
  const QStringList afterFirst = namesIn(privateFolder());
  for (const QString& name : firstNames) {
    EXPECT_FALSE(afterFirst.contains(name)) << "left by the killed run: " << name.toStdString();
  }
  for (const QString& name : secondNames) {
    EXPECT_TRUE(afterFirst.contains(name)) << "of the live run: " << name.toStdString();
  }

  killOutright(second);
  EXPECT_TRUE(goneWithin(second.writer, 1s)) << "ffmpeg kept running after its run was killed";
  runDoctor();
  const QStringList afterSecond = namesIn(privateFolder());
  for (const QString& name : secondNames) {
    EXPECT_FALSE(afterSecond.contains(name)) << "left by the killed run: " << name.toStdString();
  }

  // In the job folders the half-made movies stay as they were left, never under a final name.
  for (const QString& folder : namesIn(out())) {
    const QStringList names = namesIn(out() + "/" + folder);
    EXPECT_FALSE(names.contains("video-001.mp4")) << names.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace vantle
