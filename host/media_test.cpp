/*
 * Checks the media methods against real ffmpeg and ffprobe runs, and the pure parsing helpers
 * against literal text. A fixture makes one short movie and one unreadable file, once for all its
 * tests, in a folder that later tests add their own copies and scripts to. Coroutines are driven
 * to their result with runToEnd, so the tests read as plain calls. To tell a kept answer from a
 * fresh one, the tests put shell scripts in place of ffprobe that fail on demand or count their
 * runs. Those scripts find the real ffprobe through the search path.
 */
#include "host/media.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/testing/test_folders.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

fs::path folder() {
  static const fs::path own =
      vantle::testing::processFolder(fs::path(VANTLE_TEST_OUTPUT_DIR) / "host-media");
  return own;
}

// The paths and tools are static members because SetUpTestSuite runs before any fixture object
// exists.
class MediaTest : public ::testing::Test {
 protected:
  // Runs once, before the fixture's first test. The clip is two seconds of 160x90 picture with a
  // tone; the sizes and lengths expected below come from these arguments, so change them together.
  static void SetUpTestSuite() {
    fs::create_directories(folder() / "frames");
    ProcessRequest make;
    make.program = "ffmpeg";
    make.arguments = {
        "-v",      "error", "-y",  "-f",        "lavfi", "-i",      "testsrc2=s=160x90:r=30:d=2",
        "-f",      "lavfi", "-i",  "sine=d=2",  "-c:v",  "libx264", "-pix_fmt",
        "yuv420p", "-c:a",  "aac", "-shortest", clip()};
    make.timeLimit = std::chrono::seconds(30);
    ASSERT_TRUE(runProcessSync(make).succeeded());
    // A file that exists and has contents but no movie structure, so the failures it causes differ
    // from those of a missing file.
    std::ofstream(corrupt()) << std::string(2048, '\x17');
  }
  static std::string clip() { return (folder() / "clip.mp4").string(); }
  static std::string corrupt() { return (folder() / "corrupt.mp4").string(); }
  static MediaTools tools() { return MediaTools{}; }
};

TEST_F(MediaTest, DurationInMilliseconds) {
  Json answer = runToEnd(durationMs(tools(), Json{{"path", clip()}}));
  ASSERT_TRUE(answer.is_number_integer());
  // The tolerance is there because coded sound comes in whole frames, so the container's length
  // need not be exactly 2000 ms.
  EXPECT_NEAR(answer.get<long long>(), 2000, 50);
  // Four kinds of bad input: an unreadable file, a missing one, a path that is not a string, and
  // arguments that are no object. All must end in the same error code.
  for (const Json& arguments : {Json{{"path", corrupt()}}, Json{{"path", "/no/such/file.mp4"}},
                                Json{{"path", 3}}, Json(nullptr)}) {
    try {
      runToEnd(durationMs(tools(), arguments));
      ADD_FAILURE() << arguments.dump();
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), "unsupported_media") << arguments.dump();
    }
  }
}

TEST_F(MediaTest, SampleFrameWritesOneFrameImage) {
  Json first = runToEnd(sampleFrame(tools(), folder() / "frames", Json{{"path", clip()}}));
  Json second = runToEnd(sampleFrame(tools(), folder() / "frames", Json{{"path", clip()}}));
  ASSERT_TRUE(first.is_string());
  EXPECT_NE(first, second);  // an earlier answer's file is never overwritten
  // An image that cannot be loaded has width and height 0, so the size checks also show that the
  // file is readable.
  QImage frame(QString::fromStdString(first.get<std::string>()));
  EXPECT_EQ(frame.width(), 160);
  EXPECT_EQ(frame.height(), 90);
  EXPECT_THROW(runToEnd(sampleFrame(tools(), folder() / "frames", Json{{"path", corrupt()}})),
               HostError);
}

