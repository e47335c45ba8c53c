#include "local/render/clip_durations.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "local/channel/quota_exception.h"
#include "local/helpers/core_host.h"
#include "local/process/child_process.h"
#include "local/process/file_stamp.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

// The whole text as a finite real, or none.
std::optional<double> readReal(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// ffprobe's positive duration, or none when it is not installed, fails, or prints no positive
// number ("N/A" for a stream without a known length).
QCoro::Task<std::optional<double>> ffprobeDuration(std::string path) {
  ProcessRequest request;
  request.program = "ffprobe";
  request.arguments = {"-v",  "error",   "-show_entries", "format=duration",
                       "-of", "csv=p=0", std::move(path)};
  const ProcessResult result = co_await runProcess(std::move(request));
  if (!result.succeeded()) co_return std::nullopt;
  const auto seconds = readReal(trimUnicodeWhiteSpace(result.standardOutput));
  if (!seconds || *seconds <= 0) co_return std::nullopt;
  co_return seconds;
}

// The host's answer in milliseconds, or none for anything that is not a positive number.
QCoro::Task<std::optional<double>> hostDuration(HostChannel& host, std::string path) {
  // Built before the await: GCC 12 cannot keep string literals inside an awaited expression.
  Json arguments = Json::object();
  arguments["path"] = std::move(path);
  std::string method = "durationMs";
  Json reply;
  try {
    reply = co_await host.invoke(std::move(method), std::move(arguments));
  } catch (const MissingMethod&) {
    co_return std::nullopt;
  } catch (const HostError&) {
    co_return std::nullopt;
  }
  if (!reply.is_number()) co_return std::nullopt;
  const double milliseconds = reply.get<double>();
  if (!(milliseconds > 0) || !std::isfinite(milliseconds)) co_return std::nullopt;
  co_return milliseconds / 1000.0;
}

// The merge rule of the core tool, for when the tool gives no answer: the first and the last
// clip take part in one transition, every inner clip in two, a lone clip in none. A comparison
// with a value that is not a number is not "less", as in the tool.
bool blocksLocally(const std::vector<double>& durations, double trimStart, double trimEnd,
                   double transitionDuration) {
  const std::size_t count = durations.size();
  for (std::size_t i = 0; i < count; ++i) {
    const double kept = (durations[i] - trimStart) - trimEnd;
    int transitions = 0;
    if (count > 1) transitions = (i == 0 || i + 1 == count) ? 1 : 2;
    if (kept < transitionDuration * transitions) return true;
  }
  return false;
}

std::string textOf(const Json& document, const char* key) {
  if (!document.is_object()) return {};
  const auto found = document.find(key);
  if (found == document.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// A job asks for the length of one file several times (before a merge, for its description) and
// of each movie it has just written; the answer holds while the file keeps its stamp.
FileMemory<double>& durationMemory() {
  static FileMemory<double> memory;
  return memory;
}

}  // namespace

QCoro::Task<double> probeDuration(HostChannel& host, std::string path) {
  if (const auto known = durationMemory().known(path, path)) co_return *known;
  // The stamp is read before the probes: a file that changes while it is read is probed again.
  const std::optional<FileStamp> stamp = fileStamp(path);
  std::optional<double> seconds = co_await ffprobeDuration(path);
  if (!seconds) {
    std::string asked = path;
    seconds = co_await hostDuration(host, std::move(asked));
  }
  if (!seconds) throw QuotaException("unsupported_media");
  if (stamp) durationMemory().keep(path, *stamp, *seconds);
  co_return *seconds;
}

void rememberDuration(const std::string& path, double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  if (const std::optional<FileStamp> stamp = fileStamp(path)) {
    durationMemory().keep(path, *stamp, seconds);
  }
}

bool blocksMerge(const std::vector<double>& durations, double trimStart, double trimEnd,
                 double transitionDuration) {
  if (const auto answer = CoreHost::blocks(durations, trimStart, trimEnd, transitionDuration)) {
    return *answer;
  }
  return blocksLocally(durations, trimStart, trimEnd, transitionDuration);
}

FrameSize mergeFrame(const Json& document) {
  // An empty text is no aspect or quality, so frameSize reports it as "invalid_spec".
  return frameSize(textOf(document, "aspect"), textOf(document, "quality"));
}

}  // namespace vantle
