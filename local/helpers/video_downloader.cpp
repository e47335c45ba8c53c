/*
 * Turns a link into runs of yt-dlp: one that only reports on the video and one that downloads it
 * and then finds the new file by comparing the folder with an earlier listing. Both take the same
 * path: settle the helpers, check the program, learn its newer options, borrow the lease, build
 * the arguments, run, close the lease, judge the result. The check comes before anything is run or
 * borrowed, and the lease stays open across the main run because its arguments may name things
 * that closing takes away. Between calls only the table of known options per program path is kept.
 */
#include "local/helpers/video_downloader.h"

#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "local/channel/host_channel.h"
#include "local/channel/json.h"
#include "local/channel/within_limit.h"
#include "local/process/child_process.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTitleUnits = 180;
// Choices parted by "/" are tried from left to right. The first joins an H.264 picture of at most
// 1080 lines with separate m4a sound; the later ones need no joining, and the last takes whatever
// container there is.
const char* const kFormat =
    "bv*[height<=1080][ext=mp4][vcodec^=avc1]+ba[ext=m4a]/b[ext=mp4]/bv[ext=mp4]/b";

std::string lowerAscii(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of non-ASCII UTF-8 text would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isVideoExtension(const std::string& ext) {
  return ext == "mp4" || ext == "mov" || ext == "webm" || ext == "mkv";
}

bool isFile(const std::string& path) {
  // With an error code the lookup does not throw: a path that cannot be examined simply counts as
  // no file.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool pathExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string executableFolder() { return QCoreApplication::applicationDirPath().toStdString(); }

// The options this copy of yt-dlp knows among those newer than the one Debian ships.
struct KnownOptions {
  bool pluginDirs = false;
  bool jsRuntimes = false;
};

std::vector<std::string> helpArguments() { return {"--help"}; }

// A plain text search, so a mention anywhere in the help counts. The two answers fill KnownOptions
// in the order of its fields.
KnownOptions optionsInHelp(const std::string& help) {
  return {help.find("--no-plugin-dirs") != std::string::npos,
          help.find("--js-runtimes") != std::string::npos};
}

// Read once per program path from its --help. A help run that fails is not kept, so the next run
// asks again; until then the newer options are left out.
// This run, like every other, is waited for no longer than its limit: a runner handed in from
// outside need not keep to the limit itself.
QCoro::Task<KnownOptions> knownOptions(const std::string& program, const HelperRunner& run,
                                       std::chrono::milliseconds timeout) {
  // Shared by all calls in the process and kept until it ends, so a program replaced at the same
  // path is not asked again before a restart.
  static std::map<std::string, KnownOptions> known;
  if (auto found = known.find(program); found != known.end()) co_return found->second;
  std::optional<HelperRun> help;
  try {
    // Whatever goes wrong here, be it a failed start, too much output or the limit, ends as no
    // help text; the main run still goes ahead with the older options.
    help = co_await withinLimit(run(program, helpArguments(), timeout), timeout);
  } catch (const std::exception&) {
    help.reset();
  }
  if (!help || help->exitStatus != 0) co_return KnownOptions{};
  const KnownOptions options = optionsInHelp(help->standardOutput);
  // Stored by key, not through the iterator from before the wait. Two first calls that overlap may
  // both read the help, and the later one overwrites the entry.
  known[program] = options;
  co_return options;
}

// The arguments of every run for the program in `folder`. ffmpeg and deno are named only when
// they pass the same check as yt-dlp, or yt-dlp would run programs nobody vouched for.
std::vector<std::string> mediaArguments(const std::string& folder, const KnownOptions& known,
                                        const TrustCheck& trusted) {
  // Keeps yt-dlp's own configuration files from adding options to the ones chosen here.
  std::vector<std::string> arguments{"--ignore-config"};
  if (known.pluginDirs) arguments.emplace_back("--no-plugin-dirs");
  arguments.insert(arguments.end(),
                   {"--playlist-items", "1", "--format", kFormat, "--merge-output-format", "mp4",
                    "--hls-prefer-native", "--retries", "1"});
  const std::string ffmpeg = folder + "/ffmpeg";
  // The cheap look at the file comes first, so the signature check is not spent on a program that
  // is absent.
  if (isFile(ffmpeg) && trusted(ffmpeg)) {
    arguments.insert(arguments.end(), {"--ffmpeg-location", folder});
  }
  const std::string deno = folder + "/deno";
  // An older yt-dlp would reject the unknown option and fail the whole run, hence the help is
  // consulted too. For the folder "/opt/x" the value is "deno:/opt/x/deno".
  if (known.jsRuntimes && isFile(deno) && trusted(deno)) {
    arguments.insert(arguments.end(), {"--js-runtimes", "deno:" + deno});
  }
  return arguments;
}

// Closes the borrowed lease on every way out of a run; the explicit close lets its failure reach
// the caller on the ordinary path.
class LeaseGuard {
 public:
  LeaseGuard() = default;
  // An exception that left a destructor would end the process. After an explicit close() there is
  // nothing left to do here.
  ~LeaseGuard() {
    try {
      close();
    } catch (...) {
      // Already leaving on another failure; that one is the one to report.
    }
  }
  LeaseGuard(const LeaseGuard&) = delete;
  LeaseGuard& operator=(const LeaseGuard&) = delete;

  // A null lease is fine and means nothing was borrowed. Call it once per guard: a lease already
  // held would be destroyed without its close().
  void hold(std::unique_ptr<DownloaderLease> lease) { _lease = std::move(lease); }
  std::vector<std::string> arguments() const {
    return _lease ? _lease->arguments() : std::vector<std::string>{};
  }
  void close() {
    // The lease is moved out before it is closed, so the guard is empty even if close() throws and
    // the destructor does not close it a second time.
    if (auto lease = std::move(_lease)) lease->close();
  }

 private:
  std::unique_ptr<DownloaderLease> _lease;
};

// Throws HostError when the session cannot be read.
QCoro::Task<std::unique_ptr<DownloaderLease>> borrow(const DownloaderOptions& options,
                                                     std::string url) {
  if (!options.useYouTubeSession || !options.cookies) co_return std::unique_ptr<DownloaderLease>();
  co_return co_await options.cookies(std::move(url));
}

// What the options leave open, filled with the real programs and checks.
struct Helpers {
  std::string folder;
  TrustCheck trusted;
  HelperRunner run;
};

// The answer holds copies, which the calling coroutine keeps in its own frame across its waits.
// The explicit TrustCheck and HelperRunner give both sides of each choice the same type.
Helpers helpersFor(const DownloaderOptions& options) {
  return {options.directory.value_or(executableFolder()),
          options.trusted ? options.trusted : TrustCheck(codesignTrusted),
          options.run ? options.run : HelperRunner(_runHelperBounded)};
}

// One run of the program, waited for no longer than its limit; none when it could not be started
// or ran past the limit. Every other failure passes on.
QCoro::Task<std::optional<HelperRun>> runWithinLimit(HelperRunner run, std::string program,
                                                     std::vector<std::string> arguments,
                                                     std::chrono::milliseconds timeout) {
  try {
    // The runner may throw when called or while awaited, and both happen inside the try. The
    // parameters are values, so they live in this coroutine's frame while it is suspended.
    std::optional<HelperRun> done =
        co_await withinLimit(run(std::move(program), std::move(arguments), timeout), timeout);
    co_return done;
  } catch (const HelperStartFailure&) {
    co_return std::nullopt;
  }
}

// Leaves ok false and the other fields at their defaults, so a failed report carries nothing but
// its code.
ProbeReport failedProbe(std::string code) {
  ProbeReport report;
  report.code = std::move(code);
  return report;
}

// The order decides when several phrases occur: a text with both "sign in" and "unsupported url"
// gives "private_or_login". An empty text or "network timed out" matches nothing and falls through
// to "unreachable".
std::string codeFromError(const std::string& error) {
  const std::string text = lowerAscii(error);
  auto containsAny = [&](std::initializer_list<const char*> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](const char* needle) { return text.find(needle) != std::string::npos; });
  };
  if (containsAny({"private video", "login required", "sign in", "cookies"})) {
    return "private_or_login";
  }
  if (containsAny({"unsupported url", "not a video", "no video formats", "is not a video"})) {
    return "not_a_video";
  }
  return "unreachable";
}

