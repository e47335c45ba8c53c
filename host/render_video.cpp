#include "host/render_video.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "host/movie_header.h"
#include "local/channel/host_channel.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRenderFailed = "render_failed";
constexpr const char* kRenderNode = "/dev/dri/renderD128";
// How far the written movie's length may be from the planned one: a few frames and the sound's
// last packet, never a lost second.
constexpr double kLengthToleranceSec = 0.5;

// Removes the movie's temporary file on every way out, unless it was renamed into place.
class TemporaryMovie {
 public:
  explicit TemporaryMovie(std::filesystem::path path) : _path(std::move(path)) { discard(); }
  ~TemporaryMovie() { discard(); }
  TemporaryMovie(const TemporaryMovie&) = delete;
  TemporaryMovie& operator=(const TemporaryMovie&) = delete;

  const std::filesystem::path& path() const { return _path; }
  void discard() {
    std::error_code ignored;
    std::filesystem::remove(_path, ignored);
  }

 private:
  std::filesystem::path _path;
};

// The renders this process runs, by their "dest", so "renderProgress" can tell how far each is.
struct RunningRender {
  std::filesystem::path progressFile;  // empty until ffmpeg runs
  double plannedSec = 0.0;
  double fraction = 0.0;  // the furthest told: an answer never goes back
};

std::map<std::string, RunningRender>& runningRenders() {
  static std::map<std::string, RunningRender> renders;
  return renders;
}

// Lists a render while it runs and takes it off the list on every way out. A second render to
// the same "dest" while one runs is not listed (its movie would clash with the first anyway).
class RenderListing {
 public:
  explicit RenderListing(std::string dest) : _dest(std::move(dest)) {
    _listed = runningRenders().emplace(_dest, RunningRender{}).second;
  }
  ~RenderListing() {
    if (_listed) runningRenders().erase(_dest);
  }
  RenderListing(const RenderListing&) = delete;
  RenderListing& operator=(const RenderListing&) = delete;

  void encoding(std::filesystem::path progressFile, double plannedSec) {
    if (!_listed) return;
    RunningRender& render = runningRenders()[_dest];
    render.progressFile = std::move(progressFile);
    render.plannedSec = plannedSec;
  }

 private:
  std::string _dest;
  bool _listed = false;
};

// ffmpeg appends a block about twice a second; the last few hundred bytes hold the newest one.
constexpr std::streamoff kProgressTail = 2048;

// The complete lines at the end of the progress file: a line still being written could be cut
// in the middle of its number.
std::string progressTail(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  const std::streamoff from = std::max<std::streamoff>(0, size - kProgressTail);
  in.seekg(from);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  const auto lastLine = tail.rfind('\n');
  if (lastLine == std::string::npos) return {};
  tail.resize(lastLine + 1);
  if (from > 0) tail.erase(0, tail.find('\n') + 1);
  return tail;
}

bool nonEmptyFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) &&
         std::filesystem::file_size(path, error) > 0;
}

bool writeText(const TextFile& file) {
  std::ofstream stream(file.path, std::ios::binary | std::ios::trunc);
  stream << file.contents;
  stream.close();
  return static_cast<bool>(stream);
}

// The sources are probed side by side: a task starts running when it is made, and a task left
// unawaited on a way out finishes on its own.
QCoro::Task<std::vector<SourceInfo>> probeSources(MediaTools tools,
                                                  std::vector<std::string> sources) {
  const std::size_t atOnce = programsAtOnce();
  std::vector<SourceInfo> facts;
  for (std::size_t first = 0; first < sources.size(); first += atOnce) {
    std::vector<QCoro::Task<std::optional<MediaFacts>>> probes;
    const std::size_t end = std::min(sources.size(), first + atOnce);
    for (std::size_t i = first; i < end; ++i) probes.push_back(probeMedia(tools, sources[i]));
    for (std::size_t i = first; i < end; ++i) {
      std::optional<MediaFacts> probed = co_await std::move(probes[i - first]);
      if (!probed || !probed->hasVideo || probed->durationSec <= 0.0) {
        throw HostError(kRenderFailed, "no video could be read from " + sources[i]);
      }
      facts.push_back({probed->durationSec, probed->hasAudio, probed->width, probed->height});
    }
  }
  co_return facts;
}

