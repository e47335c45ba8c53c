/*
 * Checks the clip measuring, the merge rule and the output frame from outside, with real child
 * processes for ffprobe, ffmpeg and the core tool and a fake host for the rest. The probe tests
 * share one fixture: it makes a real or a garbage file in a folder of its own, runs the coroutine
 * to its end and compares either the seconds or the code of the failure. Kept durations live for
 * the whole process, so a test that wants a second measurement has to change the file's stamp. The
 * merge tests steer the core tool through "VT_CORE" and so choose between the tool's answer and
 * the local rule.
 */
#include "local/render/clip_durations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnvironment {
 public:
  // The name is kept as a bare pointer, so it must outlive the object; the tests pass string
  // literals.
  ScopedEnvironment(const char* name, const std::string& value) : _name(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* previous = std::getenv(name)) _previous = previous;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (_previous) {
      setenv(_name, _previous->c_str(), 1);
    } else {
      // A variable that was not set before is removed again, since an empty value is not the same
      // as none.
      unsetenv(_name);
    }
  }

 private:
  const char* _name;
  std::optional<std::string> _previous;
};

// The stream is a temporary, so the file is flushed and closed when the statement ends and a child
// process started next sees the full content. An existing file is overwritten.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Turns the outcome into a text to compare. Only a QuotaException is caught; another exception
// leaves the call and fails the test.
std::string codeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const QuotaException& failure) {
    return failure.code();
  }
  return "no failure";
}

class ProbeDurationTest : public ::testing::Test {
 protected:
  fs::path garbage() const {
    const fs::path path = _dir.path() / "garbage.mp4";
    writeFile(path, "this is not a movie at all");
    return path;
  }
  // A 1.2 s movie; an empty path when ffmpeg could not make it.
  fs::path realClip() const {
    const fs::path clip = _dir.path() / "clip.mp4";
    ProcessRequest make;
    make.program = "ffmpeg";
    make.arguments = {
        "-v",   "error",   "-f",      "lavfi",     "-i",         "testsrc=s=32x24:r=10:d=1.2",
        "-c:v", "libx264", "-preset", "ultrafast", clip.string()};
    const ProcessResult made = runProcessSync(make);
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the empty path lets the caller stop.
    EXPECT_TRUE(made.succeeded()) << made.standardError;
    return made.succeeded() ? clip : fs::path();
  }
  std::string probeCode(const fs::path& path) {
    return codeOf([&] { runToEnd(probeDuration(_host, path.string())); });
  }

  PrivateTempDir _dir{"clip-durations-test-"};
  FakeHost _host;
};

TEST_F(ProbeDurationTest, MeasuresARealClipWithoutAskingTheHost) {
  const fs::path clip = realClip();
  ASSERT_FALSE(clip.empty());

  // The tolerance of 0.05 s is half a frame at 10 frames per second.
  EXPECT_NEAR(runToEnd(probeDuration(_host, clip.string())), 1.2, 0.05);
  EXPECT_TRUE(_host.calls().empty());
}

TEST_F(ProbeDurationTest, GarbageWithoutTheHostMethodIsUnsupported) {
  const fs::path path = garbage();
  EXPECT_EQ(probeCode(path), "unsupported_media");
  // The fake host records the call although it has no such method, which shows that the host was
  // asked once and with the path alone.
  ASSERT_EQ(_host.callsOf("durationMs").size(), 1u);
  EXPECT_EQ(_host.callsOf("durationMs")[0], Json({{"path", path.string()}}));
}

TEST_F(ProbeDurationTest, FallsBackToTheHostsMilliseconds) {
  _host.answer("durationMs", 1500);
  EXPECT_DOUBLE_EQ(runToEnd(probeDuration(_host, garbage().string())), 1.5);
}

TEST_F(ProbeDurationTest, HostRepliesThatAreNoPositiveNumberAreUnsupported) {
  const fs::path path = garbage();
  // One file serves all the replies because a failed probe keeps nothing, so each round asks the
  // host again. The text "1500" is refused for its type, the zeros and -20 for their value.
  for (const Json& reply : {Json(0), Json(-20), Json(0.0), Json("1500"), Json(), Json::object()}) {
    _host.answer("durationMs", reply);
    EXPECT_EQ(probeCode(path), "unsupported_media") << reply.dump();
  }
  _host.fail("durationMs", "probe_failed");
  EXPECT_EQ(probeCode(path), "unsupported_media");
}

TEST_F(ProbeDurationTest, MissingFfprobeIsNoErrorOfItsOwn) {
  // An empty search path: ffprobe cannot be started, so the host alone answers.
  const fs::path empty = _dir.path() / "empty-path";
  fs::create_directory(empty);
  const ScopedEnvironment path("PATH", empty.string());

  _host.answer("durationMs", 2250);
  // There is no file at this path and so no stamp: the 2.25 is not kept, and the probe below has
  // to ask the host again.
  EXPECT_DOUBLE_EQ(runToEnd(probeDuration(_host, "/no/such/clip.mp4")), 2.25);
  _host.lack("durationMs");
  EXPECT_EQ(probeCode("/no/such/clip.mp4"), "unsupported_media");
}

