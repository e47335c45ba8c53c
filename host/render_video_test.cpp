/*
 * Renders small movies with the real ffmpeg and judges the results from outside. Test sources are
 * made once per suite in a shared folder; a test then adjusts a JSON render map, drives
 * renderVideo to its end through an event loop, and inspects the movie by its ffprobe streams and
 * by single decoded pixels. Expected colours follow from plain grey sources and hand-computed
 * geometry. Failure tests look at the HostError and at which files remain, and progress is polled
 * from a timer while the render runs. One test starts its own binary again in a private mount
 * namespace to fill a tiny disk.
 */
#include "host/render_video.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/testing/test_folders.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using Rgb = std::array<int, 3>;

// pixel() also uses the width as the row length of a decoded frame, so these must stay the size
// the render maps ask for.
constexpr int kWidth = 480, kHeight = 270;  // "economy" 16:9

// The static is set on the first call, so the suite's set-up and the tests of this process work
// with the same path.
fs::path folder() {
  static const fs::path own =
      vantle::testing::processFolder(fs::path(VANTLE_TEST_OUTPUT_DIR) / "host-render");
  return own;
}

MediaTools tools() {
  MediaTools t;
  t.fontsFolder = fs::path(VANTLE_BIN_DIR) / "fonts";
  return t;
}

// Blocks until the program ends or 30 seconds have passed. A failed run is reported in the result,
// so callers have to look at succeeded().
ProcessResult run(const std::string& program, std::vector<std::string> arguments) {
  ProcessRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  request.timeLimit = std::chrono::seconds(30);
  return runProcessSync(request);
}

// Makes a plain clip of grey 0x80, which the pixel checks expect back as 128 in each channel. The
// ASSERT returns from this helper alone; the caller goes on after a failure.
void makeClip(const fs::path& path, const std::string& size, int rate, double seconds, bool sound) {
  std::string length = std::to_string(seconds);
  std::vector<std::string> arguments = {
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "color=c=0x808080:s=" + size + ":r=" + std::to_string(rate) + ":d=" + length};
  if (sound) {
    // ffmpeg applies options to the next file on the command line, so the second input has to come
    // before the output's codec options, and the output path comes last.
    arguments.insert(arguments.end(),
                     {"-f", "lavfi", "-i", "sine=f=440:d=" + length, "-c:a", "aac", "-shortest"});
  }
  arguments.insert(arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()});
  ASSERT_TRUE(run("ffmpeg", arguments).succeeded()) << path;
}

// A busy picture with sound, its index at the front, so that a copy cut short still tells its
// whole length and its movie is too large for a tiny file system.
void makeBusyClip(const fs::path& path, double seconds) {
  const std::string length = std::to_string(seconds);
  ASSERT_TRUE(run("ffmpeg", {"-v",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             "testsrc2=s=320x180:r=30:d=" + length,
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=f=440:d=" + length,
                             "-c:v",
                             "libx264",
                             "-preset",
                             "ultrafast",
                             "-pix_fmt",
                             "yuv420p",
                             "-c:a",
                             "aac",
                             "-movflags",
                             "+faststart",
                             path.string()})
                  .succeeded())
      << path;
}

// A frame-sized overlay: transparent but for a green square at (20, 20), 60 pixels wide.
void makeOverlay(const fs::path& path) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  // The painter is a temporary that is gone at the end of this statement, so painting has finished
  // before the image is saved.
  QPainter(&image).fillRect(20, 20, 60, 60, QColor(0, 255, 0));
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

// Gives ffprobe's stream entries. ffprobe prints a stream's duration as text, which is why the
// tests pass it through std::stod.
Json streams(const fs::path& movie) {
  ProcessResult result =
      run("ffprobe", {"-v", "error", "-show_entries",
                      "stream=codec_type,codec_name,width,height,duration,pix_fmt", "-of", "json",
                      movie.string()});
  EXPECT_TRUE(result.succeeded());
  return Json::parse(result.standardOutput).value("streams", Json::array());
}

// Gives the first stream of the type, or a JSON null when the movie has none; the test for a movie
// without sound relies on that null.
Json stream(const Json& all, const std::string& type) {
  for (const auto& s : all) {
    if (s.value("codec_type", "") == type) return s;
  }
  return nullptr;
}

