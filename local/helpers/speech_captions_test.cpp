#include "local/helpers/speech_captions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/testing/test_clip.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

Json segment(double start, double end, const std::string& text) {
  return {{"start", start}, {"end", end}, {"text", text}};
}

// Json parameters let a case put null, a number or a string in any place. The times are in
// milliseconds, where segment takes seconds.
Json entry(Json from, Json to, Json text) {
  return {{"offsets", {{"from", std::move(from)}, {"to", std::move(to)}}},
          {"text", std::move(text)}};
}

// Entries with equal, reversed or null times, without offsets or with no text left are passed over
// without ending the list. The 7 words of 39 letters make lines of 3, 3 and 1 words, which share
// 1000 to 4000 ms equally.
TEST(ParseWhisperSegments, CleansBreaksAndTimesTheLines) {
  const std::string word39(39, 'w');  // three with their spaces: 119 code points
  const std::string three = word39 + " " + word39 + " " + word39 + " " + word39 + " " + word39 +
                            " " + word39 + " " + word39;  // 7 words: three lines
  const Json document = {{"transcription",
                          {entry(0, 500, "[Music]"),
                           entry(500, 900, " Hello [laughs]  world [x] "),
                           entry(1000, 4000, three),
                           entry(4000, 4000, "same time"),
                           entry(4100, 4200, std::string(130, 'z')),
                           entry(4200, 4300, nullptr),
                           entry(4300, 4400, 42),
                           entry(nullptr, 4500, "no start"),
                           {{"text", "no offsets"}},
                           "not an entry",
                           entry(4600, 4700, "[] stays"),
                           entry(5000, 4800, "backwards")}}};
  const Json expected = {
      segment(0.5, 0.9, "Hello world"),
      segment(1.0, 2.0, word39 + " " + word39 + " " + word39),
      segment(2.0, 3.0, word39 + " " + word39 + " " + word39),
      segment(3.0, 4.0, word39),
      segment(4.1, 4.2, std::string(120, 'z')),
      segment(4.3, 4.4, "42"),
      segment(4.6, 4.7, "[] stays"),
  };
  EXPECT_EQ(parseWhisperSegments(document), expected);
}

TEST(ParseWhisperSegments, CountsCodePointsAndSplitsOnAnyWhiteSpace) {
  // 119 letters and a two-letter word: one line would hold 122 code points.
  const std::string cyrillic119 = [] {
    std::string text;
    // Two bytes for each letter: the 238 bytes would be cut if the limit of 120 counted bytes.
    for (int i = 0; i < 119; ++i) text += "\xD0\x96";
    return text;
  }();
  const Json document = {{"transcription",
                          {entry(0, 2000,
                                 cyrillic119 + "\xE2\x80\x83"
                                               "ab\tcd")}}};
  const Json segments = parseWhisperSegments(document);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(codePointCount(segments[0]["text"].get<std::string>()), 119u);
  EXPECT_EQ(segments[1]["text"], "ab cd");
  // Two lines share 0 to 2000 ms, so the second begins at 0 + 1 * 2000 / 2 = 1000 ms.
  EXPECT_EQ(segments[1]["start"], 1.0);
  EXPECT_EQ(parseWhisperSegments(Json::object()), Json::array());
  EXPECT_EQ(parseWhisperSegments({{"transcription", nullptr}}), Json::array());
}

// A folder laid out like the installed programs: bin/ with ffmpeg (the system's, through a link)
// and the stand-in recogniser, share/vantle/ with a model file.
class SpeechFolder {
 public:
  // The link keeps the real ffmpeg in use, while whisper-cli is copied so that a test can change
  // its owner or replace it here alone. The preset caption gives one segment from 0 to 1 second.
  // No mode file is written, so a test that needs a mode sets it.
  SpeechFolder() : _root("vantle-speech-test-") {
    fs::create_directories(bin());
    fs::create_directories(_root.path() / "share/vantle");
    fs::create_symlink("/usr/bin/ffmpeg", bin() / "ffmpeg");
    fs::copy_file(fs::path(VANTLE_SOURCE_DIR) / "tests/fixtures/bin/whisper-cli",
                  bin() / "whisper-cli");
    writeText(model(), "model");
    caption(R"({"transcription":[{"offsets":{"from":0,"to":1000},"text":" Hallo Welt"}]})");
  }

