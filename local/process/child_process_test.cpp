/*
 * Runs real programs, mostly small shell scripts, through both the blocking and the event-loop
 * entry point and compares each ProcessResult with what the program did. Parameterised tests take
 * the entry point from their Mode and expect the same result from either one. Where a result alone
 * cannot prove the behaviour, the tests also measure elapsed time or look up process ids in /proc,
 * so they need Linux. Scripts print their own process ids, which the tests read back from the
 * captured output. Event-loop freedom, overlapping runs and the death of the starting process have
 * tests outside the parameterised suite.
 */
#include "local/process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "local/channel/run_to_end.h"
#include "local/process/private_temp.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Mode { sync, async };

// The children here are small shell scripts: the tests need programs that misbehave on purpose
// (ignore SIGTERM, start grandchildren, flood a stream).
ProcessRequest script(const std::string& text) {
  // The text travels as the single argument after -c, so only /bin/sh interprets it; the runner
  // itself still gets a plain argument list.
  ProcessRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", text};
  return request;
}

ProcessResult run(Mode mode, const ProcessRequest& request) {
  if (mode == Mode::sync) return runProcessSync(request);
  return runToEnd(runProcess(request));
}

// A final newline adds no empty entry: "7\n8\n" gives two lines. Empty text gives an empty vector,
// so callers check the size before they index.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Gone means no process, or only the zombie left for whoever adopted it (the test may run where
// nothing reaps orphans).
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string all;
  std::getline(stat, all);
  // The state letter follows the command name, which is in parentheses and may itself contain
  // spaces or ')', hence the search from the end. In "42 (sh) Z 1" the last ')' is at index 6, so
  // index 8 holds the Z of a zombie.
  const auto close = all.rfind(')');
  return close != std::string::npos && all.compare(close + 2, 1, "Z") == 0;
}

bool goneWithin(pid_t pid, std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  // The process is checked before the clock, so one that is already gone counts even when the wait
  // has run out.
  while (!processGone(pid)) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class ChildProcessTest : public ::testing::TestWithParam<Mode> {};

INSTANTIATE_TEST_SUITE_P(BothDrivers, ChildProcessTest, ::testing::Values(Mode::sync, Mode::async),
                         [](const auto& info) {
                           return std::string(info.param == Mode::sync ? "Sync" : "Async");
                         });

TEST_P(ChildProcessTest, CapturesBothStreamsAndTheExitStatus) {
  const ProcessResult result = run(GetParam(), script("printf out; printf err >&2; exit 3"));
  EXPECT_EQ(result.end, ProcessEnd::exited);
  EXPECT_TRUE(result.exitedNormally());
  EXPECT_FALSE(result.succeeded());
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.standardOutput, "out");
  EXPECT_EQ(result.standardError, "err");
}

TEST_P(ChildProcessTest, ArgumentsReachTheProgramUntouched) {
  ProcessRequest request;
  request.program = "printf";  // found on the search path
  // printf reuses its format for each remaining argument, so four arguments give four pieces
  // ending in '|'. A shell on the way would have expanded $HOME and * and stripped the quotes.
  request.arguments = {"%s|", "a b", "$HOME", "*", "'quoted'"};
  const ProcessResult result = run(GetParam(), request);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.standardOutput, "a b|$HOME|*|'quoted'|");
}

TEST_P(ChildProcessTest, FailingToStartIsAResult) {
  ProcessRequest missing;
  missing.program = "/nonexistent/program";
  // Here the program exists and only the folder is missing; the run must still end as
  // failedToStart, with the same system message.
  ProcessRequest badFolder = script("true");
  badFolder.workingFolder = "/nonexistent/folder";
  for (const auto& request : {missing, badFolder}) {
    const ProcessResult result = run(GetParam(), request);
    EXPECT_TRUE(result.failedToStart());
    EXPECT_EQ(result.failure, "No such file or directory");
    EXPECT_EQ(describeEnd(request, result), "failed to start: No such file or directory");
  }
}

TEST_P(ChildProcessTest, ASignalThatEndsTheChildIsReported) {
  const ProcessResult result = run(GetParam(), script("kill -USR1 $$; sleep 5"));
  EXPECT_EQ(result.end, ProcessEnd::signalled);
  EXPECT_EQ(result.signal, SIGUSR1);
}

TEST_P(ChildProcessTest, ChildThatIgnoresSigtermIsKilledTwoSecondsAfterItsLimit) {
  // An ignored signal stays ignored across exec, so the inner sleeps survive SIGTERM as well and
  // the loop goes on until SIGKILL.
  ProcessRequest request = script("trap '' TERM; echo $$; while :; do sleep 0.05; done");
  request.timeLimit = 300ms;
  const auto start = Clock::now();
  const ProcessResult result = run(GetParam(), request);
  const double elapsed = secondsSince(start);
  EXPECT_TRUE(result.timedOut());
  EXPECT_EQ(result.exitStatus, -1);
  // The limit of 0.3 s plus the 2 s of grace makes 2.3 s; an earlier end would mean SIGKILL came
  // too soon.
  EXPECT_GE(elapsed, 2.25);
  EXPECT_LT(elapsed, 3.0);
  ASSERT_FALSE(lines(result.standardOutput).empty());
  // Checked once without polling: the shell is the runner's direct child, so it must be reaped
  // before the result is returned.
  EXPECT_TRUE(processGone(std::stoi(lines(result.standardOutput)[0])));
  EXPECT_EQ(describeEnd(request, result), "timed out after 300 ms");
}