// Decodes one frame at the given second into packed RGB, three bytes a pixel and rows without
// padding, and picks one pixel. For (50, 50) the offset is (50 * 480 + 50) * 3 = 72150. Putting
// "-ss" before "-i" seeks in the input rather than decoding and dropping all that comes earlier.
Rgb pixel(const fs::path& movie, double at, int x, int y) {
  ProcessResult result =
      run("ffmpeg", {"-v", "error", "-ss", std::to_string(at), "-i", movie.string(), "-frames:v",
                     "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
  const std::string& bytes = result.standardOutput;
  std::size_t at3 = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3;
  if (!result.succeeded() || bytes.size() < at3 + 3) return {-1, -1, -1};
  // Plain char may be signed, and a byte of 255 would then turn into -1 without the cast.
  return {static_cast<unsigned char>(bytes[at3]), static_cast<unsigned char>(bytes[at3 + 1]),
          static_cast<unsigned char>(bytes[at3 + 2])};
}

::testing::AssertionResult near(Rgb actual, Rgb expected, int tolerance = 40) {
  // Each channel is compared by itself. Lossy H.264 and the trip through YUV shift colours a
  // little, so an exact match would be too strict: with the default 40, an expected 128 accepts 88
  // to 168.
  for (int i = 0; i < 3; ++i) {
    if (std::abs(actual[i] - expected[i]) > tolerance) {
      return ::testing::AssertionFailure()
             << "got " << actual[0] << "," << actual[1] << "," << actual[2] << " for "
             << expected[0] << "," << expected[1] << "," << expected[2];
    }
  }
  return ::testing::AssertionSuccess();
}

// The sources are shared by the tests and stay unchanged after set-up, while the tests give their
// own names to what they write, so the order in which they run does not matter.
class RenderVideoTest : public ::testing::Test {
 protected:
  // Order counts here: cut.mp4 is made from busy.mp4. copy_file without options throws when its
  // target exists, so the set-up needs a folder that has no cut.mp4 yet.
  static void SetUpTestSuite() {
    fs::create_directories(folder());
    // The three plain clips differ in shape, frame rate, length and sound, so merging them makes
    // the render bring unlike sources together. wide.mp4 has the shape of the output and fills it;
    // portrait.mp4 leaves room at both sides.
    makeClip(folder() / "portrait.mp4", "90x160", 30, 2.0, true);
    makeClip(folder() / "short.mp4", "160x90", 25, 1.5, false);
    makeClip(folder() / "wide.mp4", "160x90", 30, 2.0, true);
    std::ofstream(folder() / "corrupt.mp4") << std::string(4096, '\x5a');
    makeBusyClip(folder() / "busy.mp4", 4.0);
    // A third of the media data is left: the index still says four seconds.
    fs::copy_file(folder() / "busy.mp4", folder() / "cut.mp4");
    fs::resize_file(folder() / "cut.mp4", fs::file_size(folder() / "cut.mp4") / 3);
    makeOverlay(folder() / "overlay.png");
  }

  // The plainest job: no design, overlay, subtitles, logo, trim or transition. A test sets just
  // the keys it is about, so an unexpected result points at those.
  static Json renderMap(const std::string& movie, std::vector<std::string> sources) {
    return Json{{"design", nullptr},   {"subtitles", Json::array()},
                {"sources", sources},  {"clipOverlays", Json::array()},
                {"overlay", nullptr},  {"dest", (folder() / movie).string()},
                {"width", kWidth},     {"height", kHeight},
                {"trimStart", 0.0},    {"trimEnd", 0.0},
                {"transition", 0.0},   {"transitionName", "fade"},
                {"videoLogo", nullptr}};
  }

  static std::string clip(const char* name) { return (folder() / name).string(); }

  // Turns the event loop until the render ends. A failed render comes out of this call as a
  // HostError, which the failure tests catch.
  static Json render(const Json& map) { return runToEnd(renderVideo(tools(), map)); }
};

// The source is 90 x 160, so at the full height of 270 it is 270 * 90 / 160 = 151.9, or 152 pixels
// wide, and centring leaves (480 - 152) / 2 = 164 on the left. The band's 11 pixels agree with
// 0.04 * 270 = 10.8.
TEST_F(RenderVideoTest, SingleClipIsFittedBorderedOverlaidAndEncoded) {
  Json map = renderMap("single.mp4", {clip("portrait.mp4")});
  map["design"] = {{"background", "none"},
                   {"blur", 12.0},
                   {"border", "solid"},
                   {"borderWidth", 0.04},
                   {"borderColor", {{"r", 255}, {"g", 0}, {"b", 0}}}};
  map["overlay"] = (folder() / "overlay.png").string();
  Json reply = render(map);
  // With a render node present either encoder may be chosen, depending on whether the probe works,
  // so the reply is pinned down only where there is no such node.
  if (!fs::exists("/dev/dri/renderD128")) {
    EXPECT_EQ(reply.value("mode", ""), "software");
    EXPECT_EQ(reply.value("backend", ""), "libx264");
  }
  const fs::path movie = folder() / "single.mp4";
  // The reply's length is ffprobe's own for the movie, to the last digit it prints.
  ProcessResult length = run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                         "csv=p=0", movie.string()});
  ASSERT_TRUE(length.succeeded());
  EXPECT_EQ(reply.value("durationSec", 0.0), std::stod(length.standardOutput));
  Json all = streams(movie);
  Json video = stream(all, "video");
  ASSERT_TRUE(video.is_object());
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["width"], kWidth);
  EXPECT_EQ(video["height"], kHeight);
  EXPECT_NEAR(std::stod(video["duration"].get<std::string>()), 2.0, 0.05);
  EXPECT_EQ(stream(all, "audio").value("codec_name", ""), "aac");
  // The name the movie had while it was being written must be gone once the render has succeeded.
  EXPECT_FALSE(fs::exists(movie.string() + ".writing"));

  // The frame rectangle is 152 x 270 at x 164; its border band is 11 pixels wide.
  EXPECT_TRUE(near(pixel(movie, 1.0, 50, 50), {0, 255, 0}));        // overlay
  // The left band covers x 164 to 174 and the bottom one y 259 to 269, so these two points lie
  // well inside.
  EXPECT_TRUE(near(pixel(movie, 1.0, 168, 135), {255, 0, 0}));      // band, left edge
  EXPECT_TRUE(near(pixel(movie, 1.0, 240, 266), {255, 0, 0}));      // band, bottom edge
  EXPECT_TRUE(near(pixel(movie, 1.0, 240, 135), {128, 128, 128}));  // the source
  EXPECT_TRUE(near(pixel(movie, 1.0, 100, 200), {0, 0, 0}));        // black beside the frame
}

