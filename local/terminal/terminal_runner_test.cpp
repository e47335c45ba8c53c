// Terminal jobs run in this process against the real host, as the terminal programs run them:
// real ffmpeg renders tiny clips, the stand-in yt-dlp answers for links and a loopback service
// for the AI texts. What is checked is what a user of the terminal sees: the manifest, the files
// of the job folder and the codes.

#include "local/terminal/terminal_runner.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_launch.h"
#include "host/linux_host.h"
#include "local/channel/json.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/helpers/ytdlp_stand_in_test.h"
#include "local/terminal/copy_service_test.h"
#include "local/terminal/terminal_config.h"
#include "local/terminal/terminal_job.h"
#include "local/testing/mount_namespace.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::readText;
using testing::writeText;

using Keys = std::vector<std::string>;

const Keys kFactualMovie = {"index", "input_index", "id",    "status",
                            "path",  "file_uri",    "bytes", "text"};

Keys keysOf(const Json& map) {
  Keys keys;
  for (const auto& item : map.items()) keys.push_back(item.key());
  return keys;
}

// The manifest's keys for a job that ended with `error` ("" when it ran through) and, when asked,
// with the failed clean-up of its work folder.
Keys manifestKeys(const std::string& error, bool cleanupError = false) {
  Keys keys = {"schema_version", "job_id", "started_at", "output_directory",
               "manifest_path",  "status", "videos"};
  if (!error.empty()) keys.push_back("error");
  if (cleanupError) keys.push_back("cleanup_error");
  keys.push_back("finished_at");
  return keys;
}

// Every name in the folder, hidden ones too, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void makeClip(const fs::path& path, const std::string& size) {
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = {
      "-nostdin", "-v",      "error",      "-y",
      "-f",       "lavfi",   "-i",         "testsrc=size=" + size + ":rate=10:duration=1.5",
      "-pix_fmt", "yuv420p", path.string()};
  ASSERT_TRUE(runProcessSync(request).succeeded()) << path;
}

// The bytes of a small half-transparent PNG.
std::string pngBytes() {
  QImage logo(16, 8, QImage::Format_ARGB32);
  logo.fill(QColor(230, 40, 200, 180));
  const fs::path file = fs::temp_directory_path() / ("vantle-logo-" + std::to_string(::getpid()));
  EXPECT_TRUE(logo.save(QString::fromStdString(file.string()), "PNG"));
  std::string bytes = readText(file);
  fs::remove(file);
  return bytes;
}

// A job document rendered small and fast, with factual texts unless the case says otherwise.
Json jobOf(const std::vector<std::string>& sources) {
  Json job = {{"schema_version", 1}, {"videos", Json::array()}};
  for (const auto& source : sources) job["videos"].push_back({{"source", source}});
  job["render"] = {{"aspect", "r1x1"}, {"quality", "economy"}};
  job["text_generation"] = {{"mode", "factual"}};
  return job;
}

Json with(Json job, const std::string& pointer, Json value) {
  job[Json::json_pointer(pointer)] = std::move(value);
  return job;
}

// What the run let the test see besides its manifest.
struct Seen {
  std::vector<std::string> events;
  // The work folder's names when the first movie started, and the bytes of its default logo.
  std::vector<std::string> workFiles;
  std::string defaultLogo;
  bool ytdlpRan = false;
  std::vector<Json> aiRequests;  // the chat completions the AI service was asked
};

// What a case may change before its job runs.
struct CaseSetup {
  testing::YtDlpStandIn& ytdlp;
  testing::CopyService& ai;
  TerminalConfig& config;
  TerminalRunnerOptions& options;
};

struct RunnerCase {
  std::string label;
  Json job;
  std::string env;  // lines for the job's ".env" after the output folder's
  std::function<void(CaseSetup&)> setUp;
  std::string status;
  std::string error;          // the job's own "error"; "" when it ran through
  std::vector<Keys> entries;  // the keys of each movie's entry, in order
  std::function<void(const Json& manifest, const Seen& seen)> check;
};

constexpr TogetherLimits kTestLimits{milliseconds(3000), milliseconds(3000), milliseconds(3000),
                                     milliseconds(3000)};

class TerminalRunnerTest : public ::testing::Test {
 protected:
  using OnEvent = std::function<void(const std::string& event, const fs::path& out)>;

