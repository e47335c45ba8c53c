#include "host/media.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include "host/render_video.h"
#include "local/channel/host_channel.h"
#include "local/process/child_process.h"
#include "local/process/file_stamp.h"
#include "local/process/private_temp.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUnsupportedMedia = "unsupported_media";
// Frames for the AI request: a few, small enough that their data addresses stay a few hundred KB.
constexpr int kEvidenceFrames = 4;
constexpr int kEvidenceLongSide = 640;

double numberOf(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    // ffprobe writes "2.000000" or "N/A"; from_chars reads it whatever the C locale says.
    const std::string& text = value.get_ref<const std::string&>();
    double parsed = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    bool whole = error == std::errc() && end == text.data() + text.size();
    return whole && std::isfinite(parsed) ? parsed : 0.0;
  }
  return 0.0;
}

// The display rotation of a video stream, in degrees, from ffmpeg 5's side data or the older tag.
int rotationOf(const Json& stream) {
  if (auto list = stream.find("side_data_list"); list != stream.end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (entry.is_object() && entry.contains("rotation")) {
        return static_cast<int>(std::lround(numberOf(entry["rotation"])));
      }
    }
  }
  if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
    if (tags->contains("rotate")) return static_cast<int>(std::lround(numberOf((*tags)["rotate"])));
  }
  return 0;
}

ProcessRequest toolRequest(const std::string& program, std::vector<std::string> arguments,
                           std::chrono::milliseconds limit) {
  ProcessRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  request.timeLimit = limit;
  request.outputCap = 4u << 20;
  request.errorCap = 1u << 20;
  return request;
}

std::string pathOf(const Json& arguments) {
  if (!arguments.is_object()) return {};
  auto path = arguments.find("path");
  return path != arguments.end() && path->is_string() ? path->get<std::string>() : std::string();
}

bool nonEmptyFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) &&
         std::filesystem::file_size(path, error) > 0;
}