// A value of another type counts as absent, so a numeric title is handled like a missing one.
std::string textOr(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t sizeFrom(const Json& value) {
  // An unsigned number above 9223372036854775807 would not fit the signed result, so it is
  // reported as 0, the value for an unknown size.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return 0;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    // For example 1234.6 becomes 1235. The bound of 9.2e18 lies just under 2^63, about 9.223e18,
    // so llround stays within range.
    const double real = value.get<double>();
    // Beyond what a 64-bit size holds the rounding has no defined answer.
    if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) return 0;
    return std::llround(real);
  }
  return 0;
}

ProbeReport reportFrom(const std::string& output, const std::string& url) {
  // Unreadable output becomes a null value, which is no object either, so both cases leave through
  // the next line.
  const Json info = readJson(output).value_or(Json());
  if (!info.is_object()) return failedProbe("unreachable");
  ProbeReport report;
  report.ext = lowerAscii(textOr(info, "ext"));
  // A missing "ext" is an empty string by now and is refused here as well.
  if (!isVideoExtension(report.ext)) return failedProbe("not_a_video");
  std::string title = trimUnicodeWhiteSpace(textOr(info, "title"));
  if (title.empty()) title = url;
  report.title = truncateUtf16(title, kTitleUnits);
  const auto filesize = info.find("filesize");
  // Only an absent or null "filesize" gives way to the estimate. One of a wrong type, such as
  // "big", does not: sizeFrom makes it 0.
  if (filesize != info.end() && !filesize->is_null()) {
    report.size = sizeFrom(*filesize);
  } else if (const auto approx = info.find("filesize_approx"); approx != info.end()) {
    report.size = sizeFrom(*approx);
  }
  report.ok = true;
  return report;
}