  static void SetUpTestSuite() {
    // A key in the developer's own shell would make "auto" jobs ask the AI service.
    ::unsetenv("TOGETHER_API_KEY");
    _clips = std::make_unique<PrivateTempDir>("vantle-runner-clips-");
    makeClip(clip("a.mp4"), "64x48");
    makeClip(clip("b.mp4"), "48x64");
  }
  static void TearDownTestSuite() { _clips.reset(); }

  static std::string clip(const std::string& name) { return (_clips->path() / name).string(); }

  // Runs the case's job in a root of its own and checks what every job leaves behind.
  Json runCase(const RunnerCase& c, const OnEvent& onEvent = {}) {
    SCOPED_TRACE(c.label);
    const fs::path root = _root.path() / std::to_string(++_runs);
    const fs::path out = root / "out";
    fs::create_directories(root / "jobs");
    writeText(root / ".env", "VT_OUTPUT_DIR=out\n" + c.env);
    TerminalConfig config = TerminalConfig::load((root / ".env").string(), "");
    testing::YtDlpStandIn ytdlp;
    testing::CopyService ai;
    TerminalRunnerOptions options;
    options.downloader = ytdlp.options();
    options.copy = {TogetherClient(ai.baseUrl(), kTestLimits), SpeechCaptions(noRecogniser())};
    CaseSetup setup{ytdlp, ai, config, options};
    if (c.setUp) c.setUp(setup);

    Seen seen;
    TerminalRunner runner(
        std::move(config), _host,
        [&](const std::string& event) {
          seen.events.push_back(event);
          if (event == "rendering:1") noteWorkFolder(out, seen);
          if (onEvent) onEvent(event, out);
        },
        std::move(options));
    const TerminalResult result =
        runToEnd(runner.run(TerminalJob::parse(c.job, (root / "jobs").string())));
    const Json& manifest = result.manifest;
    seen.ytdlpRan = fs::exists(ytdlp.file("last-arguments"));
    seen.aiRequests = ai.completionRequests();

    EXPECT_EQ(result.exitCode(), c.status == "completed" ? 0 : 2);
    EXPECT_EQ(manifest.value("status", ""), c.status);
    EXPECT_EQ(manifest.value("error", ""), c.error);
    const Json videos = manifest.value("videos", Json::array());
    EXPECT_EQ(videos.size(), c.entries.size());
    const fs::path folder = manifest.value("output_directory", "");
    EXPECT_EQ(folder.parent_path(), out);
    std::vector<std::string> files = {fs::path(manifest.value("manifest_path", "")).filename()};
    for (std::size_t i = 0; i < videos.size() && i < c.entries.size(); ++i) {
      const Json& entry = videos[i];
      EXPECT_EQ(keysOf(entry), c.entries[i]) << "movie " << i << ": " << entry.dump();
      EXPECT_EQ(entry.value("index", -1), static_cast<int>(i));
      if (entry.value("status", "") != "completed") continue;
      const fs::path movie = entry.value("path", "");
      EXPECT_EQ(movie, folder / ("video-00" + std::to_string(i + 1) + ".mp4"));
      EXPECT_EQ(entry.value("bytes", std::int64_t(-1)),
                static_cast<std::int64_t>(fs::file_size(movie)));
      files.push_back(movie.filename());
    }
    // Only the manifest, written whole, and the movies: no side images, and no work folder
    // unless the manifest says it stayed.
    if (manifest.contains("cleanup_error")) files.emplace_back(".work");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(namesIn(folder), files);
    EXPECT_EQ(readText(manifest.value("manifest_path", "")), manifest.dump(2) + "\n");
    if (c.check) c.check(manifest, seen);
    return manifest;
  }

  // A recogniser folder with no programs: the movies' speech is never transcribed.
  static SpeechOptions noRecogniser() {
    SpeechOptions speech;
    speech.folder = (_clips->path() / "no-programs").string();
    return speech;
  }

  // The only job folder under `out`.
  static fs::path jobFolder(const fs::path& out) {
    const std::vector<std::string> jobs = namesIn(out);
    EXPECT_EQ(jobs.size(), 1u);
    return jobs.empty() ? out : out / jobs.front();
  }

  static void noteWorkFolder(const fs::path& out, Seen& seen) {
    const fs::path work = jobFolder(out) / ".work";
    seen.workFiles = namesIn(work);
    seen.defaultLogo = readText(work / "default-logo.png");
  }

  LinuxHost _host{HostLaunch{}};
  PrivateTempDir _root{"vantle-runner-test-"};
  int _runs = 0;