TEST_F(MediaTest, TerminalEvidenceLeavesFramesBesideTheMovie) {
  Json frames = runToEnd(terminalEvidence(tools(), Json{{"path", clip()}}));
  // Must stop the test on a mismatch, since the loop indexes four entries.
  ASSERT_EQ(frames.size(), 4u);
  for (int n = 1; n <= 4; ++n) {
    const std::string address = frames[static_cast<std::size_t>(n - 1)].get<std::string>();
    const std::string prefix = "data:image/png;base64,";
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    ASSERT_EQ(address.rfind(prefix, 0), 0u);
    QImage image = QImage::fromData(
        QByteArray::fromBase64(QByteArray::fromStdString(address.substr(prefix.size()))), "PNG");
    EXPECT_EQ(image.size(), QSize(160, 90));
    EXPECT_TRUE(fs::exists(clip() + ".evidence-" + std::to_string(n) + ".png"));
  }
  EXPECT_EQ(runToEnd(terminalEvidence(tools(), Json{{"path", corrupt()}})), Json::array());
  EXPECT_EQ(runToEnd(terminalEvidence(tools(), Json(nullptr))), Json::array());
}

// Puts the search path back however the test ends.
class SearchPathGuard {
 public:
  explicit SearchPathGuard(const char* replacement) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* path = std::getenv("PATH")) _saved = path;
    setenv("PATH", replacement, 1);
  }
  ~SearchPathGuard() { setenv("PATH", _saved.c_str(), 1); }
  SearchPathGuard(const SearchPathGuard&) = delete;
  SearchPathGuard& operator=(const SearchPathGuard&) = delete;

 private:
  std::string _saved;
};

// The host runs the programs the build links beside its executables, whatever the search path
// holds.
TEST_F(MediaTest, HostToolsAreTheProgramsBesideTheExecutable) {
  const MediaTools host = hostMediaTools();
  const fs::path bin = fs::canonical(VANTLE_BIN_DIR);
  for (const fs::path& program : {fs::path(host.ffmpeg), fs::path(host.ffprobe)}) {
    // Only the parent folder is resolved: the program may itself be a link, and resolving it whole
    // would lead to the folder of its target.
    EXPECT_EQ(fs::canonical(program.parent_path()), bin) << program;
    EXPECT_TRUE(fs::exists(program)) << program;
  }
  EXPECT_EQ(fs::path(host.ffmpeg).filename(), "ffmpeg");
  EXPECT_EQ(fs::path(host.ffprobe).filename(), "ffprobe");
  EXPECT_EQ(host.fontsFolder, fs::path(host.ffmpeg).parent_path() / "fonts");

  // The guard needs a name to live to the end of the test; an unnamed one would put the search
  // path back at once. From here a bare "ffprobe" would not be found.
  const SearchPathGuard nowhere((folder() / "no-programs").c_str());
  Json answer = runToEnd(durationMs(host, Json{{"path", clip()}}));
  EXPECT_NEAR(answer.get<long long>(), 2000, 50);
  Json frame = runToEnd(sampleFrame(host, folder() / "frames", Json{{"path", clip()}}));
  EXPECT_TRUE(fs::exists(frame.get<std::string>()));
}

TEST(MediaProbeTest, ReadsDurationSoundAndTheTurnedSize) {
  auto facts = parseMediaProbe(R"({"streams": [
      {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080,
       "duration": "4.5", "side_data_list": [{"rotation": -90}]},
      {"codec_type": "audio", "duration": "4.6"}],
    "format": {"duration": "4.600000"}})");
  ASSERT_TRUE(facts);
  // The container's 4.6 is taken, not the video stream's 4.5, which is reported separately below.
  // The quarter turn swaps 1920x1080 into 1080x1920.
  EXPECT_DOUBLE_EQ(facts->durationSec, 4.6);
  EXPECT_TRUE(facts->hasVideo && facts->hasAudio);
  EXPECT_EQ(facts->width, 1080);
  EXPECT_EQ(facts->height, 1920);
  EXPECT_EQ(facts->videoCodec, "h264");
  EXPECT_DOUBLE_EQ(facts->videoDurationSec, 4.5);
  auto silent = parseMediaProbe(
      R"({"streams": [{"codec_type": "video", "width": 64, "height": 48, "duration": "1.5"}],
          "format": {}})");
  ASSERT_TRUE(silent);
  // With no length in "format", the stream's own 1.5 is used.
  EXPECT_DOUBLE_EQ(silent->durationSec, 1.5);
  EXPECT_FALSE(silent->hasAudio);
  EXPECT_FALSE(parseMediaProbe("not json"));
}