// yt-dlp reads "%" in the output name as the start of a field; the folder is taken literally.
std::string literalTemplate(const std::string& text) {
  // For example "clip%1" becomes "clip%%1", which yt-dlp writes as "clip%1" again.
  std::string escaped;
  for (char c : text) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

// Lists one level only and throws when the folder cannot be read. The set sorts the paths, which
// gives newVideoIn a fixed order.
std::set<fs::path> entriesOf(const fs::path& folder) {
  std::set<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.insert(entry.path());
  return entries;
}

// Answers the first match in path order. `before` has to come from the same folder text, since the
// paths are compared as they are spelled.
std::optional<std::string> newVideoIn(const fs::path& folder, const std::set<fs::path>& before) {
  for (const fs::path& path : entriesOf(folder)) {
    if (before.count(path)) continue;
    std::error_code error;
    // symlink_status does not follow links, so a link to a video is passed over.
    if (!fs::is_regular_file(fs::symlink_status(path, error))) continue;
    const auto size = fs::file_size(path, error);
    if (error || size == 0) continue;
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // Only the last suffix counts: "abc.MP4" passes, while "abc.mp4.part" is an unfinished
    // download and does not.
    if (dot == std::string::npos || !isVideoExtension(lowerAscii(name.substr(dot + 1)))) continue;
    return path.string();
  }
  return std::nullopt;
}

}  // namespace

BundledHelper bundledYtDlp(const std::string& folder,
                           const std::function<bool(const std::string&)>& exists,
                           const TrustCheck& trusted) {
  const std::string path = folder + "/yt-dlp";
  // The trust check is reached only for a program that exists. Without this exit the callers could
  // not tell "missing" from "unsigned".
  if (!exists(path)) return {std::nullopt, "missing"};
  return {path, trusted(path) ? "ready" : "unsigned"};
}

// The parameters are values because the coroutine outlives the call that starts it. The limit
// applies to each run on its own, so a first probe may take the help run's time on top of the main
// run's.
QCoro::Task<ProbeReport> ytdlpProbe(std::string url, std::chrono::milliseconds timeout,
                                    DownloaderOptions options) {
  const Helpers helpers = helpersFor(options);
  const BundledHelper helper = bundledYtDlp(helpers.folder, pathExists, helpers.trusted);
  if (helper.status == "missing") co_return failedProbe("helper_missing");
  if (helper.status != "ready") co_return failedProbe("helper_untrusted");

  const KnownOptions known = co_await knownOptions(*helper.path, helpers.run, timeout);
  LeaseGuard lease;
  try {
    // The link is copied, not moved, since the arguments and the fallback title need it later.
    // Only a HostError becomes a report; other failures pass on.
    lease.hold(co_await borrow(options, url));
  } catch (const HostError&) {
    co_return failedProbe("private_or_login");
  }
  std::vector<std::string> arguments = mediaArguments(helpers.folder, known, helpers.trusted);
  for (auto& argument : lease.arguments()) arguments.push_back(std::move(argument));
  // Without warnings the error stream holds little but errors, which matters because codeFromError
  // would take a passing mention of cookies for a login problem.
  arguments.insert(arguments.end(), {"--simulate", "--dump-single-json", "--no-playlist",
                                     "--no-warnings", "--socket-timeout", "10", url});

  std::string program = *helper.path;
  const std::optional<HelperRun> run =
      co_await runWithinLimit(helpers.run, std::move(program), std::move(arguments), timeout);
  // Closed before the result is judged, so each return below leaves with the lease given back. If
  // the run throws, the guard's destructor closes it instead.
  lease.close();
  if (!run) co_return failedProbe("unreachable");
  if (run->exitStatus != 0) co_return failedProbe(codeFromError(run->standardError));
  co_return reportFrom(run->standardOutput, url);
}

