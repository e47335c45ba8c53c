#pragma once

// Runs of the video downloader yt-dlp that ships beside the executables: whether a link can be
// fetched (ytdlpProbe) and the fetch itself (ytdlpFetch). Every run goes through
// _runHelperBounded, which caps the program's output and its running time, and borrows the
// YouTube session's cookies for the link when there are any.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "local/helpers/code_signature.h"

namespace vantle {

// Bytes kept of each of the program's output streams; more stops the run.
inline constexpr std::size_t kHelperOutputCap = 4'194'304;

struct ProbeReport {
  bool ok = false;
  // Why the link cannot be fetched: "unreachable", "not_a_video", "private_or_login",
  // "helper_missing" or "helper_untrusted"; empty when ok.
  std::string code;
  std::int64_t size = 0;  // expected bytes, 0 when not reported
  std::string title;      // at most 180 UTF-16 code units; the link when the video has none
  std::string ext;        // lower case
};

struct BundledHelper {
  std::optional<std::string> path;
  std::string status;  // "missing", "unsigned" or "ready"
};

// How a helper run ended: its exit status and both output streams as UTF-8 text.
struct HelperRun {
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// A stream of the program went over kHelperOutputCap; the program has been stopped.
class HelperOutputTooLarge : public std::runtime_error {
 public:
  HelperOutputTooLarge() : std::runtime_error("Helper output too large") {}
};

// The program could not be started at all.
class HelperStartFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a run borrows for one link (the YouTube session's cookie lease): extra arguments, and a
// close step that the run takes on every path once the program is done.
class DownloaderLease {
 public:
  virtual ~DownloaderLease() = default;
  virtual std::vector<std::string> arguments() const = 0;
  virtual void close() = 0;
};

// Lends a lease for a link, or none (no cookies for that link). A HostError from it means the
// session could not be read.
using CookieLender = std::function<QCoro::Task<std::unique_ptr<DownloaderLease>>(std::string link)>;

using HelperRunner = std::function<QCoro::Task<HelperRun>(
    std::string program, std::vector<std::string> arguments, std::chrono::milliseconds timeout)>;

struct DownloaderOptions {
  // The folder that holds yt-dlp (and the ffmpeg and deno it may use); none: the folder of the
  // running executable.
  std::optional<std::string> directory;
  HelperRunner run;    // empty: _runHelperBounded
  TrustCheck trusted;  // empty: codesignTrusted
  bool useYouTubeSession = true;
  // The YouTube session's lender; empty: no session in this process, so no cookies.
  CookieLender cookies;
};

// `folder` + "/yt-dlp": "missing" without a path when `exists` says no, else "ready" or "unsigned"
// by `trusted`.
BundledHelper bundledYtDlp(const std::string& folder,
                           const std::function<bool(const std::string&)>& exists,
                           const TrustCheck& trusted);

// Whether the link can be fetched. Time-outs and programs that cannot start are reports
// ("unreachable"); HelperOutputTooLarge and other unexpected failures pass on.
QCoro::Task<ProbeReport> ytdlpProbe(std::string url, std::chrono::milliseconds timeout,
                                    DownloaderOptions options = {});

// Downloads one video into `folder` (made when needed); the new file's path, or none when the
// program is unusable, fails, or leaves no usable video.
QCoro::Task<std::optional<std::string>> ytdlpFetch(std::string url, std::string folder,
                                                   std::chrono::milliseconds timeout,
                                                   DownloaderOptions options = {});

// Runs the program in its own folder without PYTHONPATH and PYTHONHOME. At the time limit the
// program is stopped (SIGTERM, SIGKILL 2 seconds later) and the answer is exit status 1 with the
// error text "network timed out". Throws HelperOutputTooLarge and HelperStartFailure.
QCoro::Task<HelperRun> _runHelperBounded(std::string program, std::vector<std::string> arguments,
                                         std::chrono::milliseconds timeout);

}  // namespace vantle
