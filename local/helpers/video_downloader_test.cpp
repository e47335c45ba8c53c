/*
 * Exercises the probe, the fetch and the bounded runner, mostly with a scripted program in a
 * temporary folder. A test sets its reply or mode first, runs the real code to the end, then reads
 * what the program noted down, such as its arguments, folder and process id. Lending and FakeLease
 * count what was borrowed and closed, with a folder on disk that shows whether the lease is gone.
 * Tests that give up on a child or a runner wait before they end, so that nothing still runs when
 * their objects and folders are destroyed.
 */
#include "local/helpers/video_downloader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoro/QCoroTimer>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/channel/run_to_end.h"
#include "local/process/private_temp.h"
#include "local/helpers/ytdlp_stand_in_test.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using testing::readText;
using testing::writeText;

// A line break at the very end adds no empty line, so the result can be compared directly with a
// list of arguments.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Kept apart from the code under test, so the expected text does not come from the function being
// checked. "clip%1" becomes "clip%%1".
std::string doubledPercent(const std::string& text) {
  std::string doubled;
  for (char c : text) doubled += c == '%' ? std::string("%%") : std::string(1, c);
  return doubled;
}

// Signal 0 delivers nothing and only asks whether the process exists. ESRCH is the one error that
// means it does not, and a child that ended but was not yet waited for still counts as present.
bool processGone(const fs::path& pidFile) {
  const pid_t pid = std::stoi(readText(pidFile));
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

using StandIn = testing::YtDlpStandIn;

// A lease like the session's: a private folder with a cookie file, gone once closed.
class FakeLease : public DownloaderLease {
 public:
  // The folder and cookie file really exist, so the program can read the cookies and a test can
  // see them disappear. The counter is held by reference and must outlive the lease.
  explicit FakeLease(int& closes) : _closes(closes), _folder(makePrivateTempDir("vantle-lease-")) {
    writeText(_folder / "session.cookies", "# Netscape HTTP Cookie File\n");
  }
  std::vector<std::string> arguments() const override {
    return {"--cookies", (_folder / "session.cookies").string(), "--user-agent", "Agent/1"};
  }
  // Each call raises the counter, even when the folder is already gone, so a lease closed twice
  // would show up in the count.
  void close() override {
    fs::remove_all(_folder);
    ++_closes;
  }
  const fs::path& folder() const { return _folder; }

 private:
  int& _closes;
  fs::path _folder;
};

// `folder` is that of the latest lease and stays set after the lease is destroyed, which lets a
// test check that nothing is left there.
struct Lending {
  int asked = 0;
  int closes = 0;
  fs::path folder;

  // The lender points back to this object, so a Lending must stay where it is for as long as
  // options made from it are in use.
  CookieLender lender() {
    return [this](std::string) -> QCoro::Task<std::unique_ptr<DownloaderLease>> {
      ++asked;
      auto lease = std::make_unique<FakeLease>(closes);
      folder = lease->folder();
      co_return lease;
    };
  }
};

// This link is also the title expected for a video whose own title is blank.
ProbeReport probe(const StandIn& standIn, std::chrono::milliseconds limit = 10s) {
  return runToEnd(ytdlpProbe("https://example.test/v", limit, standIn.options()));
}

// Both checks are passed in, so no file needs to exist under "/opt/x". A program that fails the
// trust check still has its path in the answer.
TEST(BundledYtDlp, StatusFollowsExistenceAndTrust) {
  auto yes = [](const std::string&) { return true; };
  auto no = [](const std::string&) { return false; };
  const BundledHelper missing = bundledYtDlp("/opt/x", no, yes);
  EXPECT_EQ(missing.status, "missing");
  EXPECT_FALSE(missing.path);
  const BundledHelper unsigned_ = bundledYtDlp("/opt/x", yes, no);
  EXPECT_EQ(unsigned_.status, "unsigned");
  EXPECT_EQ(unsigned_.path, "/opt/x/yt-dlp");
  EXPECT_EQ(bundledYtDlp("/opt/x", yes, yes).status, "ready");
}

// The runner counts the --help run as well, so zero runs proves that the program was not even
// asked for its options.
TEST(YtdlpProbe, AnUnusableProgramRunsNothingAndBorrowsNothing) {
  PrivateTempDir empty("vantle-ytdlp-test-");
  int runs = 0;
  Lending lending;
  DownloaderOptions options;
  options.directory = empty.path().string();
  options.trusted = [](const std::string&) { return true; };
  options.cookies = lending.lender();
  options.run = [&runs](std::string, std::vector<std::string>,
                        std::chrono::milliseconds) -> QCoro::Task<HelperRun> {
    ++runs;
    co_return HelperRun{};
  };
  EXPECT_EQ(runToEnd(ytdlpProbe("https://youtu.be/x", 5s, options)).code, "helper_missing");

  // An empty file is enough to move from missing to untrusted: existence is all that is looked at
  // before the trust check.
  writeText(empty.path() / "yt-dlp", "");
  options.trusted = [](const std::string&) { return false; };
  EXPECT_EQ(runToEnd(ytdlpProbe("https://youtu.be/x", 5s, options)).code, "helper_untrusted");
  EXPECT_EQ(
      runToEnd(ytdlpFetch("https://youtu.be/x", (empty.path() / "out").string(), 5s, options)),
      std::nullopt);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(lending.asked, 0);
}

TEST(YtdlpProbe, ReadsTheReportFromTheProgramsJson) {
  // These fill 179 of the 180 units, so a character that needs two units would end at 181.
  const std::string a179(179, 'a');
  struct Case {
    std::string json;
    bool ok;
    std::string code, title, ext;
    std::int64_t size;
  };
  // The first case covers three steps at once: the extension is lowered, the title trimmed, and a
  // null size gives way to the estimate, 1234.6 rounded to 1235. In the second the exact 42 wins
  // over the estimate 99, and in the third a size that is no number becomes 0.
  const std::vector<Case> cases = {
      {R"({"ext":"MP4","title":"  A clip \n","filesize":null,"filesize_approx":1234.6})", true, "",
       "A clip", "mp4", 1235},
      {R"({"ext":"webm","title":"t","filesize":42,"filesize_approx":99})", true, "", "t", "webm",
       42},
      {R"({"ext":"mkv","title":"t","filesize":"big"})", true, "", "t", "mkv", 0},
      {R"({"ext":"mov","title":"   "})", true, "", "https://example.test/v", "mov", 0},
      {R"({"ext":"mp4","title":")" + std::string(200, 'b') + R"("})", true, "",
       std::string(180, 'b'), "mp4", 0},
      // The 180th unit is the first half of a surrogate pair: the pair goes whole.
      {R"({"ext":"mp4","title":")" + a179 + "\xF0\x9F\x98\x80" + R"(z"})", true, "", a179, "mp4",
       0},
      {R"({"ext":"M4A","title":"t"})", false, "not_a_video", "", "", 0},
      {R"({"title":"t"})", false, "not_a_video", "", "", 0},
      {R"(["ext","mp4"])", false, "unreachable", "", "", 0},
      {"not json", false, "unreachable", "", "", 0},
  };
  StandIn standIn;
  for (const Case& c : cases) {
    standIn.reply(c.json);
    const ProbeReport report = probe(standIn);
    EXPECT_EQ(report.ok, c.ok) << c.json;
    EXPECT_EQ(report.code, c.code) << c.json;
    EXPECT_EQ(report.title, c.title) << c.json;
    EXPECT_EQ(report.ext, c.ext) << c.json;
    EXPECT_EQ(report.size, c.size) << c.json;
  }
}

// The mixed capitals show that the case of the text does not matter. "--cookies-from-browser"
// counts through the word inside the option, and an error that matches no phrase, or is empty,
// falls to "unreachable".
TEST(YtdlpProbe, TellsTheReasonFromTheErrorText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ERROR: [youtube] x: Sign in to confirm your age", "private_or_login"},
      {"ERROR: Private video. LOGIN REQUIRED", "private_or_login"},
      {"ERROR: Use --cookies-from-browser", "private_or_login"},
      {"ERROR: Unsupported URL: https://example.test/v", "not_a_video"},
      {"ERROR: No video formats found!", "not_a_video"},
      {"ERROR: HTTP Error 404: Not Found", "unreachable"},
      {"", "unreachable"},
  };
  StandIn standIn;
  for (const auto& [error, code] : cases) {
    // The output is a valid report on purpose: with exit status 1 it must not be read.
    standIn.reply(R"({"ext":"mp4"})", error, 1);
    const ProbeReport report = probe(standIn);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.code, code) << error;
  }
}