 private:
  static inline std::unique_ptr<PrivateTempDir> _clips;
};

// A job that stopped before any movie: no entry, its code, and no render begun.
void expectFailedAsAWhole(const Json& manifest, const Seen& seen) {
  EXPECT_TRUE(manifest.at("videos").empty());
  EXPECT_EQ(keysOf(manifest), manifestKeys(manifest.value("error", "")));
  for (const auto& event : seen.events) EXPECT_NE(event.rfind("rendering:", 0), 0u) << event;
}

// The same, and the link never reached yt-dlp.
void expectRefusedBeforeYtDlp(const Json& manifest, const Seen& seen) {
  expectFailedAsAWhole(manifest, seen);
  EXPECT_FALSE(seen.ytdlpRan);
}

const Json kAnswer = {
    {"title", "  Test picture  "},
    {"caption", " Colour bars in motion "},
    {"description",
     " Colour bars move across a small frame while a counter ticks in the corner of the picture. "
     "The colours stay bright and even from the first frame to the last one, and the pattern "
     "slides in a steady rhythm. Nothing else appears in the frame: no people, no voices, no "
     "words besides the counter. The clip is short and silent, made to test a screen, and it "
     "shows each bar in turn. "},
    {"tags", {"test \t pattern", "#colour", "bars"}}};

void expectAiTexts(const Json& manifest, const Seen& seen) {
  const Json& entry = manifest["videos"][0];
  ASSERT_EQ(seen.aiRequests.size(), 1u);
  // The frames the host took of the movie went to the service; the silent movie gave no words.
  const Json& content = seen.aiRequests[0]["messages"][0]["content"];
  ASSERT_TRUE(content.is_array());
  EXPECT_GT(content.size(), 1u);
  EXPECT_EQ(entry["evidence"],
            (Json{{"sampled_frames", content.size() - 1}, {"speech_transcript_used", false}}));
  const std::string description = kAnswer["description"];
  EXPECT_EQ(entry["text"], (Json{{"title", "Test picture"},
                                 {"description", description.substr(1, description.size() - 2)},
                                 {"caption", "Colour bars in motion"},
                                 {"hashtags", {"#test_pattern", "#colour", "#bars"}},
                                 {"provider", "together"},
                                 {"locale", "en"}}));
}