// One frame of `source` at `atSec` into `target` as PNG, scaled to `width` x `height` when given.
// The "file:" prefixes keep a name like "http:..." or "a%d.png" a plain file name for ffmpeg.
QCoro::Task<bool> writeFrame(MediaTools tools, std::string source, double atSec,
                             std::filesystem::path target, int width = 0, int height = 0) {
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  if (atSec > 0) {
    char at[64];
    auto [end, error] = std::to_chars(at, at + sizeof at, atSec, std::chars_format::fixed, 3);
    if (error == std::errc()) arguments.insert(arguments.end(), {"-ss", std::string(at, end)});
  }
  arguments.insert(arguments.end(), {"-i", "file:" + source, "-map", "0:v:0", "-frames:v", "1"});
  if (width > 0 && height > 0) {
    arguments.insert(arguments.end(),
                     {"-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height)});
  }
  arguments.insert(arguments.end(),
                   {"-f", "image2", "-update", "1", "-c:v", "png", "file:" + target.string()});
  std::error_code ignored;
  std::filesystem::remove(target, ignored);
  ProcessResult result = co_await runProcess(toolRequest(tools.ffmpeg, std::move(arguments), 60s));
  co_return result.succeeded() && nonEmptyFile(target);
}

// A frame a little into the clip, so a fade from black at the start does not give a black
// picture; a clip shorter than two seconds is sampled in its middle.
double sampleTime(const MediaFacts& facts) {
  return facts.durationSec > 2.0 ? 1.0 : facts.durationSec / 2.0;
}

std::pair<int, int> evidenceSize(const MediaFacts& facts) {
  int longSide = std::max(facts.width, facts.height);
  if (longSide <= kEvidenceLongSide || facts.width <= 0 || facts.height <= 0) {
    return {facts.width, facts.height};
  }
  double scale = static_cast<double>(kEvidenceLongSide) / longSide;
  auto evenSide = [scale](int side) {
    return std::max(2, static_cast<int>(std::lround(side * scale / 2.0)) * 2);
  };
  return {evenSide(facts.width), evenSide(facts.height)};
}

std::optional<std::string> pngDataAddress(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (bytes.isEmpty()) return std::nullopt;
  return "data:image/png;base64," + bytes.toBase64().toStdString();
}

// Frames from sampleFrame live as long as the process: the preview reads the file after the
// answer, at a time of its own choosing. The folder goes with the process's static objects.
const std::filesystem::path& frameCacheFolder() {
  static const std::unique_ptr<PrivateTempDir> folder =
      std::make_unique<PrivateTempDir>("vantle-frames-");
  return folder->path();
}

// Keyed by the probing program too: a test's stand-in ffprobe answers for itself alone.
using ProbeKey = std::pair<std::string, std::string>;

// A job asks for the facts of one clip several times (its length, its frame, its render); one
// ffprobe run serves them all while the file stays as it was.
FileMemory<MediaFacts, ProbeKey>& probeMemory() {
  static FileMemory<MediaFacts, ProbeKey> memory;
  return memory;
}

// A file asked about again while ffprobe is still reading it waits for that answer instead of
// starting a second ffprobe: the job asks the host about its clips ahead of their renders, and a
// render may come before the answer does. Only the host's event loop uses this table.
std::map<ProbeKey, QFuture<std::optional<MediaFacts>>>& runningProbes() {
  static std::map<ProbeKey, QFuture<std::optional<MediaFacts>>> running;
  return running;
}

// One ffprobe run others may wait for; on every way out they get an answer (none at worst).
class RunningProbe {
 public:
  explicit RunningProbe(ProbeKey key) : _key(std::move(key)) {
    _promise.start();
    runningProbes()[_key] = _promise.future();
  }
  ~RunningProbe() {
    if (!_answered) answer(std::nullopt);
  }
  RunningProbe(const RunningProbe&) = delete;
  RunningProbe& operator=(const RunningProbe&) = delete;

  void answer(const std::optional<MediaFacts>& facts) {
    runningProbes().erase(_key);
    _promise.addResult(facts);
    _promise.finish();
    _answered = true;
  }

 private:
  ProbeKey _key;
  QPromise<std::optional<MediaFacts>> _promise;
  bool _answered = false;
};

}  // namespace

MediaTools hostMediaTools() {
  // The build links the system's ffmpeg and ffprobe into this folder.
  const std::filesystem::path folder(QCoreApplication::applicationDirPath().toStdString());
  MediaTools tools;
  tools.ffmpeg = (folder / "ffmpeg").string();
  tools.ffprobe = (folder / "ffprobe").string();
  tools.fontsFolder = folder / "fonts";
  return tools;
}

std::vector<std::string> mediaProbeArguments(const std::string& path) {
  return {"-v",
          "error",
          "-show_entries",
          "format=duration:stream=codec_type,codec_name,width,height,duration:stream_tags=rotate:"
          "stream_side_data=rotation",
          "-of",
          "json",
          "file:" + path};
}

std::optional<MediaFacts> parseMediaProbe(const std::string& ffprobeJson) {
  Json probe = readJson(ffprobeJson).value_or(Json());
  if (probe.is_discarded() || !probe.is_object()) return std::nullopt;
  MediaFacts facts;
  double longestStream = 0.0;
  bool videoSeen = false;
  for (const auto& stream : probe.value("streams", Json::array())) {
    if (!stream.is_object()) continue;
    const std::string type = stream.value("codec_type", "");
    longestStream = std::max(longestStream, numberOf(stream.value("duration", Json())));
    if (type == "audio") facts.hasAudio = true;
    if (type != "video" || videoSeen) continue;
    videoSeen = true;
    facts.videoCodec = stream.value("codec_name", "");
    facts.videoDurationSec = numberOf(stream.value("duration", Json()));
    int width = static_cast<int>(numberOf(stream.value("width", Json())));
    int height = static_cast<int>(numberOf(stream.value("height", Json())));
    if (width <= 0 || height <= 0) continue;
    facts.hasVideo = true;
    bool quarterTurn = std::abs(rotationOf(stream)) % 180 == 90;
    facts.width = quarterTurn ? height : width;
    facts.height = quarterTurn ? width : height;
  }
  Json format = probe.value("format", Json::object());
  facts.durationSec = format.is_object() ? numberOf(format.value("duration", Json())) : 0.0;
  if (facts.durationSec <= 0.0) facts.durationSec = longestStream;
  return facts;
}

QCoro::Task<std::optional<MediaFacts>> probeMedia(MediaTools tools, std::string path) {
  if (path.empty()) co_return std::nullopt;
  if (std::optional<MediaFacts> known = knownMediaFacts(tools, path)) co_return known;
  ProbeKey key{tools.ffprobe, path};
  if (auto running = runningProbes().find(key); running != runningProbes().end()) {
    QFuture<std::optional<MediaFacts>> answer = running->second;
    std::optional<MediaFacts> shared = co_await answer;
    co_return shared;
  }
  RunningProbe probe(std::move(key));
  // The stamp is read before ffprobe: a file that changes while it is read is probed again.
  std::optional<FileStamp> stamp = fileStamp(path);
  ProcessResult result =
      co_await runProcess(toolRequest(tools.ffprobe, mediaProbeArguments(path), 60s));
  std::optional<MediaFacts> facts;
  if (result.succeeded()) facts = parseMediaProbe(result.standardOutput);
  if (facts && stamp) probeMemory().keep({tools.ffprobe, path}, *stamp, *facts);
  probe.answer(facts);
  co_return facts;
}

std::optional<MediaFacts> knownMediaFacts(const MediaTools& tools, const std::string& path) {
  return probeMemory().known({tools.ffprobe, path}, path);
}

void rememberMediaFacts(const MediaTools& tools, const std::string& path, const MediaFacts& facts) {
  if (std::optional<FileStamp> stamp = fileStamp(path)) {
    probeMemory().keep({tools.ffprobe, path}, *stamp, facts);
  }
}

QCoro::Task<Json> durationMs(MediaTools tools, Json arguments) {
  std::optional<MediaFacts> facts = co_await probeMedia(tools, pathOf(arguments));
  long long milliseconds = facts ? std::llround(facts->durationSec * 1000.0) : 0;
  if (milliseconds <= 0) throw HostError(kUnsupportedMedia);
  co_return Json(milliseconds);
}

QCoro::Task<Json> sampleFrame(MediaTools tools, std::filesystem::path cacheFolder, Json arguments) {
  static std::atomic<unsigned> counter{0};
  const std::string source = pathOf(arguments);
  std::optional<MediaFacts> facts = co_await probeMedia(tools, source);
  if (!facts || !facts->hasVideo) throw HostError(kUnsupportedMedia);
  // Every answer gets its own file: an earlier answer's file may still be about to be read.
  std::filesystem::path target = cacheFolder / ("frame-" + std::to_string(++counter) + ".png");
  bool written = co_await writeFrame(tools, source, sampleTime(*facts), target);
  // Some files cannot seek (or report a length longer than their pictures): take the first frame.
  if (!written) written = co_await writeFrame(tools, source, 0.0, target);
  if (!written) throw HostError(kUnsupportedMedia);
  co_return Json(target.string());
}

QCoro::Task<Json> terminalEvidence(MediaTools tools, Json arguments) {
  Json frames = Json::array();
  try {
    const std::string movie = pathOf(arguments);
    std::optional<MediaFacts> facts = co_await probeMedia(tools, movie);
    if (!facts || !facts->hasVideo || facts->durationSec <= 0.0) co_return frames;
    auto [width, height] = evidenceSize(*facts);
    for (int n = 1; n <= kEvidenceFrames; ++n) {
      double at = facts->durationSec * (n - 0.5) / kEvidenceFrames;
      std::filesystem::path target = movie + ".evidence-" + std::to_string(n) + ".png";
      // The awaited result goes into a local first: GCC 12 miscompiles `co_await` inside a
      // condition.
      bool written = co_await writeFrame(tools, movie, at, target, width, height);
      if (!written) continue;
      if (auto address = pngDataAddress(target)) frames.push_back(*address);
    }
  } catch (const std::exception&) {
    // The evidence is optional for its caller; what was made so far still serves.
  }
  co_return frames;
}

std::string lastErrorLines(const std::string& standardError, std::size_t lines) {
  std::vector<std::string> kept;
  std::istringstream stream(standardError);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    kept.push_back(line);
    if (kept.size() > lines) kept.erase(kept.begin());
  }
  std::string text;
  for (const auto& line : kept) text += (text.empty() ? "" : "\n") + line;
  return text;
}

void addMediaMethods(HostMethods& methods, const HostLaunch&) {
  methods.add("durationMs", [](Json arguments) -> QCoro::Task<Json> {
    co_return co_await durationMs(hostMediaTools(), std::move(arguments));
  });
  methods.add("sampleFrame", [](Json arguments) -> QCoro::Task<Json> {
    std::filesystem::path folder;
    try {
      folder = frameCacheFolder();
    } catch (const std::exception& e) {
      throw HostError(kUnsupportedMedia, e.what());
    }
    co_return co_await sampleFrame(hostMediaTools(), folder, std::move(arguments));
  });
  methods.add("terminalEvidence", [](Json arguments) -> QCoro::Task<Json> {
    co_return co_await terminalEvidence(hostMediaTools(), std::move(arguments));
  });
  methods.add("renderVideo", [](Json arguments) -> QCoro::Task<Json> {
    co_return co_await renderVideo(hostMediaTools(), std::move(arguments));
  });
  methods.add("renderProgress",
              [](Json arguments) -> QCoro::Task<Json> { co_return renderProgress(arguments); });
}

}  // namespace vantle