  fs::path bin() const { return _root.path() / "bin"; }
  fs::path model() const { return _root.path() / "share/vantle/ggml-base.bin"; }
  fs::path root() const { return _root.path(); }
  void mode(const std::string& mode) const { writeText(bin() / "mode", mode); }
  void caption(const std::string& json) const { writeText(bin() / "caption.json", json); }
  std::string read(const std::string& name) const { return readText(bin() / name); }

  // The preset check accepts every path, which keeps signatures out of the tests that are not
  // about them; 30 seconds replace the default of 1200, so a hung step fails sooner.
  SpeechCaptions captions(
      TrustCheck trusted = [](const std::string&) { return true; },
      std::chrono::milliseconds limit = 30s) const {
    SpeechOptions options;
    options.folder = bin().string();
    options.trusted = std::move(trusted);
    options.stepLimit = limit;
    return SpeechCaptions(options);
  }

 private:
  PrivateTempDir _root;
};

// Tiny clips made by the real ffmpeg: with a tone, and without any sound.
class Clips {
 public:
  Clips() : _folder("vantle-speech-clips-") {
    make(withSound(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "lavfi", "-i",
                       "testsrc=size=32x32:rate=10:duration=1", "-shortest"});
    make(silent(), {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=1"});
  }
  std::string withSound() const { return (_folder.path() / "sound.mp4").string(); }
  std::string silent() const { return (_folder.path() / "silent.mp4").string(); }

 private:
  // ASSERT_TRUE returns from the function it stands in and so needs one returning void, which a
  // constructor is not. A clip that fails is recorded, but the test itself goes on.
  static void make(const std::string& path, std::vector<std::string> arguments) {
    ASSERT_TRUE(testing::makeClip(path, std::move(arguments)).succeeded()) << path;
  }
  PrivateTempDir _folder;
};

// Gives the test a temporary area of its own, so that the folders counted in it are this
// test's, whatever else runs at the same time.
class OwnTemporaryArea {
 public:
  // _area is made while the old XDG_RUNTIME_DIR still holds, so it lies outside the area it sets
  // up. The old value is copied because setenv may invalidate the pointer from getenv.
  OwnTemporaryArea() : _area("vantle-runtime-test-") {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) _old = old;
    ::setenv("XDG_RUNTIME_DIR", _area.path().c_str(), 1);
  }
  ~OwnTemporaryArea() {
    if (_old) {
      ::setenv("XDG_RUNTIME_DIR", _old->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // The recognition folders now in the area.
  std::size_t speechFolders() const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(privateTempFolder())) {
      count += entry.path().filename().string().rfind("vantle-speech-", 0) == 0;
    }
    return count;
  }

 private:
  PrivateTempDir _area;
  std::optional<std::string> _old;
};

// Catches QuotaException only: another error leaves codeOf and fails the test. A run that succeeds
// gives "none".
std::string codeOf(const SpeechCaptions& captions, const std::string& video) {
  try {
    runToEnd(captions.recognize(video));
  } catch (const QuotaException& failure) {
    return failure.code();
  }
  return "none";
}

TEST(SpeechCaptions, RecognisesWithTheDescribedArguments) {
  SpeechFolder folder;
  Clips clips;
  const Json segments = runToEnd(folder.captions().recognize(clips.withSound(), "de"));
  EXPECT_EQ(segments, Json::array({segment(0.0, 1.0, "Hallo Welt")}));
  EXPECT_EQ(folder.read("audio-start"), "RIFF");  // ffmpeg wrote the WAV the recogniser read

  std::vector<std::string> arguments;
  std::istringstream lines(folder.read("last-arguments"));
  for (std::string line; std::getline(lines, line);) arguments.push_back(line);
  ASSERT_EQ(arguments.size(), 15u);
  // The folder's name is not known beforehand, so it is taken from the audio argument; the size
  // check above guards the index.
  const fs::path temp = fs::path(arguments[3]).parent_path();
  EXPECT_EQ(temp.filename().string().rfind("vantle-speech-", 0), 0u);
  const std::vector<std::string> expected = {
      "-m",
      (folder.bin() / "../share/vantle/ggml-base.bin").string(),
      "-f",
      (temp / "audio.wav").string(),
      "-l",
      "de",
      "-oj",
      "-of",
      (temp / "caption").string(),
      "-ml",
      "90",
      "-sow",
      "-t",
      "4",
      "-np"};
  EXPECT_EQ(arguments, expected);
  EXPECT_FALSE(fs::exists(temp));
}

TEST(SpeechCaptions, AnswersEveryOutcomeWithItsCode) {
  SpeechFolder folder;
  Clips clips;
  // Made after folder and clips, whose own folder names also begin with "vantle-speech-": they
  // stay in the outer area and are not counted.
  OwnTemporaryArea area;
  struct Case {
    std::string mode, caption, video, code;
    // Whether whisper-cli was started. For the silent clip it is not, as ffmpeg already fails, so
    // that case's caption plays no part.
    bool recognised = true;
  };
  // A missing "transcription" and a text that is only a tag both leave no segments, hence
  // "speech_empty" although the recogniser ran.
  const std::vector<Case> cases = {
      {"reply", R"({"result":{}})", clips.withSound(), "speech_empty"},
      {"reply", R"({"transcription":[{"offsets":{"from":0,"to":900},"text":"[Music]"}]})",
       clips.withSound(), "speech_empty"},
      {"reply", R"({"transcription":[]})", clips.silent(), "speech_empty", false},
      {"fail", R"({"transcription":[]})", clips.withSound(), "speech_failed"},
      {"no-json", "", clips.withSound(), "speech_failed"},
  };
  for (const Case& c : cases) {
    folder.mode(c.mode);
    folder.caption(c.caption);
    // Removed before each case, so the file's presence below tells of this case alone; removing a
    // file that is not there is no error.
    fs::remove(folder.bin() / "last-arguments");
    EXPECT_EQ(codeOf(folder.captions(), c.video), c.code) << c.mode << " " << c.caption;
    EXPECT_EQ(area.speechFolders(), 0u);
    EXPECT_EQ(fs::exists(folder.bin() / "last-arguments"), c.recognised);
  }
}

TEST(SpeechCaptions, AStepOverItsLimitFails) {
  SpeechFolder folder;
  Clips clips;
  OwnTemporaryArea area;
  folder.mode("ignore-term");
  // Each step has the 300 ms to itself, and a timeout in either gives this code.
  EXPECT_EQ(
      codeOf(folder.captions([](const std::string&) { return true; }, 300ms), clips.withSound()),
      "speech_failed");
  EXPECT_EQ(area.speechFolders(), 0u);
}

TEST(SpeechCaptions, IsUnavailableWithoutEitherProgramTheModelOrTrust) {
  Clips clips;
  std::vector<std::string> asked;
  // Makes a check that answers with the given flags and notes the order in which files are asked
  // about. The flags are captured by value since the returned check outlives this call; asked is
  // shared by reference and must be cleared between runs.
  auto recordingTrust = [&asked](bool ffmpeg, bool whisper) {
    return [&asked, ffmpeg, whisper](const std::string& path) {
      asked.push_back(fs::path(path).filename().string());
      return fs::path(path).filename() == "ffmpeg" ? ffmpeg : whisper;
    };
  };
  {
    SpeechFolder folder;
    EXPECT_EQ(codeOf(folder.captions(recordingTrust(false, true)), clips.withSound()),
              "speech_unavailable");
    EXPECT_EQ(asked, std::vector<std::string>{"ffmpeg"});
    asked.clear();
    EXPECT_EQ(codeOf(folder.captions(recordingTrust(true, false)), clips.withSound()),
              "speech_unavailable");
    EXPECT_EQ(asked, (std::vector<std::string>{"ffmpeg", "whisper-cli"}));
    EXPECT_FALSE(fs::exists(folder.bin() / "last-arguments"));
  }
  for (const char* missing : {"bin/ffmpeg", "bin/whisper-cli", "share/vantle/ggml-base.bin"}) {
    SpeechFolder folder;
    fs::remove(folder.root() / missing);
    EXPECT_EQ(codeOf(folder.captions(), clips.withSound()), "speech_unavailable") << missing;
  }
  // The default check: a recogniser that root did not install is not run.
  SpeechFolder folder;
  ::chown((folder.bin() / "whisper-cli").c_str(), 65534, 65534);
  SpeechOptions realCheck;
  realCheck.folder = folder.bin().string();
  EXPECT_EQ(codeOf(SpeechCaptions(realCheck), clips.withSound()), "speech_unavailable");
}

// Asked before any run: which of the recogniser and its model is missing, and where each goes.
TEST(SpeechCaptions, ReadinessNamesWhatIsMissingAndWhereItGoes) {
  {
    SpeechFolder folder;
    const SpeechReadiness ready = folder.captions().readiness();
    EXPECT_TRUE(ready.ready());
    EXPECT_EQ(ready.recognizerPath, (folder.bin() / "whisper-cli").string());
    EXPECT_EQ(ready.modelPath, (folder.root() / "share/vantle/ggml-base.bin").string());
  }
  // A missing ffmpeg shows as a missing recogniser, since that flag covers both programs; the
  // model is judged apart.
  struct Case {
    const char* missing;
    bool recognizer;
    bool model;
  };
  for (const Case& c : {Case{"bin/whisper-cli", false, true}, Case{"bin/ffmpeg", false, true},
                        Case{"share/vantle/ggml-base.bin", true, false}}) {
    SpeechFolder folder;
    fs::remove(folder.root() / c.missing);
    const SpeechReadiness ready = folder.captions().readiness();
    EXPECT_FALSE(ready.ready()) << c.missing;
    EXPECT_EQ(ready.recognizer, c.recognizer) << c.missing;
    EXPECT_EQ(ready.model, c.model) << c.missing;
  }
  SpeechFolder untrusted;
  EXPECT_FALSE(untrusted.captions([](const std::string&) { return false; }).readiness().recognizer);
}

// Three failures, each thrown in its own way: JSON that decodes to an array, JSON that does not
// decode, and output that is not UTF-8. None may leave the recognition folder behind.
TEST(SpeechCaptions, OtherFailuresPassOnAndTheFolderStillGoes) {
  SpeechFolder folder;
  Clips clips;
  OwnTemporaryArea area;
  folder.caption("[1, 2]");
  EXPECT_EQ(codeOf(folder.captions(), clips.withSound()), "invalid_json");
  folder.caption("{ not json");
  EXPECT_THROW(runToEnd(folder.captions().recognize(clips.withSound())), Json::parse_error);
  folder.caption(R"({"transcription":[{"offsets":{"from":0,"to":1000},"text":"x"}]})");
  folder.mode("bad-output");
  EXPECT_THROW(runToEnd(folder.captions().recognize(clips.withSound())), Utf8Error);
  EXPECT_EQ(area.speechFolders(), 0u);
}

// For ffmpeg the first step fails; for whisper-cli the real extraction runs first, so the error
// arises with the audio already written.
TEST(SpeechCaptions, AProgramThatCannotStartPassesItsStartError) {
  Clips clips;
  OwnTemporaryArea area;
  for (const char* program : {"ffmpeg", "whisper-cli"}) {
    SpeechFolder folder;
    const fs::path file = folder.bin() / program;
    const fs::path copy = folder.root() / "not-executable";
    // fs::permissions follows links, so applied to the ffmpeg link it would reach the system's
    // program. copy_file copies what the link points to, and the rename puts that copy in the
    // link's place.
    fs::copy_file(file, copy);
    fs::remove(file);
    fs::rename(copy, file);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THROW(runToEnd(folder.captions().recognize(clips.withSound())), ProcessStartError)
        << program;
  }
  // Counted after the loop, when the SpeechFolders made inside this area are gone; their names
  // carry the counted prefix too.
  EXPECT_EQ(area.speechFolders(), 0u);
}

}  // namespace
}  // namespace vantle