TEST(YtdlpProbe, PassesTheDescribedArgumentsInTheProgramsOwnFolder) {
  StandIn standIn;
  standIn.reply(R"({"ext":"mp4"})");
  // Empty files will do, since the two neighbours are only looked up, checked and named in the
  // arguments.
  writeText(standIn.file("ffmpeg"), "");
  writeText(standIn.file("deno"), "");
  ::setenv("PYTHONPATH", "/planted", 1);
  Lending lending;
  DownloaderOptions options = standIn.options();
  options.cookies = lending.lender();
  ASSERT_TRUE(runToEnd(ytdlpProbe("https://example.test/v", 10s, options)).ok);
  ::unsetenv("PYTHONPATH");

  // The whole list in its order: the arguments common to probe and fetch, then the lease's, then
  // those of the probe with the link last.
  const std::vector<std::string> expected = {
      "--ignore-config",
      "--no-plugin-dirs",
      "--playlist-items",
      "1",
      "--format",
      "bv*[height<=1080][ext=mp4][vcodec^=avc1]+ba[ext=m4a]/b[ext=mp4]/bv[ext=mp4]/b",
      "--merge-output-format",
      "mp4",
      "--hls-prefer-native",
      "--retries",
      "1",
      "--ffmpeg-location",
      standIn.folder(),
      "--js-runtimes",
      "deno:" + standIn.folder() + "/deno",
      "--cookies",
      (lending.folder / "session.cookies").string(),
      "--user-agent",
      "Agent/1",
      "--simulate",
      "--dump-single-json",
      "--no-playlist",
      "--no-warnings",
      "--socket-timeout",
      "10",
      "https://example.test/v"};
  EXPECT_EQ(linesOf(standIn.read("last-arguments")), expected);
  // The program could read the cookies during its run, although the checks below find their folder
  // gone afterwards.
  EXPECT_EQ(standIn.read("last-cookies"), "# Netscape HTTP Cookie File\n");
  EXPECT_EQ(standIn.read("last-folder"), standIn.folder() + "\n");
  EXPECT_EQ(standIn.read("last-environment").find("PYTHONPATH"), std::string::npos);
  EXPECT_EQ(lending.closes, 1);
  EXPECT_FALSE(fs::exists(lending.folder));

  // The help is read once per program path.
  ASSERT_TRUE(runToEnd(ytdlpProbe("https://example.test/v", 10s, options)).ok);
  EXPECT_EQ(linesOf(standIn.read("help-runs")).size(), 1u);

  // Without a lender (or with the session turned off) no cookies go along.
  options.useYouTubeSession = false;
  ASSERT_TRUE(runToEnd(ytdlpProbe("https://example.test/v", 10s, options)).ok);
  // Two from the probes before; the one with the session turned off did not ask.
  EXPECT_EQ(lending.asked, 2);
  EXPECT_EQ(standIn.read("last-arguments").find("--cookies"), std::string::npos);
}

