// The whole road of an export on this machine: clips and a logo in a file store, a studio
// document, submit, and every job rendered by the real host with ffmpeg.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/linux_host.h"
#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/render/caption_document.h"
#include "local/render/description_texts.h"
#include "local/render/output_geometry.h"
#include "local/render/png_writer.h"
#include "local/render/studio_document.h"
#include "local/store/intake.h"
#include "local/store/ledger.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Durations are compared within one frame plus a millisecond, about 0.034 s, since a movie can
// only end on a whole frame.
constexpr double kFrame = 1.0 / 30;  // the merge's output rate
// Any two of these four colours differ by more than near()'s tolerance of 40 in at least one
// channel, so a sampled pixel cannot pass for two of them. Keep that distance when changing one.
const QColor kLogoColour(230, 40, 200);
const QColor kBorderColour(20, 200, 40);
const QColor kPlainBackground(30, 60, 220);  // the video logo's backdrop, matted away
const QColor kShapeColour(240, 220, 30);     // the shape in the middle of the video logo

// The result is returned unjudged; each helper that calls this checks succeeded() and prints the
// tool's error output.
ProcessResult run(const std::string& program, std::vector<std::string> arguments) {
  ProcessRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  request.timeLimit = std::chrono::seconds(30);
  return runProcessSync(request);
}

// What ffmpeg is asked to make, and also what the tests later expect of the rendered movie.
struct SourceClip {
  std::string name;
  int width;
  int height;
  double seconds;
  // False means no audio stream at all, not a silent one.
  bool sound;
};

// A moving test picture at 30 frames a second, with a tone when `sound`.
fs::path makeClip(const fs::path& folder, const SourceClip& clip) {
  // Six decimals, as in "1.500000". Picture and tone share this text, so both are asked to end
  // together.
  const std::string length = std::to_string(clip.seconds);
  std::vector<std::string> arguments = {"-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=s=" + std::to_string(clip.width) + "x" +
                                            std::to_string(clip.height) + ":r=30:d=" + length};
  // ffmpeg reads its arguments by position: the tone is a second input, so it has to come after
  // the first one and before the output path.
  if (clip.sound) {
    arguments.insert(arguments.end(),
                     {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + length, "-c:a", "aac"});
  }
  const fs::path path = folder / clip.name;
  arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                     "yuv420p", path.string()});
  const auto result = run("ffmpeg", arguments);
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  return path;
}

// A 160x80 logo clip: a plain backdrop with a box in the middle (x 40-120, y 20-60).
fs::path makeLogoClip(const fs::path& folder) {
  // QColor names a colour "#1e3cdc"; ffmpeg is given "0x1e3cdc", so the leading sign is cut off
  // and replaced.
  const auto colour = [](const QColor& c) { return "0x" + c.name().mid(1).toStdString(); };
  const fs::path path = folder / "logo.mp4";
  const auto result =
      run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                     "color=c=" + colour(kPlainBackground) + ":s=160x80:r=30:d=1", "-vf",
                     "drawbox=x=40:y=20:w=80:h=40:t=fill:color=" + colour(kShapeColour), "-c:v",
                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string()});
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  return path;
}

// Picture and container durations are kept apart because the container also covers the sound,
// which can run a little past the last frame.
struct MovieFacts {
  std::string videoCodec;
  int width = 0;
  int height = 0;
  double videoSeconds = 0;
  std::string audioCodec;  // empty without sound
  double seconds = 0;      // the container's duration
  std::string formatName;
};