TEST_P(ChildProcessTest, ChildThatHonoursSigtermEndsAtItsLimit) {
  ProcessRequest request = script("printf partial; sleep 10");
  request.timeLimit = 300ms;
  const auto start = Clock::now();
  const ProcessResult result = run(GetParam(), request);
  EXPECT_TRUE(result.timedOut());
  // Well under 2.3 s, so the grace period was not waited out after the child obeyed SIGTERM.
  EXPECT_LT(secondsSince(start), 1.5);
  EXPECT_EQ(result.standardOutput, "partial");
}

// The script prints three lines: the pid of each background process, then the shell's own pid and
// its group, which is the fifth field of its stat line.
TEST_P(ChildProcessTest, TheWholeProcessGroupIsSignalled) {
  // One grandchild honours SIGTERM, the other ignores it; the shell itself leaves them running
  // when it goes, so only signals to the group can end them.
  ProcessRequest request = script(
      "sleep 30 & echo $!; (trap '' TERM; exec sleep 30) & echo $!;"
      " read -r a b c d pgrp rest < /proc/$$/stat; echo $$ $pgrp; wait");
  request.timeLimit = 300ms;
  const auto start = Clock::now();
  const ProcessResult result = run(GetParam(), request);
  EXPECT_TRUE(result.timedOut());
  EXPECT_LT(secondsSince(start), 2.5);
  const auto out = lines(result.standardOutput);
  ASSERT_EQ(out.size(), 3u) << result.standardOutput;
  // Polled, because the grandchildren are not the runner's own children: it can signal them
  // through the group but not reap them.
  EXPECT_TRUE(goneWithin(std::stoi(out[0]), 1s));
  EXPECT_TRUE(goneWithin(std::stoi(out[1]), 1s));
  std::istringstream leader(out[2]);
  pid_t pid = 0;
  pid_t group = 0;
  leader >> pid >> group;
  EXPECT_EQ(pid, group) << "the child leads its own process group";
}

struct CapCase {
  const char* name;
  std::string text;
  std::optional<std::size_t> outputCap;
  std::optional<std::size_t> errorCap;
  ProcessEnd end;
  ProcessStream overCap;
  std::size_t outputKept;
  std::size_t errorKept;
};

TEST_P(ChildProcessTest, OutputOverItsCapEndsTheRun) {
  // The floods never end by themselves, so only the cap can stop them, and exactly the cap's worth
  // of bytes is kept. 70000 bytes under a cap of 70000 is not over it, nor is a silent stream
  // under a cap of 0. The 70000 and 300000 byte cases exceed a default 64 KiB pipe, so they finish
  // only if the stream is read while the child runs.
  const CapCase cases[] = {
      {"output flood", "yes", 1000, std::nullopt, ProcessEnd::outputTooLarge, ProcessStream::output,
       1000, 0},
      {"error flood, output capped apart", "printf abc; yes >&2", 1000, 5000,
       ProcessEnd::outputTooLarge, ProcessStream::error, 3, 5000},
      {"exactly the cap", "head -c 70000 /dev/zero", 70000, 0, ProcessEnd::exited,
       ProcessStream::none, 70000, 0},
      {"no cap keeps everything", "head -c 300000 /dev/zero", std::nullopt, std::nullopt,
       ProcessEnd::exited, ProcessStream::none, 300000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessRequest request = script(c.text);
    request.outputCap = c.outputCap;
    request.errorCap = c.errorCap;
    // Turns a cap that goes unnoticed into a timedOut result instead of a test that hangs.
    request.timeLimit = 5s;
    const auto start = Clock::now();
    const ProcessResult result = run(GetParam(), request);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.overCap, c.overCap);
    EXPECT_EQ(result.standardOutput.size(), c.outputKept);
    EXPECT_EQ(result.standardError.size(), c.errorKept);
    EXPECT_LT(secondsSince(start), 2.0);
  }
}