// The point (100, 200), black in the test without a background, must now carry the source's grey.
// The border colour in the map is black, yet the band must show its own gradient. Its samples sit
// two pixels inside the frame, whose columns run from 164 to 315.
TEST_F(RenderVideoTest, BlurFillAndVibrantBand) {
  Json map = renderMap("blur.mp4", {clip("portrait.mp4")});
  map["design"] = {{"background", "blur"},
                   {"blur", 20.0},
                   {"border", "vibrant"},
                   {"borderWidth", 0.04},
                   {"borderColor", {{"r", 0}, {"g", 0}, {"b", 0}}}};
  render(map);
  const fs::path movie = folder() / "blur.mp4";
  EXPECT_TRUE(near(pixel(movie, 1.0, 100, 200), {128, 128, 128}));  // the blurred grey source
  EXPECT_TRUE(near(pixel(movie, 1.0, 166, 135), {0x24, 0xD3, 0xB5}, 50));  // band starts teal
  EXPECT_TRUE(near(pixel(movie, 1.0, 313, 135), {0xFF, 0x93, 0x60}, 50));  // and ends orange
}

// The 40 x 40 logo is doubled to fill its 80 x 80 box at (100, 50), so the red square covers x 120
// to 159 and y 70 to 109. At 1.7 seconds the half-second logo is in its fourth round. The movie
// must still last 2 seconds: a looping logo may not stretch it.
TEST_F(RenderVideoTest, VideoLogoLoopsInItsBoxKeepingItsAlpha) {
  // Half a second of a red square on a transparent 40 x 40 picture, as a background-free matte.
  const fs::path logo = folder() / "logo.mov";
  // The alpha format comes before the padding, since the added margin can be transparent only in a
  // format that has alpha. The qtrle codec with argb then keeps that alpha in the file.
  ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=red:s=20x20:r=8:d=0.5,format=rgba,pad=40:40:10:10:"
                             "color=0x00000000",
                             "-c:v", "qtrle", "-pix_fmt", "argb", logo.string()})
                  .succeeded());
  Json map = renderMap("logo.mp4", {clip("wide.mp4")});
  map["videoLogo"] = logo.string();
  map["logoBox"] = {{"x", 100}, {"y", 50}, {"width", 80}, {"height", 80}};
  render(map);
  const fs::path movie = folder() / "logo.mp4";
  EXPECT_NEAR(std::stod(stream(streams(movie), "video")["duration"].get<std::string>()), 2.0, 0.05);
  EXPECT_TRUE(near(pixel(movie, 1.7, 140, 90), {255, 0, 0}));      // the square, still looping
  EXPECT_TRUE(near(pixel(movie, 1.7, 105, 55), {128, 128, 128}));  // its transparent margin
}