QCoro::Task<bool> vaapiWorks(MediaTools tools) {
  std::error_code error;
  if (!std::filesystem::exists(kRenderNode, error)) co_return false;
  ProcessRequest request;
  request.program = tools.ffmpeg;
  request.arguments = {"-nostdin",
                       "-v",
                       "error",
                       "-init_hw_device",
                       std::string("vaapi=va:") + kRenderNode,
                       "-filter_hw_device",
                       "va",
                       "-f",
                       "lavfi",
                       "-i",
                       "color=s=64x64:d=0.04",
                       "-vf",
                       "format=nv12,hwupload",
                       "-c:v",
                       "h264_vaapi",
                       "-frames:v",
                       "1",
                       "-f",
                       "null",
                       "-"};
  request.timeLimit = 10s;
  request.outputCap = 1u << 20;
  request.errorCap = 1u << 20;
  ProcessResult result = co_await runProcess(std::move(request));
  co_return result.succeeded();
}

ProcessRequest ffmpegRequest(const MediaTools& tools, std::vector<std::string> arguments) {
  ProcessRequest request;
  request.program = tools.ffmpeg;
  request.arguments = std::move(arguments);
  // The progress blocks go to a file, so the output stays small; "-loglevel error" keeps the
  // error stream short even for a damaged source. A render has no time limit of its own.
  request.outputCap = 64u << 20;
  request.errorCap = 16u << 20;
  return request;
}

std::string failureMessage(const ProcessRequest& request, const ProcessResult& result) {
  std::string lines = lastErrorLines(result.standardError);
  return lines.empty() ? "ffmpeg: " + describeEnd(request, result) : lines;
}

// ffmpeg reports a movie whose end could not be written (a full disk) on its error output alone
// and still exits 0.
bool outputWriteFailed(const std::string& standardError) {
  std::istringstream stream(standardError);
  for (std::string line; std::getline(stream, line);) {
    if (line.find("Error writing trailer") != std::string::npos ||
        line.find("Error closing file") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string seconds(double value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return error == std::errc() ? std::string(text, end) + " s" : std::string("?");
}

bool offLength(double actualSec, double plannedSec) {
  return std::abs(actualSec - plannedSec) > kLengthToleranceSec;
}

// What makes the written movie other than the one planned; nothing when it is that movie. A
// source cut short while it was read ends ffmpeg well, with a shorter movie. In a merge the sound
// of such a clip is still padded to its kept length, so only the picture shows the loss; a single
// clip's picture is as long as its source's, which may end before its sound.
std::optional<std::string> movieFault(const std::optional<MediaFacts>& movie,
                                      const RenderPlan& plan, bool merge) {
  if (!movie) return "the movie written cannot be read";
  if (!movie->hasVideo || movie->videoCodec != "h264") {
    return "the movie written has no H.264 video";
  }
  if (plan.hasAudio && !movie->hasAudio) return "the movie written has no sound";
  if (offLength(movie->durationSec, plan.expectedSec)) {
    return "the movie written lasts " + seconds(movie->durationSec) + " instead of " +
           seconds(plan.expectedSec);
  }
  if (merge && offLength(movie->videoDurationSec, plan.expectedSec)) {
    return "the picture of the movie written lasts " + seconds(movie->videoDurationSec) +
           " instead of " + seconds(plan.expectedSec);
  }
  return std::nullopt;
}

}  // namespace

Json encoderReply(VideoEncoder encoder) {
  if (encoder == VideoEncoder::vaapi) return Json{{"mode", "hardware"}, {"backend", "h264_vaapi"}};
  return Json{{"mode", "software"}, {"backend", "libx264"}};
}

QCoro::Task<VideoEncoder> chosenEncoder(MediaTools tools) {
  static std::optional<VideoEncoder> chosen;
  if (!chosen) {
    bool hardware = co_await vaapiWorks(tools);
    chosen = hardware ? VideoEncoder::vaapi : VideoEncoder::software;
  }
  co_return *chosen;
}

Json renderProgress(const Json& arguments) {
  const auto dest = arguments.is_object() ? arguments.find("dest") : arguments.end();
  if (!arguments.is_object() || dest == arguments.end() || !dest->is_string()) return nullptr;
  auto found = runningRenders().find(dest->get<std::string>());
  if (found == runningRenders().end()) return nullptr;
  RunningRender& render = found->second;
  if (!render.progressFile.empty() && render.plannedSec > 0.0) {
    const RenderProgress progress = parseProgress(progressTail(render.progressFile));
    if (progress.outTimeUs > 0) {
      const double done = static_cast<double>(progress.outTimeUs) / (render.plannedSec * 1e6);
      render.fraction = std::max(render.fraction, std::min(done, 1.0));
    }
  }
  return render.fraction;
}

RenderProgress parseProgress(const std::string& progressOutput) {
  RenderProgress progress;
  std::istringstream stream(progressOutput);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "progress") progress.ended = value == "end";
    if (key == "out_time_us") {
      try {
        progress.outTimeUs = std::stoll(value);
      } catch (const std::exception&) {
        // "N/A" before the first picture is written.
      }
    }
  }
  return progress;
}