TEST_F(ProbeDurationTest, AnAnswerHoldsWhileTheFileIsUnchanged) {
  const fs::path path = garbage();
  _host.answer("durationMs", 1500);
  EXPECT_DOUBLE_EQ(runToEnd(probeDuration(_host, path.string())), 1.5);
  _host.answer("durationMs", 3000);
  // The host would now say 3 s, so 1.5 can only come from the kept answer.
  EXPECT_DOUBLE_EQ(runToEnd(probeDuration(_host, path.string())), 1.5);
  EXPECT_EQ(_host.callsOf("durationMs").size(), 1u);

  // Another size, then the same size at another time: each is a file to measure again.
  writeFile(path, "this is not a movie either");
  EXPECT_DOUBLE_EQ(runToEnd(probeDuration(_host, path.string())), 3.0);
  _host.answer("durationMs", 4500);
  // A step of 5 s changes the stamp even where the file system stores times coarsely.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  EXPECT_DOUBLE_EQ(runToEnd(probeDuration(_host, path.string())), 4.5);
  // Four probes, three questions: the second probe was answered from memory.
  EXPECT_EQ(_host.callsOf("durationMs").size(), 3u);
}

TEST_F(ProbeDurationTest, ARememberedLengthIsAnsweredUntilTheFileChanges) {
  const fs::path clip = realClip();
  ASSERT_FALSE(clip.empty());

  // Nothing is kept for a length that is no length, nor for a file that is not there.
  for (const double nothing : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()}) {
    rememberDuration(clip.string(), nothing);
    // The first round measures the clip and keeps about 1.2; in the later rounds a refused value
    // must not replace it.
    EXPECT_NEAR(runToEnd(probeDuration(_host, clip.string())), 1.2, 0.05) << nothing;
  }
  rememberDuration((_dir.path() / "absent.mp4").string(), 9.0);
  EXPECT_EQ(probeCode(_dir.path() / "absent.mp4"), "unsupported_media");

  // A length handed in replaces the measured one under the same stamp. 7.25 is far from the real
  // 1.2, so the source of each answer is plain.
  rememberDuration(clip.string(), 7.25);
  EXPECT_DOUBLE_EQ(runToEnd(probeDuration(_host, clip.string())), 7.25);
  fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
  EXPECT_NEAR(runToEnd(probeDuration(_host, clip.string())), 1.2, 0.05);
  EXPECT_EQ(_host.callsOf("durationMs").size(), 1u);  // the absent file's
}

struct MergeCase {
  std::vector<double> durations;
  double trimStart;
  double trimEnd;
  double transition;
  bool blocked;
};

TEST(BlocksMergeTest, LocalRuleWhenTheCoreToolGivesNoAnswer) {
  // /bin/false exists, so no "vantle-core" beside the test binary is tried, and it never answers.
  const ScopedEnvironment core("VT_CORE", "/bin/false");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The limit itself passes: 3 s clips trimmed by 1 s at each end keep 1 s, enough for an inner
  // clip at 2 * 0.5 = 1 s but not at 2 * 0.6 = 1.2 s.
  const std::vector<MergeCase> cases = {
      {{3, 3}, 0.5, 0.5, 2.0, false},  // kept 2 s against a need of 2 s
      {{3, 3}, 0.5, 0.5, 2.01, true},
      {{3, 3, 3}, 0, 0, 1.6, true},  // only the inner clip needs 3.2 s
      {{3.2, 3.2, 3.2}, 0, 0, 1.6, false},
      {{3, 3, 3}, 1, 1, 0.5, false},
      {{3, 3, 3}, 1, 1, 0.6, true},
      {{5}, 1, 1, 2.0, false},  // a lone clip takes part in no transition
      {{1}, 1, 1, 0.5, true},   // ... but its kept length cannot be negative
      {{}, 0, 0, 2.0, false},
      {{10, 0.9, 10}, 0, 0, 0.5, true},
      {{10, nan, 10}, 0, 0, 0.5, false},  // a comparison with no number is not "less"
  };
  for (const MergeCase& c : cases) {
    EXPECT_EQ(blocksMerge(c.durations, c.trimStart, c.trimEnd, c.transition), c.blocked)
        << c.durations.size() << " clips, trims " << c.trimStart << " and " << c.trimEnd
        << ", transition " << c.transition;
  }
}

TEST(BlocksMergeTest, TheCoreToolsAnswerDecides) {
  PrivateTempDir dir("clip-durations-core-");
  const fs::path tool = dir.path() / "vantle-core";
  const ScopedEnvironment core("VT_CORE", tool.string());
  // Writes a script that prints the given text and exits with 0. The text stands between single
  // quotes in the script, so it must hold none itself.
  auto answering = [&](const std::string& output) {
    writeFile(tool, "#!/bin/sh\nprintf '%s\\n' '" + output + "'\n");
    fs::permissions(tool, fs::perms::owner_all);
  };

  answering("true");
  EXPECT_TRUE(blocksMerge({3, 3}, 0, 0, 1));  // the local rule would let this pass
  answering("false");
  EXPECT_FALSE(blocksMerge({3, 3, 3}, 0, 0, 1.6));  // ... and block this one
  answering("maybe");
  EXPECT_TRUE(blocksMerge({3, 3, 3}, 0, 0, 1.6));  // no answer: the local rule again
}

TEST(MergeFrameTest, FrameOfTheDocumentsAspectAndQuality) {
  // Both expected sides are even: 720 * 9 / 16 = 405 becomes 406, and 1080 * 9 / 16 = 607.5
  // becomes 608.
  EXPECT_EQ(mergeFrame({{"aspect", "r9x16"}, {"quality", "medium"}}), (FrameSize{406, 720}));
  EXPECT_EQ(mergeFrame({{"aspect", "r16x9"}, {"quality", "high"}}), (FrameSize{1080, 608}));
  for (const Json& document : {Json({{"aspect", "r9x16"}}), Json({{"quality", "medium"}}),
                               Json({{"aspect", "r9x16"}, {"quality", 720}}), Json()}) {
    // A missing key, a number in place of a text and a null document all reach frameSize as an
    // empty text.
    EXPECT_EQ(codeOf([&] { mergeFrame(document); }), "invalid_spec") << document.dump();
  }
}

}  // namespace
}  // namespace vantle