// Half of red over grey 128 gives 0.5 * 255 + 0.5 * 128 = 191 for red and 0.5 * 128 = 64 for the
// other two channels. A logo at full strength would give 255 and miss the tolerance of 20.
TEST_F(RenderVideoTest, VideoLogoFadesByTheLogoOpacity) {
  const fs::path logo = folder() / "faded-logo.mov";
  ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=red:s=20x20:r=8:d=0.5,format=rgba,pad=40:40:10:10:"
                             "color=0x00000000",
                             "-c:v", "qtrle", "-pix_fmt", "argb", logo.string()})
                  .succeeded());
  Json map = renderMap("faded-logo.mp4", {clip("wide.mp4")});
  map["design"] = {{"background", "none"}, {"border", "none"}, {"logoOpacity", 0.5}};
  map["videoLogo"] = logo.string();
  map["logoBox"] = {{"x", 100}, {"y", 50}, {"width", 80}, {"height", 80}};
  render(map);
  const fs::path movie = folder() / "faded-logo.mp4";
  // Red at half over the grey source; the transparent margin stays the source.
  EXPECT_TRUE(near(pixel(movie, 1.0, 140, 90), {191, 64, 64}, 20));
  EXPECT_TRUE(near(pixel(movie, 1.0, 105, 55), {128, 128, 128}, 20));
}

// Asks for the facts kept in this process first, then runs ffprobe directly rather than through
// probeMedia, so the kept values are held against a new reading of the file.
TEST_F(RenderVideoTest, FinishedMovieIsNotProbedAgain) {
  const Json map = renderMap("known.mp4", {clip("wide.mp4")});
  render(map);
  // The check of the written movie already learnt its facts, under the name it was moved to.
  const std::optional<MediaFacts> known =
      knownMediaFacts(tools(), (folder() / "known.mp4").string());
  ASSERT_TRUE(known.has_value());
  EXPECT_TRUE(known->hasVideo);
  EXPECT_EQ(known->videoCodec, "h264");
  EXPECT_NEAR(known->durationSec, 2.0, 0.1);
  // What ffprobe says of the movie now is what was kept.
  ProcessResult probed = run("ffprobe", mediaProbeArguments((folder() / "known.mp4").string()));
  ASSERT_TRUE(probed.succeeded());
  const std::optional<MediaFacts> fresh = parseMediaProbe(probed.standardOutput);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_DOUBLE_EQ(fresh->durationSec, known->durationSec);
  EXPECT_EQ(fresh->hasAudio, known->hasAudio);
  EXPECT_EQ(fresh->width, known->width);
}

// A source without sound must give a movie with no audio stream at all, not a silent one.
TEST_F(RenderVideoTest, ClipWithoutSoundHasNoAudio) {
  render(renderMap("silent.mp4", {clip("short.mp4")}));
  Json all = streams(folder() / "silent.mp4");
  EXPECT_TRUE(stream(all, "video").is_object());
  EXPECT_TRUE(stream(all, "audio").is_null());
}