std::vector<RunnerCase> runnerCases(const std::string& a, const std::string& b) {
  auto ytdlpSays = [](std::string out, std::string err, int status) {
    return [=](CaseSetup& s) { s.ytdlp.reply(out, err, status); };
  };
  const std::string link = "https://www.youtube.com/watch?v=abc";
  const Json imageLogo = {
      {"kind", "png_transparent"},
      {"assetId", nullptr},
      {"buttonPreset", nullptr},
      {"buttonLabel", nullptr},
      {"removeBackground", false},
      {"placement", {{"x", 0.7}, {"y", 0.06}, {"width", 0.22}, {"height", 0.1}}}};
  const Keys mergedMovie = {"index",    "input_indexes", "status", "path",
                            "file_uri", "bytes",         "text"};
  const Keys withoutAiTexts = {"index",    "input_index", "id",         "status", "path",
                               "file_uri", "bytes",       "text_error", "text"};
  const Keys withAiTexts = {"index",    "input_index", "id",       "status", "path",
                            "file_uri", "bytes",       "evidence", "text"};
  return {
      {"a link to a site that is not supported",
       jobOf({"https://example.com/clip.mp4"}),
       "",
       {},
       "failed",
       "unsupported_source",
       {},
       expectRefusedBeforeYtDlp},
      {"a source of another scheme",
       jobOf({"ftp://example.com/clip.mp4"}),
       "",
       {},
       "failed",
       "invalid_source",
       {},
       expectRefusedBeforeYtDlp},
      {"a probe that fails without a code",
       jobOf({link}),
       "",
       [](CaseSetup& s) {
         s.options.probe = [](std::string, milliseconds) -> QCoro::Task<ProbeReport> {
           co_return ProbeReport{};
         };
       },
       "failed",
       "download_failed",
       {},
       expectRefusedBeforeYtDlp},
      {"a probe that yt-dlp refuses with its reason",
       jobOf({link}),
       "",
       ytdlpSays("", "ERROR: [youtube] abc: Private video. Sign in if you've been granted access\n",
                 1),
       "failed",
       "private_or_login",
       {},
       expectFailedAsAWhole},
      {"a fetch that leaves no file",
       jobOf({link}),
       "",
       ytdlpSays(R"({"title": "Clip", "ext": "mp4"})", "", 0),
       "failed",
       "download_failed",
       {},
       expectFailedAsAWhole},
      {"a watermark file that is not there",
       with(jobOf({a}), "/watermark", {{"path", "missing.png"}}),
       "",
       {},
       "failed",
       "watermark_not_found",
       {},
       expectFailedAsAWhole},
      {"an image logo and no logo file anywhere",
       with(jobOf({a}), "/render/logo", imageLogo),
       "",
       {},
       "failed",
       "watermark_not_found",
       {},
       expectFailedAsAWhole},
      {"two clips merged into one movie",
       with(jobOf({a, b}), "/render/merge", {{"enabled", true}}),
       "",
       {},
       "completed",
       "",
       {mergedMovie},
       [](const Json& manifest, const Seen& seen) {
         EXPECT_EQ(manifest["videos"][0]["input_indexes"], Json::array({0, 1}));
         EXPECT_EQ(seen.events,
                   (std::vector<std::string>{"input_ready:1", "input_ready:2", "rendering:1"}));
       }},
      {"AI texts asked for without a key",
       with(jobOf({a}), "/text_generation", {{"mode", "ai"}}),
       "",
       {},
       "partial",
       "",
       {withoutAiTexts},
       [](const Json& manifest, const Seen& seen) {
         const Json& entry = manifest["videos"][0];
         EXPECT_EQ(entry["status"], "completed");
         EXPECT_EQ(entry["text_error"], "ai_key_required");
         EXPECT_EQ(entry["text"]["provider"], "factual");
         EXPECT_TRUE(seen.aiRequests.empty());
       }},
      {"AI texts from the service",
       with(jobOf({a}), "/text_generation", {{"mode", "ai"}}),
       "VT_TOGETHER_API_KEY=sk-test-key\n",
       [](CaseSetup& s) { s.ai.queueCompletion(testing::completion(kAnswer)); },
       "completed",
       "",
       {withAiTexts},
       expectAiTexts},
      {"the desktop default logo",
       jobOf({a}),
       "",
       [](CaseSetup& s) {
         const std::string png = pngBytes();
         s.config.logoBytes = std::vector<std::uint8_t>(png.begin(), png.end());
         s.config.logoName = "Brand.PNG";
       },
       "completed",
       "",
       {kFactualMovie},
       [](const Json&, const Seen& seen) {
         EXPECT_EQ(seen.workFiles, std::vector<std::string>{"default-logo.png"});
         EXPECT_EQ(seen.defaultLogo, pngBytes());
       }},
  };
}

TEST_F(TerminalRunnerTest, EachBranchOfARunShowsInTheManifest) {
  for (const RunnerCase& c : runnerCases(clip("a.mp4"), clip("b.mp4"))) runCase(c);
}

// A work folder that cannot be deleted (a file system mounted inside it, in a mount namespace of
// the test's own) leaves the movie completed and says so in the manifest.
TEST_F(TerminalRunnerTest, AWorkFolderThatStaysIsReported) {
  if (!vantle::testing::inPrivateMountNamespace()) {
    return vantle::testing::rerunInPrivateMountNamespace();
  }
  // Where mounting is refused there is no way to hold the folder.
  const fs::path probe = _root.path() / "mount-probe";
  fs::create_directories(probe);
  if (std::string refused = vantle::testing::mountTmpfs(probe, "64k"); !refused.empty()) {
    GTEST_SKIP() << refused;
  }
  ::umount(probe.c_str());

  fs::path held;
  const OnEvent holdWorkFolder = [&](const std::string& event, const fs::path& out) {
    if (event != "input_ready:1") return;
    held = jobFolder(out) / ".work/held";
    fs::create_directories(held);
    EXPECT_EQ(vantle::testing::mountTmpfs(held, "64k"), "");
    writeText(held / "left", "x");
  };
  const RunnerCase c = {"a work folder that stays",
                        jobOf({clip("a.mp4")}),
                        "",
                        {},
                        "completed",
                        "",
                        {kFactualMovie},
                        [](const Json& manifest, const Seen&) {
                          EXPECT_EQ(keysOf(manifest), manifestKeys("", true));
                          EXPECT_EQ(manifest.value("cleanup_error", ""),
                                    "temporary_files_retained");
                        }};
  runCase(c, holdWorkFolder);
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(::umount(held.c_str()), 0);
}

}  // namespace
}  // namespace vantle