MovieFacts probeMovie(const std::string& movie) {
  const auto result =
      run("ffprobe", {"-v", "error", "-show_entries",
                      "stream=codec_type,codec_name,width,height,duration:format=duration,"
                      "format_name",
                      "-of", "json", movie});
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  // With exceptions switched off, unreadable output becomes a discarded value, which is not an
  // object. The default facts then go back, and their empty codec and zero sizes fail the caller's
  // expectations.
  const Json answer = Json::parse(result.standardOutput, nullptr, false);
  MovieFacts facts;
  if (!answer.is_object()) return facts;
  for (const auto& stream : answer.value("streams", Json::array())) {
    if (stream.value("codec_type", "") == "video") {
      facts.videoCodec = stream.value("codec_name", "");
      facts.width = stream.value("width", 0);
      facts.height = stream.value("height", 0);
      // ffprobe writes durations as JSON strings but sizes as numbers, hence the conversion here
      // and none for width and height.
      facts.videoSeconds = std::stod(stream.value("duration", "0"));
    } else if (stream.value("codec_type", "") == "audio") {
      facts.audioCodec = stream.value("codec_name", "");
    }
  }
  const Json format = answer.value("format", Json::object());
  facts.seconds = std::stod(format.value("duration", "0"));
  facts.formatName = format.value("format_name", "");
  return facts;
}

// Seeks to the given time before decoding and writes a single frame. If the picture cannot be
// read, the QImage is null with width 0, so callers assert the width before sampling pixels.
QImage frameAt(const std::string& movie, double seconds, const fs::path& picture) {
  const auto result = run("ffmpeg", {"-v", "error", "-y", "-ss", std::to_string(seconds), "-i",
                                     movie, "-frames:v", "1", picture.string()});
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  return QImage(QString::fromStdString(picture.string()));
}

// H.264 in 4:2:0 moves colours a little, most near edges.
bool near(const QColor& seen, const QColor& wanted, int tolerance = 40) {
  // Each channel has to be within the tolerance by itself. For a wanted green of 200, 160 to 240
  // passes, but a red that is 41 off still rejects the pixel.
  return std::abs(seen.red() - wanted.red()) <= tolerance &&
         std::abs(seen.green() - wanted.green()) <= tolerance &&
         std::abs(seen.blue() - wanted.blue()) <= tolerance;
}

::testing::AssertionResult colourAt(const QImage& frame, int x, int y, const QColor& wanted) {
  const QColor seen = frame.pixelColor(x, y);
  if (near(seen, wanted)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << x << ", " << y << ") is " << seen.name().toStdString() << ", not "
         << wanted.name().toStdString();
}

// The border colour has to equal kBorderColour, and the border width is a share of the frame's
// shorter side. Full logo opacity over a fully transparent logo background lets the logo's own
// colour reach the sampled pixel.
Json design() {
  return Json::parse(R"({"background":"blur","blur":20,"border":"solid","borderWidth":0.03,
      "borderColor":{"r":20,"g":200,"b":40},"logoOpacity":1,"logoBackground":"none",
      "logoBackgroundOpacity":0,"logoBackgroundColor":{"r":0,"g":0,"b":0}})");
}

// The placement is in fractions of the frame: this box spans 0.55 to 0.9 of the width. The video
// logo test starts from the same map and replaces kind, removeBackground and placement.
Json logoMap(const std::string& markId) {
  Json logo = Json::parse(R"({"kind":"png_transparent","assetId":null,"buttonPreset":null,
      "buttonLabel":null,"removeBackground":false,
      "placement":{"x":0.55,"y":0.04,"width":0.35,"height":0.1}})");
  logo["assetId"] = markId;
  return logo;
}

// Gives each test a ledger, an intake and a host of its own in a temporary folder. Tests add
// clips, save a document, submit it and then render the queued jobs, in that order, since submit()
// takes no document itself.
class RenderEndToEndTest : public ::testing::Test {
 protected:
  RenderEndToEndTest()
      : _ledger(Ledger::file((root() / "vantle.sqlite").string())),
        _intake(_ledger),
        _host(HostLaunch{}) {}

  fs::path root() const { return fs::path(_dir.path().toStdString()) / "store"; }
  // Sources are kept beside the store folder, not in it, so they do not mix with the exports found
  // under root().
  fs::path media() const {
    const auto path = fs::path(_dir.path().toStdString()) / "media";
    fs::create_directories(path);
    return path;
  }

  // The logo is one flat colour, so the middle of its box shows that colour wherever scaling puts
  // the edges. Returns the mark's id for logoMap().
  std::string addLogo() {
    Raster logo(64, 32);
    logo.fill(0, 0, 64, 32, kLogoColour.red(), kLogoColour.green(), kLogoColour.blue());
    const auto bytes = encodePng(logo);
    const auto path = media() / "logo.png";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return _intake.addMark(static_cast<std::int64_t>(bytes.size()), "logo.png", path.string()).id;
  }