TEST_F(RenderVideoTest, MergeKeepsTrimmedLengthsLessTheTransitions) {
  Json map = renderMap("merge.mp4", {clip("portrait.mp4"), clip("short.mp4"), clip("wide.mp4")});
  map["trimStart"] = 0.2;
  map["trimEnd"] = 0.1;
  map["transition"] = 0.5;
  map["transitionName"] = "wipeleft";
  // The middle clip's own overlay shows only while that clip plays.
  map["clipOverlays"] = {
      {{"overlay", nullptr}, {"subtitles", Json::array()}},
      {{"overlay", (folder() / "overlay.png").string()}, {"subtitles", Json::array()}},
      {{"overlay", nullptr}, {"subtitles", Json::array()}}};
  render(map);
  const fs::path movie = folder() / "merge.mp4";
  Json all = streams(movie);
  // Kept 1.7 + 1.2 + 1.7 seconds, less two transitions of 0.5.
  EXPECT_NEAR(std::stod(stream(all, "video")["duration"].get<std::string>()), 3.6, 1.0 / 30);
  EXPECT_EQ(stream(all, "audio").value("codec_name", ""), "aac");
  // The middle clip has no sound, yet the audio must span the whole movie, its stretch included;
  // otherwise the third clip's sound would come too early.
  EXPECT_NEAR(std::stod(stream(all, "audio")["duration"].get<std::string>()), 3.6, 0.05);
  // The second clip enters at 1.7 - 0.5 = 1.2 and is alone from 1.7 until the third enters at 1.2
  // + 1.2 - 0.5 = 1.9. The third is alone from 2.4. Hence the samples at 0.5, 1.8 and 3.0 avoid
  // both transitions; changing a trim or the transition means working them out again.
  EXPECT_TRUE(near(pixel(movie, 0.5, 50, 50), {0, 0, 0}));        // first clip: black band there
  EXPECT_TRUE(near(pixel(movie, 1.8, 50, 50), {0, 255, 0}));      // second clip alone
  EXPECT_TRUE(near(pixel(movie, 3.0, 50, 50), {128, 128, 128}));  // third clip fills the width
}