TEST(MediaMethodsTest, RegistersTheFourMediaMethods) {
  HostMethods methods;
  addMediaMethods(methods, HostLaunch{});
  // The comparison is exact, so a method added to or removed from the registration must change
  // here too, in alphabetical place.
  EXPECT_EQ(methods.names(),
            (std::vector<std::string>{"durationMs", "renderProgress", "renderVideo", "sampleFrame",
                                      "terminalEvidence"}));
}

TEST(MediaErrorsTest, KeepsTheLastErrorLines) {
  // The last two non-empty lines are c and d; the result joins them without a newline at the end.
  EXPECT_EQ(lastErrorLines("a\n\nb\r\n  \nc\nd\n", 2), "c\nd");
  EXPECT_EQ(lastErrorLines("", 6), "");
}

// An ffprobe whose runs can be made to fail: a kept answer is then the only way to one.
void setProbe(const fs::path& script, bool works) {
  const fs::path fresh = script.string() + ".new";
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is renamed. With exec, the script's exit status is ffprobe's own.
  std::ofstream(fresh) << "#!/bin/sh\n" << (works ? "exec ffprobe \"$@\"" : "exit 1") << "\n";
  fs::permissions(fresh, fs::perms::owner_all);
  // Renamed into place: a script being written while it runs would fail with "text file busy".
  fs::rename(fresh, script);
}

// Two askers of one file, the second while the first one's ffprobe still runs.
QCoro::Task<std::vector<std::optional<MediaFacts>>> askTogether(MediaTools tools,
                                                                std::string path) {
  // A QCoro task starts running when called, not when awaited, so both calls are under way before
  // the first co_await. Awaiting each call directly would ask one after the other.
  QCoro::Task<std::optional<MediaFacts>> first = probeMedia(tools, path);
  QCoro::Task<std::optional<MediaFacts>> second = probeMedia(tools, path);
  std::vector<std::optional<MediaFacts>> answers;
  answers.push_back(co_await std::move(first));
  answers.push_back(co_await std::move(second));
  co_return answers;
}

TEST_F(MediaTest, AFileAskedAboutWhileItIsProbedIsProbedOnce) {
  const fs::path movie = folder() / "shared.mp4";
  fs::copy_file(clip(), movie, fs::copy_options::overwrite_existing);
  const fs::path runs = folder() / "shared-runs";
  MediaTools probing = tools();
  probing.ffprobe = (folder() / "counting-ffprobe").string();
  // Writes a script that adds a line to the runs file, then sleeps so that the second asker
  // arrives during the first one's run, then does what `end` says.
  auto counting = [&](const std::string& end) {
    const fs::path fresh = probing.ffprobe + ".new";
    std::ofstream(fresh) << "#!/bin/sh\necho run >> '" << runs.string() << "'\nsleep 0.3\n"
                         << end << "\n";
    fs::permissions(fresh, fs::perms::owner_all);
    fs::rename(fresh, probing.ffprobe);
  };
  auto runCount = [&] {
    std::ifstream in(runs);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  };

  // A failing run answers both askers with nothing, and nothing is kept.
  counting("exit 1");
  std::vector<std::optional<MediaFacts>> answers = runToEnd(askTogether(probing, movie.string()));
  EXPECT_FALSE(answers[0].has_value());
  EXPECT_FALSE(answers[1].has_value());
  EXPECT_EQ(runCount(), 1);

  counting("exec ffprobe \"$@\"");
  answers = runToEnd(askTogether(probing, movie.string()));
  ASSERT_TRUE(answers[0].has_value());
  ASSERT_TRUE(answers[1].has_value());
  EXPECT_EQ(answers[1]->durationSec, answers[0]->durationSec);
  EXPECT_EQ(answers[1]->width, answers[0]->width);
  // The scripts append, so this is the total of both rounds: 1 failed run plus 1 shared by the two
  // askers. A total of 1 would mean the failure had been kept, 3 that both askers ran ffprobe.
  EXPECT_EQ(runCount(), 2);
}