  void addClips(const std::vector<SourceClip>& clips) {
    for (const auto& clip : clips) {
      const auto path = makeClip(media(), clip);
      _intake.addUpload(static_cast<std::int64_t>(fs::file_size(path)), clip.name, path.string());
    }
  }

  // Renders one job after another, each run to its end. An error from a job leaves the loop and
  // the jobs behind it stay unrendered, so the corrupt source test runs a loop of its own.
  void renderQueued() {
    for (const auto& id : _intake.queuedJobIds()) runToEnd(_intake.renderJob(_host, id));
  }

  // A column name cannot be a bound parameter, so it is joined into the SQL text; pass only
  // literals. The id is bound. An id without a row makes getColumn throw, which fails the test.
  std::string jobColumn(const std::string& jobId, const char* column) {
    SQLite::Statement row(_ledger.database(),
                          std::string("SELECT ") + column + " FROM jobs WHERE id = ?");
    row.bind(1, jobId);
    row.executeStep();
    return row.getColumn(0).getString();
  }

  // The order of these members matters. The constructor calls root(), which reads _dir, and
  // _intake is built from _ledger. Destruction runs the other way, so the ledger is gone before
  // the temporary folder is removed.
  QTemporaryDir _dir;
  Ledger _ledger;
  Intake _intake;
  LinuxHost _host;
};