// Builds the plan with planRender and runs ffmpeg on it directly, because renderVideo gives no
// hold on the core count or the arguments.
TEST_F(RenderVideoTest, TheThreadCountsLeaveTheMovieByteForByte) {
  // ffmpeg's own thread counts (0) against the ones a render sets, for one clip and a merge.
  const std::vector<std::vector<std::string>> jobs = {
      {clip("portrait.mp4")}, {clip("portrait.mp4"), clip("short.mp4"), clip("wide.mp4")}};
  for (const auto& sources : jobs) {
    Json map = renderMap("threads.mp4", sources);
    map["transition"] = sources.size() > 1 ? 0.5 : 0.0;
    map["overlay"] = (folder() / "overlay.png").string();
    const RenderRequest request = parseRenderRequest(map);
    std::vector<SourceInfo> facts;
    for (const auto& source : sources) {
      const std::optional<MediaFacts> probed = runToEnd(probeMedia(tools(), source));
      ASSERT_TRUE(probed.has_value()) << source;
      facts.push_back({probed->durationSec, probed->hasAudio, probed->width, probed->height});
    }
    // 0 stands for ffmpeg's own counts: every thread setting of the plan is set to it.
    std::vector<std::string> movies;
    // The 0 has to stay first: its movie becomes movies[0], against which the others are compared.
    for (const unsigned cores : {0u, 8u, 15u, 64u}) {
      const fs::path movie = folder() / ("threads-" + std::to_string(cores) + ".mp4");
      RenderSetup setup{VideoEncoder::software, "", folder(), tools().fontsFolder, movie.string()};
      setup.cores = cores;
      RenderPlan plan = planRender(request, facts, setup);
      // Runs for the reference case alone. Stopping one short of the end keeps the value after an
      // option in range.
      for (std::size_t i = 0; cores == 0 && i + 1 < plan.arguments.size(); ++i) {
        const std::string& option = plan.arguments[i];
        if (option == "-threads" || option == "-filter_complex_threads")
          plan.arguments[i + 1] = "0";
      }
      ASSERT_TRUE(run("ffmpeg", plan.arguments).succeeded()) << cores;
      std::ifstream in(movie, std::ios::binary);
      movies.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Two empty files would be equal as well, so the reference must hold something.
    EXPECT_FALSE(movies[0].empty());
    for (std::size_t i = 1; i < movies.size(); ++i) {
      // Compared as a plain truth value, because EXPECT_EQ would print both movies byte by byte on
      // a mismatch.
      EXPECT_TRUE(movies[i] == movies[0]) << sources.size() << " clip(s), case " << i;
    }
  }
}

TEST_F(RenderVideoTest, ClipsAsLongAsTheTransitionMergeIntoOneTransition) {
  Json map = renderMap("exact.mp4", {clip("short.mp4"), clip("short.mp4")});
  map["transition"] = 1.5;
  render(map);
  Json all = streams(folder() / "exact.mp4");
  EXPECT_NEAR(std::stod(stream(all, "video")["duration"].get<std::string>()), 1.5, 2.0 / 30);
}

TEST_F(RenderVideoTest, SubtitlesShowOnlyBetweenTheirStartAndEnd) {
  // A solid blue plate makes the subtitle's presence visible at a point without text. Its box is
  // 0.1 * 480 = 48 and 0.1 * 270 = 27 for the corner, 240 wide and 81 high. The second subtitle
  // carries no style, to reach the default look.
  Json style = {
      {"value", ""},
      {"font", "inter"},
      {"sizeRatio", 0.05},
      {"color", {{"r", 255}, {"g", 255}, {"b", 255}}},
      {"opacity", 1},
      {"shadow", false},
      {"stroke",
       {{"enabled", false}, {"color", {{"r", 0}, {"g", 0}, {"b", 0}}}, {"widthRatio", 0}}},
      {"background",
       {{"style", "solid_bar"}, {"color", {{"r", 0}, {"g", 0}, {"b", 255}}}, {"opacity", 1}}},
      {"placement", {{"x", 0.1}, {"y", 0.1}, {"width", 0.5}, {"height", 0.3}}}};
  Json map = renderMap("subtitles.mp4", {clip("wide.mp4")});
  map["subtitles"] = {{{"start", 0.5}, {"end", 1.2}, {"text", "Hello there"}, {"style", style}},
                      {{"start", 1.3}, {"end", 1.9}, {"text", "Default look"}}};
  // A fonts folder whose name the filter graph must escape.
  MediaTools oddFonts = tools();
  // In a filter graph the colon separates options, the comma separates filters and the apostrophe
  // quotes, so an unescaped path with these would break the graph apart.
  oddFonts.fontsFolder = folder() / "fonts:a,b'c";
  fs::create_directories(oddFonts.fontsFolder);
  fs::copy_file(tools().fontsFolder / "inter.ttf", oddFonts.fontsFolder / "inter.ttf",
                fs::copy_options::overwrite_existing);
  runToEnd(renderVideo(oddFonts, map));
  const fs::path movie = folder() / "subtitles.mp4";
  // The plate covers (48, 27) to (288, 108); its corner is clear of the text.
  EXPECT_TRUE(near(pixel(movie, 0.2, 54, 32), {128, 128, 128}));
  // The same corner is read before, during and after the first subtitle, so a plate that comes too
  // early or stays too long is noticed.
  EXPECT_TRUE(near(pixel(movie, 0.8, 54, 32), {0, 0, 255}));
  EXPECT_TRUE(near(pixel(movie, 1.6, 54, 32), {128, 128, 128}));
  // Without a style: the dark pill at 72% in the box (38, 221, 404 x 28), its corners round.
  EXPECT_TRUE(near(pixel(movie, 0.8, 60, 235), {128, 128, 128}));
  // At 72% the pill lets 0.28 * 128 = 36 of the grey through in each channel; the rest is its own
  // dark colour. The next point is one pixel inside the box's corner, which the rounding leaves
  // uncovered.
  EXPECT_TRUE(near(pixel(movie, 1.6, 60, 235), {66, 60, 53}, 20));
  EXPECT_TRUE(near(pixel(movie, 1.6, 39, 222), {128, 128, 128}, 20));
}

// Covers an unreadable source, an absent input picture and a refused setting. The cases share one
// destination, so each checks that the failure left neither the movie nor its temporary file
// there.
TEST_F(RenderVideoTest, CorruptSourceFailsAndLeavesNothing) {
  const fs::path movie = folder() / "corrupt-out.mp4";
  struct Case {
    const char* name;
    Json map;
  };
  Json unknownTransition = renderMap("corrupt-out.mp4", {clip("wide.mp4"), clip("wide.mp4")});
  unknownTransition["transition"] = 0.5;
  unknownTransition["transitionName"] = "dissolve";
  const std::vector<Case> cases = {
      {"corrupt source", renderMap("corrupt-out.mp4", {clip("corrupt.mp4")})},
      {"missing overlay",
       [] {
         Json m = renderMap("corrupt-out.mp4", {clip("wide.mp4")});
         m["overlay"] = (folder() / "no-such.png").string();
         return m;
       }()},
      {"unknown transition", unknownTransition},
  };
  for (const auto& c : cases) {
    try {
      render(c.map);
      // Reached when the render did not throw; without it a wrongly successful render would be
      // caught only by the file checks below.
      ADD_FAILURE() << c.name << " rendered";
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), "render_failed") << c.name;
      EXPECT_TRUE(e.message() && !e.message()->empty()) << c.name;
    }
    EXPECT_FALSE(fs::exists(movie)) << c.name;
    EXPECT_FALSE(fs::exists(movie.string() + ".writing")) << c.name;
  }
}

