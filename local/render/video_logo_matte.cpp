/*
 * Makes the background of a video logo transparent. matteLogo asks ffprobe for the frame size, has
 * ffmpeg decode the first video stream into raw RGBA frames in memory, clears the alpha of
 * background pixels there, and has ffmpeg encode the result from a raw file beside the output. The
 * frame size ties the steps together, since raw frames carry no header. A failed step ends in
 * QuotaException "render_failed", while a program that cannot be started is reported separately.
 */
#include "local/render/video_logo_matte.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <system_error>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/process/child_process.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Upper bound, itself excluded, for the summed difference of the three channels: 46 + 46 + 47 =
// 139 is near, 140 is not.
constexpr int kNearLimit = 140;
constexpr const char* kFfprobe = "ffprobe";
constexpr const char* kFfmpeg = "ffmpeg";

// Runs a program; one that cannot be started at all is the platform's failure, not a bad logo.
QCoro::Task<ProcessResult> run(std::string program, std::vector<std::string> arguments) {
  ProcessRequest request;
  request.program = std::move(program);
  request.arguments = std::move(arguments);
  // A copy for the error report, taken before the request is moved away.
  const ProcessRequest described = request;
  ProcessResult result = co_await runProcess(std::move(request));
  throwIfNotStarted(described, result);
  co_return result;
}

// An integer from ffprobe's output, 0 for anything that is not one ("N/A").
int integerOf(std::string_view text) {
  const std::string trimmed = trimUnicodeWhiteSpace(text);
  int value = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [stop, error] = std::from_chars(trimmed.data(), end, value);
  // The whole text must be a number that fits an int: "360x" stops early and gives 0, as does an
  // overflow.
  if (error != std::errc() || stop != end) return 0;
  return value;
}

Rgb pixelAt(std::string_view frames, std::size_t index) {
  // Four bytes per pixel, read as unsigned so that bright channels do not turn negative. The
  // caller keeps index within the buffer.
  const auto* bytes = reinterpret_cast<const unsigned char*>(frames.data()) + index * 4;
  return {bytes[0], bytes[1], bytes[2]};
}

void writeRaw(const fs::path& path, const std::string& bytes) {
  std::error_code error;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // Checked after close, when buffered bytes have been written out. A folder that could not be
  // created shows up here too, as a file that did not open.
  if (!file) throw QuotaException("render_failed");
}

bool nonEmptyFile(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const auto size = fs::file_size(path, error);
  return !error && size > 0;
}

}  // namespace

bool _near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) < kNearLimit;
}

Rgb _background(std::string_view frames, int width) {
  const std::size_t pixels = frames.size() / 4;
  const auto w = static_cast<std::size_t>(width);
  // The upper corners come from the first frame and the lower ones from the last, because pixels
  // counts all frames together.
  const std::array<Rgb, 4> corners = {pixelAt(frames, 0), pixelAt(frames, w - 1),
                                      pixelAt(frames, pixels - w), pixelAt(frames, pixels - 1)};
  std::size_t best = 0;
  int bestCount = -1;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    int count = 0;
    for (const Rgb& other : corners) count += _near(corners[i], other) ? 1 : 0;
    // Each corner counts itself too. On a tie the earlier corner wins, so four different colours
    // give the top left one.
    if (count > bestCount) {
      best = i;
      bestCount = count;
    }
  }
  return corners[best];
}

// In place: the whole decoded logo is in memory already, and a copy would double it.
void removeBackground(std::span<char> frames, int width) {
  const std::string_view view(frames.data(), frames.size());
  // The corner lookups need at least one full row.
  if (width < 1 || view.size() < static_cast<std::size_t>(width) * 4) return;
  const Rgb background = _background(view, width);
  const std::size_t pixels = frames.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const bool clear = _near(pixelAt(view, i), background);
    // Changes alpha alone, which pixelAt does not read, so earlier writes cannot affect later
    // comparisons.
    frames[i * 4 + 3] = static_cast<char>(clear ? 0 : 255);
  }
}

QCoro::Task<std::pair<int, int>> _size(std::string path) {
  // Built before the await: GCC 12 cannot keep string literals inside an awaited expression.
  std::vector<std::string> arguments = {"-v",  "error",         "-select_streams",
                                        "v:0", "-show_entries", "stream=width,height",
                                        "-of", "csv=p=0",       std::move(path)};
  const ProcessResult result = co_await run(kFfprobe, std::move(arguments));
  // A stream with side data (a rotation, say) adds a trailing comma and line; only the first two
  // fields count.
  const std::string text = trimUnicodeWhiteSpace(result.standardOutput);
  int width = 0;
  int height = 0;
  const auto comma = text.find(',');
  if (comma != std::string::npos) {
    const auto next = text.find(',', comma + 1);
    // For "640,360," the second comma ends the height, giving 640 and 360.
    width = integerOf(std::string_view(text).substr(0, comma));
    height = integerOf(std::string_view(text).substr(
        comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1));
  }
  if (!result.succeeded() || width <= 1 || height <= 1) throw QuotaException("render_failed");
  co_return std::pair{width, height};
}

QCoro::Task<std::string> matteLogo(std::string source, std::string output) {
  const auto [width, height] = co_await _size(source);
  const auto pixelsPerFrame =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // Keeps the multiplication by 4 from overflowing size_t.
  if (pixelsPerFrame > std::numeric_limits<std::size_t>::max() / 4) {
    throw QuotaException("render_failed");
  }
  const std::size_t frameBytes = static_cast<std::size_t>(pixelsPerFrame) * 4;

  // Frames of exactly the size ffprobe reported: without "-noautorotate" a rotated stream would
  // decode turned on its side, of the same byte count, and pass the size check scrambled.
  std::vector<std::string> decode = {
      "-v",    "error", "-noautorotate",     "-i", source,     "-map",
      "0:v:0", "-vf",   "fps=8,format=rgba", "-f", "rawvideo", "-pix_fmt",
      "rgba",  "pipe:1"};
  ProcessResult decoded = co_await run(kFfmpeg, std::move(decode));
  std::string& frames = decoded.standardOutput;
  // Requires one or more whole frames: at 640x360 the size must be a multiple of 921600 bytes.
  if (!decoded.succeeded() || frames.size() < frameBytes || frames.size() % frameBytes != 0) {
    throw QuotaException("render_failed");
  }

  const std::string raw = output + ".rgba";
  removeBackground(frames, width);
  writeRaw(raw, frames);
  const std::size_t frameCount = frames.size() / frameBytes;
  // Format, size and rate stand before "-i" because they describe the headerless input. The rate
  // equals the fps=8 of the decoding, which keeps the logo's speed.
  std::vector<std::string> encode = {
      "-y",        "-hide_banner",
      "-loglevel", "error",
      "-f",        "rawvideo",
      "-pix_fmt",  "rgba",
      "-s",        std::to_string(width) + "x" + std::to_string(height),
      "-r",        "8",
      "-i",        raw,
      "-frames:v", std::to_string(frameCount),
      "-c:v",      "qtrle",
      output};
  const ProcessResult encoded = co_await run(kFfmpeg, std::move(encode));
  if (!encoded.succeeded() || !nonEmptyFile(output)) throw QuotaException("render_failed");
  co_return output;
}

}  // namespace vantle