TEST(YtdlpProbe, LeavesOutWhatAnOlderProgramOrAnUntrustedNeighbourCannotTake) {
  StandIn standIn;
  standIn.reply(R"({"ext":"mp4"})");
  standIn.write("old-options", "");
  writeText(standIn.file("ffmpeg"), "");
  writeText(standIn.file("deno"), "");
  DownloaderOptions options = standIn.options();
  const std::string yt = standIn.program();
  // Only yt-dlp itself passes. ffmpeg is therefore left out for want of trust alone, while deno
  // fails on that and on the missing option.
  options.trusted = [yt](const std::string& path) { return path == yt; };
  ASSERT_TRUE(runToEnd(ytdlpProbe("https://example.test/v", 10s, options)).ok);
  const std::string arguments = standIn.read("last-arguments");
  for (const char* absent : {"--no-plugin-dirs", "--js-runtimes", "--ffmpeg-location"}) {
    EXPECT_EQ(arguments.find(absent), std::string::npos) << absent;
  }
  // The two options stand on neighbouring lines, so nothing was put between them where
  // --no-plugin-dirs would go.
  EXPECT_NE(arguments.find("--ignore-config\n--playlist-items\n"), std::string::npos);
}

// One lender serves four ways out of a run: a failed exit, the time limit, an exception and a
// program that does not start. The folder is checked after each, as the next run replaces its
// path.
TEST(YtdlpProbe, ClosesTheLeaseOnEveryPath) {
  StandIn standIn;
  Lending lending;
  DownloaderOptions options = standIn.options();
  options.cookies = lending.lender();
  auto run = [&](std::chrono::milliseconds limit) {
    return runToEnd(ytdlpProbe("https://example.test/v", limit, options));
  };

  standIn.reply("", "ERROR: sign in", 1);
  EXPECT_EQ(run(10s).code, "private_or_login");
  EXPECT_FALSE(fs::exists(lending.folder));

  standIn.write("mode", "ignore-term");
  EXPECT_EQ(run(300ms).code, "unreachable");
  EXPECT_FALSE(fs::exists(lending.folder));

  standIn.write("mode", "flood");
  // The exception skips the explicit close, so here it is the guard's destructor that gives the
  // lease back.
  EXPECT_THROW(run(10s), HelperOutputTooLarge);
  EXPECT_FALSE(fs::exists(lending.folder));

  // A program that cannot be started reads as unreachable.
  ::chmod(standIn.program().c_str(), 0644);
  EXPECT_EQ(run(10s).code, "unreachable");
  EXPECT_FALSE(fs::exists(lending.folder));
  // Equal counts mean that no lease was left open and none was closed twice.
  EXPECT_EQ(lending.closes, lending.asked);
  EXPECT_EQ(lending.asked, 4);

  // Let the stand-in left behind at its time limit be stopped before its folder goes.
  runToEnd(QCoro::sleepFor(2500ms));
}