// ffmpeg reads a source cut short as far as it goes and exits 0 with a shorter movie.
TEST_F(RenderVideoTest, SourceCutShortFailsAndLeavesNothing) {
  // The merge puts the whole clip first, so the shortfall shows only in the total: 4 + 4 - 0.5 =
  // 7.5 seconds are planned, while the second clip's data breaks off early.
  struct Case {
    const char* name;
    std::vector<std::string> sources;
  };
  const std::vector<Case> cases = {
      {"single clip", {clip("cut.mp4")}},
      {"merge", {clip("busy.mp4"), clip("cut.mp4")}},
  };
  const fs::path movie = folder() / "cut-out.mp4";
  for (const auto& c : cases) {
    Json map = renderMap("cut-out.mp4", c.sources);
    map["transition"] = 0.5;
    try {
      render(map);
      ADD_FAILURE() << c.name << " rendered";
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), "render_failed") << c.name;
      // Ties the failure to the message about the movie's length, so that a render failing for
      // another reason does not pass this test.
      EXPECT_NE(e.message().value_or("").find("instead of"), std::string::npos) << c.name;
    }
    EXPECT_FALSE(fs::exists(movie)) << c.name;
    EXPECT_FALSE(fs::exists(movie.string() + ".writing")) << c.name;
  }
  // The whole clip renders.
  render(renderMap("busy-out.mp4", {clip("busy.mp4")}));
  // A control: the uncut clip goes through, so the failures above come from the cut and not from
  // this kind of source.
  EXPECT_TRUE(fs::exists(folder() / "busy-out.mp4"));
}

// Run in a mount namespace of its own (see below): the movie goes to a 64 kB file system.
void renderOntoTinyFileSystem(const Json& map) {
  const fs::path tiny = folder() / "tiny";
  fs::create_directories(tiny);
  // Mounting needs privileges that the environment may not grant, so a refusal skips the test
  // instead of failing it. The skip returns from this helper only, and its caller returns straight
  // afterwards.
  if (::mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  Json onto = map;
  // The temporary file is written beside the destination, so both names lie on the tiny file
  // system and ffmpeg itself meets the full disk.
  onto["dest"] = (tiny / "movie.mp4").string();
  try {
    runToEnd(renderVideo(tools(), onto));
    ADD_FAILURE() << "rendered onto a full file system";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code(), "render_failed");
    EXPECT_NE(e.message().value_or("").find("No space left on device"), std::string::npos)
        << e.message().value_or("");
  }
  // An empty folder rules out the movie and its temporary file at once.
  EXPECT_TRUE(fs::is_empty(tiny));
}