// One clip is wider than tall with sound, the other taller than wide without, so both shapes and
// both audio cases go through the same document.
TEST_F(RenderEndToEndTest, SubmittedClipsBecomeFinishedMovies) {
  // Jobs and descriptions are matched to this list by index below, so they are expected in upload
  // order.
  const std::vector<SourceClip> sources = {{"wide.mp4", 320, 240, 1.5, true},
                                           {"tall.mp4", 240, 320, 1.0, false}};
  addClips(sources);
  Json doc = Json::parse(defaultCaptionSpec());
  doc["quality"] = "economy";
  doc["logo"] = logoMap(addLogo());
  doc["texts"] = Json::array({captionDocument("Hello there", "classic", 0.72),
                              captionDocument("Second", "outline", 0.86)});
  doc["design"] = design();
  _intake.saveSpec(encodeJson(doc));
  _intake.submit();
  renderQueued();

  const FrameSize frame = frameSize("r9x16", "economy");
  const PixelBox logoBox = pixelBox(doc["logo"]["placement"], frame.width, frame.height);
  // Cut down to whole pixels: a shorter side of 540 gives 16.2, so a band of 16, and band / 2
  // samples 8 pixels in, at its middle.
  const int band = static_cast<int>(0.03 * std::min(frame.width, frame.height));
  const auto jobs = _intake.jobs();
  ASSERT_EQ(jobs.size(), sources.size());
  const auto descriptions = _intake.descriptions();
  ASSERT_EQ(descriptions.size(), sources.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const SourceClip& source = sources[i];
    SCOPED_TRACE(source.name);
    EXPECT_EQ(jobColumn(jobs[i].id, "state"), "ready");
    const std::string movie = jobColumn(jobs[i].id, "output_path");
    EXPECT_EQ(movie, (root() / "exports" / (jobs[i].id + ".mp4")).string());

    const MovieFacts facts = probeMovie(movie);
    EXPECT_NE(facts.formatName.find("mp4"), std::string::npos) << facts.formatName;
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_EQ(facts.width, frame.width);
    EXPECT_EQ(facts.height, frame.height);
    EXPECT_NEAR(facts.videoSeconds, source.seconds, kFrame + 1e-3);
    EXPECT_EQ(facts.audioCodec, source.sound ? "aac" : "");

    // The logo in its box, and the border band at the edge of the fitted picture.
    const QImage picture = frameAt(movie, 0.5, media() / ("frame" + std::to_string(i) + ".png"));
    // Stops here on an unreadable or wrongly sized frame, as the pixel positions below would mean
    // nothing in it.
    ASSERT_EQ(picture.width(), frame.width);
    EXPECT_TRUE(colourAt(picture, logoBox.x + logoBox.width / 2, logoBox.y + logoBox.height / 2,
                         kLogoColour));
    // The smaller ratio keeps the whole clip visible. In a 540x960 frame, 320x240 gives
    // min(1.6875, 4), a picture of 540x405 starting at y 277, while 240x320 gives min(2.25, 3), a
    // picture of 540x720 starting at y 120.
    const double scale = std::min(static_cast<double>(frame.width) / source.width,
                                  static_cast<double>(frame.height) / source.height);
    const int fittedWidth = static_cast<int>(std::lround(source.width * scale));
    const int fittedHeight = static_cast<int>(std::lround(source.height * scale));
    const int left = (frame.width - fittedWidth) / 2;
    const int top = (frame.height - fittedHeight) / 2;
    EXPECT_TRUE(colourAt(picture, left + band / 2, top + fittedHeight / 2, kBorderColour));
    // Sampled at half the frame's width, which is left of the logo's box starting at 0.55, so the
    // logo cannot cover the band here.
    EXPECT_TRUE(colourAt(picture, left + fittedWidth / 2, top + band / 2, kBorderColour));
    // The last column of the picture is left + fittedWidth - 1, so the right band is measured
    // inward from there.
    EXPECT_TRUE(colourAt(picture, left + fittedWidth - 1 - band / 2, top + fittedHeight / 3,
                         kBorderColour));

    // The expected texts are worked out again from the source's name, the finished movie's
    // container duration and the captions.
    const Draft draft =
        clipDraft("en", ClipFacts{source.name, facts.seconds, "r9x16", {"Hello there", "Second"}});
    // The id is copied from the stored row, so this compares only title, summary and tags.
    EXPECT_EQ(descriptions[i],
              (StoredDescription{descriptions[i].id, draft.title, draft.summary, draft.tags}));
  }
  for (const auto& clip : _intake.batchItems(_intake.batches().at(0).id)) {
    EXPECT_EQ(clip.status, "ready") << clip.name;
  }
  const StoredBatch batch = _intake.batches().at(0);
  EXPECT_EQ(batch.status, "ready");
  ASSERT_TRUE(batch.encoderMode);
  // Which encoder runs depends on the machine, so either mode passes, but the backend has to agree
  // with the mode.
  EXPECT_TRUE(*batch.encoderMode == "hardware" || *batch.encoderMode == "software");
  EXPECT_EQ(batch.encoderBackend, *batch.encoderMode == "software" ? "libx264" : "h264_vaapi");
}

// Uploads of 2.0, 1.5 and 2.0 seconds become one movie. Each loses 0.2 at the start and 0.1 at the
// end, which leaves 4.6 seconds, and two transitions of 0.5 bring that to 3.6.
TEST_F(RenderEndToEndTest, MergeKeepsTheTrimmedLengthsLessTheTransitions) {
  const std::vector<SourceClip> sources = {{"one.mp4", 320, 240, 2.0, true},
                                           {"two.mp4", 240, 320, 1.5, false},
                                           {"three.mp4", 320, 240, 2.0, true}};
  addClips(sources);
  Json doc = Json::parse(defaultCaptionSpec());
  doc["quality"] = "economy";
  doc["texts"] = Json::array({captionDocument("Together")});
  doc["merge"] = Json::parse(R"({"enabled":true,"trimStartSec":0.2,"trimEndSec":0.1,
      "transition":"wipeleft","transitionDurationSec":0.5})");
  _intake.saveSpec(encodeJson(doc));
  _intake.submit();
  // Merging turns the three clips into a single job, where the unmerged tests get one for each
  // clip.
  ASSERT_EQ(_intake.queuedJobIds().size(), 1u);
  renderQueued();

  const auto job = _intake.jobs().at(0);
  EXPECT_EQ(jobColumn(job.id, "state"), "ready");
  const MovieFacts facts = probeMovie(jobColumn(job.id, "output_path"));
  double kept = 0;
  for (const auto& source : sources) kept += source.seconds - 0.2 - 0.1;
  // Three clips have two joins, and at each join the neighbours overlap for the length of the
  // transition, so that time counts once instead of twice.
  EXPECT_NEAR(facts.videoSeconds, kept - 2 * 0.5, kFrame + 1e-3);
  EXPECT_EQ(facts.videoCodec, "h264");
  // The merged movie has sound even though the middle clip has no audio stream.
  EXPECT_EQ(facts.audioCodec, "aac");
  const FrameSize frame = frameSize("r9x16", "economy");
  EXPECT_EQ(facts.width, frame.width);
  EXPECT_EQ(facts.height, frame.height);
  EXPECT_EQ(_intake.batches().at(0).status, "ready");
  for (const auto& clip : _intake.batchItems(_intake.batches().at(0).id)) {
    EXPECT_EQ(clip.status, "ready");
  }
  ASSERT_EQ(_intake.descriptions().size(), 1u);
  // The single description takes its title from the first clip, one.mp4, without the extension.
  EXPECT_EQ(_intake.descriptions()[0].title, "one");
}