TEST(YtdlpProbe, AHostErrorWhileBorrowingMeansPrivateOrLogin) {
  StandIn standIn;
  standIn.reply(R"({"ext":"mp4"})");
  DownloaderOptions options = standIn.options();
  options.cookies = [](std::string) -> QCoro::Task<std::unique_ptr<DownloaderLease>> {
    throw HostError("youtube_browser_closed");
    // Not reached, but its co_return makes the lambda a coroutine, so the error arrives when the
    // task is awaited, as it would from a real lender.
    co_return std::unique_ptr<DownloaderLease>();
  };
  EXPECT_EQ(runToEnd(ytdlpProbe("https://www.youtube.com/watch?v=x", 10s, options)).code,
            "private_or_login");
  PrivateTempDir out("vantle-ytdlp-out-");
  EXPECT_EQ(
      runToEnd(ytdlpFetch("https://www.youtube.com/watch?v=x", out.path().string(), 10s, options)),
      std::nullopt);
}

TEST(YtdlpProbe, TheWholeWaitKeepsToTheLimitWhateverTheRunner) {
  StandIn standIn;
  DownloaderOptions options = standIn.options();
  options.run = [](std::string, std::vector<std::string> arguments,
                   std::chrono::milliseconds) -> QCoro::Task<HelperRun> {
    // The help is answered at once with no text, so neither newer option is used and the delay
    // below falls on the main run alone.
    if (arguments == std::vector<std::string>{"--help"}) co_return HelperRun{0, "", ""};
    // Takes no notice of the limit it was given, which is 200 ms in this test.
    co_await QCoro::sleepFor(1500ms);
    co_return HelperRun{0, R"({"ext":"mp4"})", ""};
  };
  const auto started = SteadyClock::now();
  EXPECT_EQ(runToEnd(ytdlpProbe("https://example.test/v", 200ms, options)).code, "unreachable");
  // Well short of the runner's 1500 ms, so it was the caller that stopped waiting.
  EXPECT_LT(SteadyClock::now() - started, 1000ms);
  // Lets the abandoned runner finish while the options that hold its lambda still exist.
  runToEnd(QCoro::sleepFor(1500ms));
}

TEST(RunHelperBounded, AChildThatIgnoresSigtermIsKilledTwoSecondsLater) {
  StandIn standIn;
  standIn.write("mode", "ignore-term");
  const auto started = SteadyClock::now();
  const HelperRun run = runToEnd(_runHelperBounded(standIn.program(), {"x"}, 300ms));
  const auto took = SteadyClock::now() - started;
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.standardError, "network timed out");
  // The limit of 300 ms and the 2 seconds before SIGKILL make 2300 ms; the bound leaves 100 ms for
  // timer inaccuracy.
  EXPECT_GE(took, 2200ms);
  EXPECT_LT(took, 6s);
  EXPECT_TRUE(processGone(standIn.file("pid")));
}