TEST_F(MediaTest, FactsAreKeptWhileTheFileIsUnchanged) {
  const fs::path movie = folder() / "kept.mp4";
  fs::copy_file(clip(), movie, fs::copy_options::overwrite_existing);
  MediaTools probing = tools();
  probing.ffprobe = (folder() / "switched-ffprobe").string();
  setProbe(probing.ffprobe, true);
  ASSERT_TRUE(runToEnd(probeMedia(probing, movie.string())).has_value());
  // From here ffprobe can only fail, so a successful answer must come from the kept facts.
  setProbe(probing.ffprobe, false);
  // The same file answers again without ffprobe, for every method that asks.
  EXPECT_NEAR(runToEnd(durationMs(probing, Json{{"path", movie.string()}})).get<long long>(), 2000,
              50);
  ASSERT_TRUE(knownMediaFacts(probing, movie.string()).has_value());

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const auto modified = fs::last_write_time(movie);
  const Change changes[] = {
      {"modification time",
       [&] { fs::last_write_time(movie, modified + std::chrono::seconds(1)); }},
      {"size (same time)",
       [&] {
         // The stream closes within this statement, so its write cannot touch the modification
         // time after the next line sets it.
         std::ofstream(movie, std::ios::binary | std::ios::app) << "x";
         fs::last_write_time(movie, modified);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // Facts are learnt afresh in each round before the file changes; otherwise an empty answer
    // could just mean that nothing had been kept.
    setProbe(probing.ffprobe, true);
    ASSERT_TRUE(runToEnd(probeMedia(probing, movie.string())).has_value());
    setProbe(probing.ffprobe, false);
    change.apply();
    // The changed file is probed again, and the failing ffprobe now answers for it.
    EXPECT_FALSE(knownMediaFacts(probing, movie.string()).has_value());
    EXPECT_FALSE(runToEnd(probeMedia(probing, movie.string())).has_value());
  }
  // Another file in its place is probed afresh.
  setProbe(probing.ffprobe, true);
  ProcessRequest make;
  make.program = "ffmpeg";
  make.arguments = {
      "-v",   "error",   "-y",       "-f",      "lavfi",       "-i", "testsrc2=s=160x90:r=30:d=1",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", movie.string()};
  ASSERT_TRUE(runProcessSync(make).succeeded());
  // The new movie lasts one second instead of two, so facts left from the old one would show as
  // about 2000.
  EXPECT_NEAR(runToEnd(durationMs(probing, Json{{"path", movie.string()}})).get<long long>(), 1000,
              50);
  // A program other than the one that learnt the facts asks for itself.
  setProbe(probing.ffprobe, false);
  MediaTools other = tools();
  other.ffprobe = (folder() / "other-ffprobe").string();
  setProbe(other.ffprobe, false);
  EXPECT_FALSE(runToEnd(probeMedia(other, movie.string())).has_value());
  // The other program's failure leaves these facts in place: this ffprobe fails too by now, so the
  // answer is the kept one.
  EXPECT_TRUE(runToEnd(probeMedia(probing, movie.string())).has_value());
}

}  // namespace
}  // namespace vantle