TEST_F(RenderEndToEndTest, CorruptSourceFailsItsJobWhileTheOthersStillRender) {
  // Sound clips are queued on both sides of the broken one, so the test also sees whether the
  // queue goes on after a failure.
  addClips({{"first.mp4", 320, 240, 1.0, true}});
  // A clip cut in half loses its moov atom at the end: ffmpeg cannot open it at all.
  const fs::path broken = makeClip(media(), {"broken.mp4", 320, 240, 1.0, true});
  // Cut before the upload is registered, so the size given to addUpload is that of the damaged
  // file and the failure comes from rendering it.
  fs::resize_file(broken, fs::file_size(broken) / 2);
  _intake.addUpload(static_cast<std::int64_t>(fs::file_size(broken)), "broken.mp4",
                    broken.string());
  addClips({{"last.mp4", 240, 320, 1.0, false}});
  Json doc = Json::parse(defaultCaptionSpec());
  doc["quality"] = "economy";
  doc["texts"] = Json::array({captionDocument("Batch")});
  _intake.saveSpec(encodeJson(doc));
  _intake.submit();

  // One entry for each job in queue order, empty for success. When renderJob throws, the empty
  // entry is skipped and the code is added instead, so the positions still match the jobs.
  std::vector<std::string> codes;
  for (const auto& id : _intake.queuedJobIds()) {
    try {
      runToEnd(_intake.renderJob(_host, id));
      codes.emplace_back();
    } catch (const QuotaException& failure) {
      codes.push_back(failure.code());
    }
  }
  ASSERT_EQ(codes, (std::vector<std::string>{"", "render_failed", ""}));

  const auto jobs = _intake.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  const auto clips = _intake.batchItems(_intake.batches().at(0).id);
  ASSERT_EQ(clips.size(), 3u);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(clips[i].name);
    // Jobs and clips come from separate queries and are paired by index, so the pairing is proved
    // before the clip's name decides what to expect.
    ASSERT_EQ(jobs[i].clipId, clips[i].id);
    const fs::path movie = root() / "exports" / (jobs[i].id + ".mp4");
    if (clips[i].name == "broken.mp4") {
      EXPECT_EQ(jobColumn(jobs[i].id, "state"), "failed");
      EXPECT_EQ(jobColumn(jobs[i].id, "error_code"), "render_failed");
      EXPECT_EQ(jobColumn(jobs[i].id, "output_path"), "");
      // A failed render must leave no partial movie under the export's name.
      EXPECT_FALSE(fs::exists(movie));
      EXPECT_NE(clips[i].status, "ready");
    } else {
      EXPECT_EQ(jobColumn(jobs[i].id, "state"), "ready");
      EXPECT_EQ(jobColumn(jobs[i].id, "output_path"), movie.string());
      const MovieFacts facts = probeMovie(movie.string());
      EXPECT_EQ(facts.videoCodec, "h264");
      EXPECT_NEAR(facts.videoSeconds, 1.0, kFrame + 1e-3);
      EXPECT_EQ(clips[i].status, "ready");
    }
  }
  // One failed job marks the whole batch as failed, although two of its three movies are ready.
  EXPECT_EQ(_intake.batches().at(0).status, "failed");
}