TEST(RunHelperBounded, KeepsFourMebibytesAndStopsAtMore) {
  StandIn standIn;
  // Output of exactly the cap must still pass. In the error text \xC3 opens a two-byte character
  // that "(" cannot complete, so that one byte is replaced and the bracket stays.
  standIn.reply(std::string(kHelperOutputCap, 'y'), "w\xC3(arning");
  const HelperRun run = runToEnd(_runHelperBounded(standIn.program(), {"x"}, 10s));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput.size(), kHelperOutputCap);
  EXPECT_EQ(run.standardError, "w\xEF\xBF\xBD(arning");  // malformed bytes replaced

  standIn.write("mode", "flood");
  const auto started = SteadyClock::now();
  EXPECT_THROW(runToEnd(_runHelperBounded(standIn.program(), {"x"}, 20s)), HelperOutputTooLarge);
  // Far below the 20-second limit, which shows that the size of the output ended the run and not
  // the time.
  EXPECT_LT(SteadyClock::now() - started, 5s);
  EXPECT_TRUE(processGone(standIn.file("pid")));
}

TEST(RunHelperBounded, AProgramThatCannotStartThrows) {
  // Called directly, the runner lets this failure out; a probe would turn it into "unreachable".
  EXPECT_THROW(runToEnd(_runHelperBounded("/nowhere/yt-dlp", {}, 1s)), HelperStartFailure);
}

TEST(YtdlpFetch, AnswersTheNewVideoFileOnly) {
  // `files` gives one name and size per line for the program to write, and `found` is the name
  // expected back.
  struct Case {
    std::string files;
    int status;
    std::optional<std::string> found;
  };
  // In the fifth case "abc" has no extension and old.mp4 was listed before the run, which leaves
  // zz.webm. The last case fails by its exit status, whatever the files.
  const std::vector<Case> cases = {
      {"abc.MP4 10\n", 0, "abc.MP4"},
      {"abc.mp4.part 10\n", 0, std::nullopt},
      {"abc.mp4 0\n", 0, std::nullopt},
      {"abc.m4a 10\n", 0, std::nullopt},
      {"abc 10\nold.mp4 10\nzz.webm 5\n", 0, "zz.webm"},  // old.mp4 was there before
      {"abc.mp4 10\n", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    StandIn standIn;
    standIn.write("mode", "fetch");
    standIn.write("fetch-files", c.files);
    if (c.status != 0) {
      standIn.write("mode", "reply");
      standIn.reply("", "ERROR: failed", c.status);
    }
    PrivateTempDir out("vantle-ytdlp-out-");
    // The "%1" in the folder name would be damaged if the output template were not escaped.
    const fs::path folder = out.path() / "media" / "clip%1";
    fs::create_directories(folder);
    // Has to be there before the fetch, so that it is part of the listing the new files are
    // compared with.
    writeText(folder / "old.mp4", "earlier");
    const auto path =
        runToEnd(ytdlpFetch("https://example.test/v", folder.string(), 10s, standIn.options()));
    EXPECT_EQ(path, c.found ? std::optional((folder / *c.found).string()) : std::nullopt)
        << c.files;
    if (c.status == 0) {
      const auto arguments = linesOf(standIn.read("last-arguments"));
      const std::vector<std::string> tail = {"--print",
                                             "after_move:filepath",
                                             "-o",
                                             doubledPercent(folder.string()) + "/%(id)s.%(ext)s",
                                             "--no-playlist",
                                             "--no-warnings",
                                             "--socket-timeout",
                                             "10",
                                             "https://example.test/v"};
      ASSERT_GE(arguments.size(), tail.size());
      // Only the end is compared, since the probe's test covers the common front. The size check
      // before it keeps the iterator arithmetic inside the list.
      EXPECT_EQ(std::vector<std::string>(arguments.end() - tail.size(), arguments.end()), tail);
    }
  }
}

TEST(YtdlpFetch, MakesTheFolderAndGivesNothingAtTheTimeLimit) {
  StandIn standIn;
  Lending lending;
  DownloaderOptions options = standIn.options();
  options.cookies = lending.lender();
  PrivateTempDir out("vantle-ytdlp-out-");
  // Neither level exists yet, so the fetch has to create both.
  const fs::path folder = out.path() / "a" / "b";
  standIn.write("mode", "ignore-term");
  EXPECT_EQ(runToEnd(ytdlpFetch("https://example.test/v", folder.string(), 300ms, options)),
            std::nullopt);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(lending.closes, 1);
  EXPECT_FALSE(fs::exists(lending.folder));
  // Longer than the 2 seconds between SIGTERM and SIGKILL, so the child that ignores the first has
  // been killed by the time it is looked for.
  runToEnd(QCoro::sleepFor(2500ms));
  EXPECT_TRUE(processGone(standIn.file("pid")));
}

}  // namespace
}  // namespace vantle