bool drawBorderBand(const BorderBand& band) {
  QImage image(band.width, band.height, QImage::Format_ARGB32);
  if (image.isNull()) return false;
  image.fill(Qt::transparent);
  QLinearGradient gradient(0, 0, band.width, 0);
  if (band.style == "vibrant") {
    gradient.setColorAt(0.0, QColor(0x24, 0xD3, 0xB5));
    gradient.setColorAt(0.5, QColor(0x98, 0x64, 0xF5));
    gradient.setColorAt(1.0, QColor(0xFF, 0x93, 0x60));
  } else {
    auto towardWhite = [](int channel) { return channel + (255 - channel) * 35 / 100; };
    gradient.setColorAt(0.0, QColor(band.red, band.green, band.blue));
    gradient.setColorAt(
        1.0, QColor(towardWhite(band.red), towardWhite(band.green), towardWhite(band.blue)));
  }
  QPainterPath ring;
  ring.addRect(0, 0, band.width, band.height);
  ring.addRect(band.thickness, band.thickness, band.width - 2 * band.thickness,
               band.height - 2 * band.thickness);
  ring.setFillRule(Qt::OddEvenFill);
  {
    QPainter painter(&image);
    painter.fillPath(ring, gradient);
  }
  return image.save(QString::fromStdString(band.path.string()), "PNG");
}

QCoro::Task<Json> renderVideo(MediaTools tools, Json renderMap) {
  RenderRequest request;
  try {
    request = parseRenderRequest(renderMap);
  } catch (const RenderRequestError& e) {
    throw HostError(kRenderFailed, e.what());
  }
  RenderListing listing(request.dest);
  // The encoder test (first render only) runs while the sources are probed.
  QCoro::Task<VideoEncoder> encoderChoice = chosenEncoder(tools);
  std::vector<SourceInfo> sources = co_await probeSources(tools, request.sources);
  VideoEncoder encoder = co_await std::move(encoderChoice);

  std::optional<PrivateTempDir> work;
  try {
    work.emplace("vantle-render-");
  } catch (const std::exception& e) {
    throw HostError(kRenderFailed, e.what());
  }
  // Beside "dest", so the final rename stays inside one file system.
  TemporaryMovie movie(request.dest + ".writing");
  RenderSetup setup{encoder, kRenderNode, work->path(), tools.fontsFolder, movie.path().string()};
  RenderPlan plan;
  try {
    plan = planRender(request, sources, setup);
  } catch (const RenderRequestError& e) {
    throw HostError(kRenderFailed, e.what());
  }
  for (const auto& file : plan.textFiles) {
    if (!writeText(file)) throw HostError(kRenderFailed, "cannot write " + file.path.string());
  }
  for (const auto& band : plan.bands) {
    if (!drawBorderBand(band)) throw HostError(kRenderFailed, "cannot write " + band.path.string());
  }

  listing.encoding(plan.progressFile, plan.expectedSec);
  ProcessRequest ffmpeg = ffmpegRequest(tools, plan.arguments);
  ProcessResult result = co_await runProcess(ffmpeg);
  // The last block says whether ffmpeg got to the end; the file grows with the movie's length.
  RenderProgress progress = parseProgress(progressTail(plan.progressFile));
  if (!result.succeeded() || !progress.ended || !nonEmptyFile(movie.path()) ||
      outputWriteFailed(result.standardError)) {
    throw HostError(kRenderFailed, failureMessage(ffmpeg, result));
  }
  // The header read in this process says what ffprobe would, without starting it; a movie it
  // does not fully understand is left to ffprobe.
  std::optional<MediaFacts> written = readMovieHeader(movie.path().string());
  if (!written) written = co_await probeMedia(tools, movie.path().string());
  if (std::optional<std::string> fault = movieFault(written, plan, request.sources.size() > 1)) {
    std::string lines = lastErrorLines(result.standardError);
    throw HostError(kRenderFailed, lines.empty() ? *fault : *fault + "\n" + lines);
  }
  std::error_code error;
  std::filesystem::rename(movie.path(), request.dest, error);
  if (error) throw HostError(kRenderFailed, "cannot move the movie into place: " + error.message());
  // The rename keeps the size and the time of the file checked: whoever asks next about the
  // movie (its length, its frames) is answered without another probe.
  rememberMediaFacts(tools, request.dest, *written);
  // The length the check read is the one ffprobe gives for the movie, so the caller need not
  // probe the movie again to learn it.
  Json reply = encoderReply(encoder);
  reply["durationSec"] = written->durationSec;
  co_return reply;
}

}  // namespace vantle