// Puts a logo video with a plain backdrop over a clip and samples the frame: the backdrop has to
// be gone and the shape in its middle still there.
TEST_F(RenderEndToEndTest, VideoLogoLosesItsPlainBackground) {
  addClips({{"clip.mp4", 320, 240, 1.5, false}});
  const fs::path logoClip = makeLogoClip(media());
  const MarkReference mark = _intake.addMark(static_cast<std::int64_t>(fs::file_size(logoClip)),
                                             "logo.mp4", logoClip.string());
  Json doc = Json::parse(defaultCaptionSpec());
  doc["quality"] = "economy";
  doc["texts"] = Json::array({captionDocument("Matte")});
  // Over the black fill above the fitted clip, so what shows through the matte is known.
  doc["logo"] = logoMap(mark.id);
  doc["logo"]["kind"] = "video_overlay";
  doc["logo"]["removeBackground"] = true;
  // The box ends at 0.27 of the height. In a 540x960 frame that is about y 259, while the fitted
  // 320x240 clip starts at y 277, so the logo stays clear of the picture.
  doc["logo"]["placement"] = Json::parse(R"({"x":0.1,"y":0.02,"width":0.8,"height":0.25})");
  _intake.saveSpec(encodeJson(doc));
  _intake.submit();
  renderQueued();

  const auto job = _intake.jobs().at(0);
  ASSERT_EQ(jobColumn(job.id, "state"), "ready");
  const std::string movie = jobColumn(job.id, "output_path");
  // The logo clip lasts one second and the source 1.5, so this also shows that the logo does not
  // set the movie's length.
  EXPECT_NEAR(probeMovie(movie).videoSeconds, 1.5, kFrame + 1e-3);

  // The 2:1 logo fitted (contain, centred) in its box.
  const FrameSize frame = frameSize("r9x16", "economy");
  const PixelBox box = pixelBox(doc["logo"]["placement"], frame.width, frame.height);
  // 160 and 80 are the size makeLogoClip() draws. A 432x240 box gives min(2.7, 3), so the logo
  // becomes 432x216 with 12 pixels free above and below.
  const double scale = std::min(box.width / 160.0, box.height / 80.0);
  const int width = static_cast<int>(scale * 160);
  const int height = static_cast<int>(scale * 80);
  const int left = box.x + (box.width - width) / 2;
  const int top = box.y + (box.height - height) / 2;
  // Turns fractions of the fitted logo into frame pixels. The box drawn at x 40-120 and y 20-60
  // covers 0.25 to 0.75 in both directions, which decides the points chosen below.
  const auto at = [&](double x, double y) {
    return std::pair(left + static_cast<int>(x * width), top + static_cast<int>(y * height));
  };
  // 0.7 seconds lies within both the one-second logo clip and the movie.
  const QImage picture = frameAt(movie, 0.7, media() / "frame.png");
  ASSERT_EQ(picture.width(), frame.width);
  const QColor black(0, 0, 0);
  // Each point has one coordinate at 0.1 or 0.9, outside the shape, so it falls on the backdrop
  // near the middle of a side.
  for (const auto& [x, y] : {at(0.1, 0.5), at(0.9, 0.5), at(0.5, 0.1), at(0.5, 0.9)}) {
    // Checked apart from the black below so that a backdrop left in place shows up as such, not
    // merely as a wrong colour.
    EXPECT_FALSE(near(picture.pixelColor(x, y), kPlainBackground)) << x << ", " << y;
    EXPECT_TRUE(colourAt(picture, x, y, black));
  }
  // The centre and two points off it, all within 0.25 to 0.75, show that removing the backdrop did
  // not eat into the shape.
  for (const auto& [x, y] : {at(0.5, 0.5), at(0.35, 0.4), at(0.65, 0.6)}) {
    EXPECT_TRUE(colourAt(picture, x, y, kShapeColour));
  }
}

}  // namespace
}  // namespace vantle