// ffmpeg reports a movie whose end found the disk full only on its error output, and exits 0.
TEST_F(RenderVideoTest, FullFileSystemFailsAndLeavesNothing) {
  const Json map = renderMap("unused.mp4", {clip("busy.mp4")});
  // The variable marks the second run of this binary. Without this branch the test would start
  // itself over and over.
  if (std::getenv("VANTLE_TINY_FILE_SYSTEM")) {
    renderOntoTinyFileSystem(map);
    return;
  }
  // The test runs itself again in a private mount namespace, where it may mount a tmpfs that goes
  // away with it.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  ProcessRequest request;
  request.program = "unshare";
  // The filter must match this test's name. If the test is renamed and the filter is not, the
  // inner run finds no test, prints no RUN line, and the outer test is skipped.
  request.arguments = {"--mount",
                       "--propagation",
                       "private",
                       "env",
                       "VANTLE_TINY_FILE_SYSTEM=1",
                       self,
                       "--gtest_filter=RenderVideoTest.FullFileSystemFailsAndLeavesNothing"};
  request.timeLimit = std::chrono::seconds(300);
  const ProcessResult result = runProcessSync(request);
  const std::string output = result.standardOutput + result.standardError;
  // No RUN line means the inner test never began, for instance because unshare was refused.
  if (output.find("[ RUN      ]") == std::string::npos) {
    GTEST_SKIP() << "no private mount namespace: " << output;
  }
  // Checked before success, since a skipped GoogleTest run also exits with 0.
  if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_TRUE(result.succeeded()) << output;
  // The exit code alone does not tell that a test passed, so the summary must name one passed
  // test.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Asked a few times a second while a movie renders, the host tells a fraction of the planned
// length that starts at 0, never goes back and ends at 1; before and after, no render runs.
TEST_F(RenderVideoTest, ProgressRisesWhileTheMovieRenders) {
  // Far longer than the other clips, so that the render lasts for many of the 20 ms asks.
  makeBusyClip(folder() / "long.mp4", 24.0);
  const Json map = renderMap("progress-out.mp4", {clip("long.mp4")});
  const Json asked = {{"dest", map["dest"]}};
  EXPECT_TRUE(renderProgress(asked).is_null());
  std::vector<Json> told;
  QTimer ask;
  // The timer fires in the event loop that runs the render, on the same thread, so the answers
  // need no lock. It is declared after the vector it fills and is therefore destroyed first.
  QObject::connect(&ask, &QTimer::timeout, [&] { told.push_back(renderProgress(asked)); });
  ask.start(20);
  render(map);
  ask.stop();
  EXPECT_TRUE(renderProgress(asked).is_null());
  // The loop may turn once more between the render's end, which takes its progress away, and
  // the return: an ask there is rightly answered null.
  while (!told.empty() && told.back().is_null()) told.pop_back();
  ASSERT_FALSE(told.empty());
  double last = 0.0;
  bool between = false;
  for (const Json& answer : told) {
    // Only nulls at the end were dropped; one between two numbers would mean the render went
    // missing while it ran, and it fails here.
    ASSERT_TRUE(answer.is_number()) << answer.dump();
    const double fraction = answer.get<double>();
    EXPECT_GE(fraction, last);
    EXPECT_LE(fraction, 1.0);
    // Asks for at least one value strictly between the ends, since a progress that jumps from 0
    // straight to 1 would pass the other checks.
    between = between || (fraction > 0.0 && fraction < 1.0);
    last = fraction;
  }
  EXPECT_DOUBLE_EQ(told.front().get<double>(), 0.0);
  EXPECT_TRUE(between) << told.size() << " answers, the last " << last;
  // A destination that is not a text, or arguments that are no object, are answered with null
  // rather than an exception.
  EXPECT_TRUE(renderProgress(Json{{"dest", 7}}).is_null());
  EXPECT_TRUE(renderProgress(nullptr).is_null());
}

// A render that fails is no longer listed: nothing is left to tell of it.
TEST_F(RenderVideoTest, FailedRenderLeavesNoProgress) {
  // The source fails to render, so this covers the way out by exception, where the entry must be
  // taken away just as after a success.
  const Json map = renderMap("corrupt-progress.mp4", {clip("corrupt.mp4")});
  EXPECT_THROW(render(map), HostError);
  EXPECT_TRUE(renderProgress(Json{{"dest", map["dest"]}}).is_null());
}

TEST(RenderProgressTest, ReadsTheLastBlock) {
  // The two adjacent literals join to "N/A", a time that is not a number, as the first block's
  // value. The last block must win with 2000000 microseconds, or 2 seconds.
  RenderProgress p = parseProgress(
      "frame=10\nout_time_us=N/"
      "A\nprogress=continue\nframe=60\nout_time_us=2000000\nprogress=end\n");
  EXPECT_TRUE(p.ended);
  EXPECT_EQ(p.outTimeUs, 2000000);
  // A block that says "continue" is not the end, and output without any block keeps the -1 that
  // stands for no time told.
  EXPECT_FALSE(parseProgress("out_time_us=5\nprogress=continue\n").ended);
  EXPECT_EQ(parseProgress("").outTimeUs, -1);
}

}  // namespace
}  // namespace vantle