QCoro::Task<std::optional<std::string>> ytdlpFetch(std::string url, std::string folder,
                                                   std::chrono::milliseconds timeout,
                                                   DownloaderOptions options) {
  const Helpers helpers = helpersFor(options);
  const BundledHelper helper = bundledYtDlp(helpers.folder, pathExists, helpers.trusted);
  if (helper.status != "ready") co_return std::nullopt;

  // The folder must exist before it is listed, and the listing must come before the run, or the
  // new video would count as old.
  fs::create_directories(folder);
  const std::set<fs::path> before = entriesOf(folder);
  const KnownOptions known = co_await knownOptions(*helper.path, helpers.run, timeout);
  LeaseGuard lease;
  try {
    lease.hold(co_await borrow(options, url));
  } catch (const HostError&) {
    co_return std::nullopt;
  }
  std::vector<std::string> arguments = mediaArguments(helpers.folder, known, helpers.trusted);
  for (auto& argument : lease.arguments()) arguments.push_back(std::move(argument));
  // Only the folder is escaped; the two fields after it are for yt-dlp to fill in. A folder
  // "/m/clip%1" gives "/m/clip%%1/%(id)s.%(ext)s".
  arguments.insert(arguments.end(), {"--print", "after_move:filepath", "-o",
                                     literalTemplate(folder) + "/%(id)s.%(ext)s", "--no-playlist",
                                     "--no-warnings", "--socket-timeout", "10", url});

  std::string program = *helper.path;
  const std::optional<HelperRun> run =
      co_await runWithinLimit(helpers.run, std::move(program), std::move(arguments), timeout);
  lease.close();
  // A failed run yields no path even if it left a file behind; such files stay in the folder.
  if (!run || run->exitStatus != 0) co_return std::nullopt;
  co_return newVideoIn(folder, before);
}

QCoro::Task<HelperRun> _runHelperBounded(std::string program, std::vector<std::string> arguments,
                                         std::chrono::milliseconds timeout) {
  ProcessRequest request;
  // Taken while `program` still holds its text; the next line moves it away.
  request.workingFolder = fs::path(program).parent_path().string();
  request.program = std::move(program);
  request.arguments = std::move(arguments);
  request.timeLimit = timeout;
  request.outputCap = kHelperOutputCap;
  request.errorCap = kHelperOutputCap;
  // These variables would make a Python program load modules from places outside its own
  // installation.
  request.removeEnvironment = {"PYTHONPATH", "PYTHONHOME"};
  const ProcessResult result = co_await runProcess(std::move(request));
  switch (result.end) {
    case ProcessEnd::failedToStart:
      throw HelperStartFailure(result.failure);
    case ProcessEnd::outputTooLarge:
      throw HelperOutputTooLarge();
    case ProcessEnd::timedOut:
      // Reported as an ordinary failed run, without the partial output; codeFromError turns this
      // text into "unreachable".
      co_return HelperRun{1, "", "network timed out"};
    case ProcessEnd::signalled:
      // Ended by someone else's signal: a failure, numbered as shells number it.
      co_return HelperRun{128 + result.signal, utf8WithReplacement(result.standardOutput),
                          utf8WithReplacement(result.standardError)};
    case ProcessEnd::exited:
      break;
  }
  co_return HelperRun{result.exitStatus, utf8WithReplacement(result.standardOutput),
                      utf8WithReplacement(result.standardError)};
}

}  // namespace vantle