TEST_P(ChildProcessTest, SecretsAndRemovedVariablesAreNotInherited) {
  for (const auto& name : secretEnvironmentVariables()) ::setenv(name.c_str(), "secret", 1);
  ::setenv("PYTHONPATH", "/somewhere", 1);
  ::setenv("VANTLE_TEST_KEPT", "kept", 1);
  ProcessRequest request;
  request.program = "env";
  request.removeEnvironment = {"PYTHONPATH", "PYTHONHOME"};
  const ProcessResult result = run(GetParam(), request);
  // Unset before the first ASSERT, which returns from the test on failure and would leave the
  // variables set for later tests.
  for (const auto& name : secretEnvironmentVariables()) ::unsetenv(name.c_str());
  ::unsetenv("PYTHONPATH");
  ::unsetenv("VANTLE_TEST_KEPT");
  ASSERT_TRUE(result.succeeded());
  // The added newline lets the first variable match "\nNAME=" too. Anchoring at the line start
  // also keeps TOGETHER_API_KEY from matching inside VT_TOGETHER_API_KEY.
  const std::string env = "\n" + result.standardOutput;
  for (const auto& name : secretEnvironmentVariables()) {
    EXPECT_EQ(env.find("\n" + name + "="), std::string::npos) << name;
  }
  EXPECT_EQ(env.find("\nPYTHONPATH="), std::string::npos);
  EXPECT_NE(env.find("\nVANTLE_TEST_KEPT=kept\n"), std::string::npos);
}

TEST_P(ChildProcessTest, StandardInputIsDevNull) {
  // cat ends at once because /dev/null reports end of file; an inherited terminal or open pipe
  // could keep it waiting.
  const ProcessResult result = run(GetParam(), script("readlink /proc/self/fd/0; cat; echo end"));
  ASSERT_TRUE(result.succeeded());
  EXPECT_EQ(result.standardOutput, "/dev/null\nend\n");
}

TEST_P(ChildProcessTest, RunsInTheWorkingFolder) {
  PrivateTempDir folder("vantle-process-test-");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the shell reads it.
  std::ofstream(folder.path() / "tool.sh") << "printf 'relative tool in '; pwd";
  ProcessRequest request;
  request.program = "/bin/sh";
  request.arguments = {"tool.sh"};
  request.workingFolder = folder.path().string();
  const ProcessResult result = run(GetParam(), request);
  ASSERT_TRUE(result.succeeded()) << result.standardError;
  EXPECT_EQ(result.standardOutput,
            "relative tool in " + std::filesystem::canonical(folder.path()).string() + "\n");
}

TEST(ChildProcessAsyncTest, TheEventLoopStaysFreeWhileAChildRuns) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(20);
  ProcessRequest request = script("sleep 0.3; echo done");
  const ProcessResult result = runToEnd(runProcess(request));
  EXPECT_TRUE(result.succeeded());
  // A 20 ms timer could fire about 15 times in 0.3 s; five leaves room for a slow machine, while a
  // blocked loop could not reach it.
  EXPECT_GE(ticks, 5);
}

TEST(ChildProcessAsyncTest, RunsCanOverlap) {
  auto both = []() -> QCoro::Task<std::pair<ProcessResult, ProcessResult>> {
    // A QCoro task starts when it is called, not when it is awaited, so both children are running
    // before the first co_await.
    auto first = runProcess(script("sleep 0.3; echo one"));
    auto second = runProcess(script("sleep 0.3; echo two"));
    ProcessResult a = co_await std::move(first);
    ProcessResult b = co_await std::move(second);
    co_return std::pair{std::move(a), std::move(b)};
  };
  const auto start = Clock::now();
  const auto [a, b] = runToEnd(both());
  // One after the other, the two sleeps would take at least 0.6 s.
  EXPECT_LT(secondsSince(start), 0.55);
  EXPECT_EQ(a.standardOutput, "one\n");
  EXPECT_EQ(b.standardOutput, "two\n");
}

// The processes whose parent is `parent`, from their /proc stat lines.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may vanish between the listing and the read; it is skipped.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // What remains after the name starts with state and parent: "42 (sh) S 7" leaves "S 7".
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) found.push_back(std::stoi(name));
  }
  return found;
}

// A process killed while it waits for a child takes the child with it: nothing is left to read
// the child's output or stop it.
TEST(ChildProcessDeathTest, AChildDiesWithTheProcessThatStartedIt) {
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    // exec puts sleep in the shell's place, so the starter has exactly one child and no
    // grandchild.
    runProcessSync(script("exec sleep 30"));
    ::_exit(0);
  }
  std::vector<pid_t> children;
  // Polls for up to about 10 s, since the starter needs time to launch its child.
  for (int tries = 0; tries < 1000 && children.empty(); ++tries) {
    std::this_thread::sleep_for(10ms);
    children = childrenOf(starter);
  }
  ASSERT_EQ(children.size(), 1u);
  // SIGKILL cannot be caught, so the starter gets no chance to stop the child itself.
  ASSERT_EQ(::kill(starter, SIGKILL), 0);
  ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
  EXPECT_TRUE(goneWithin(children.front(), 1s));
  // Reached even when the expectation above fails, so a surviving sleep does not outlast the test.
  if (!processGone(children.front())) ::kill(children.front(), SIGKILL);
}

}  // namespace
}  // namespace vantle
