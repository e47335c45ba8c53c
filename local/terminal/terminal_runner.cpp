/*
 * Takes a job from its document to a finished manifest. run() makes the job folder and the
 * manifest, _execute works through the steps, and run() then settles the status, clears up and
 * writes the result. One Run object carries the state: videos become clips in an in-memory store,
 * the logo and settings complete the studio document, and the render queue calls back to fill one
 * manifest entry per movie. A failure that leaves _execute marks the whole job, a failed movie
 * marks its own entry, and failed AI texts leave the movie completed.
 */
#include "local/terminal/terminal_runner.h"

#include <QString>
#include <QUrl>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "local/channel/clock.h"
#include "local/render/description_texts.h"
#include "local/render/studio_design.h"
#include "local/render/studio_document.h"
#include "local/services/youtube_session.h"
#include "local/store/ai_preferences.h"
#include "local/store/ledger.h"
#include "local/store/link_rules.h"
#include "local/store/render_queue.h"
#include "local/store/store_failure_code.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_files.h"
#include "local/terminal/terminal_manifest.h"
#include "local/terminal/terminal_paths.h"
#include "local/text/white_space.h"

namespace vantle {

namespace fs = std::filesystem;

// Where a video of the document went in the store.
struct InputOf {
  std::size_t inputIndex = 0;
  // The id the document gives the video, else "video-" and its 1-based place: the entry at index 1
  // without an id is "video-2".
  std::string id;
};

// The state of one job, held in run()'s coroutine frame. The steps and the queue's callbacks refer
// to it, which works because run() waits for _execute to end before the frame goes.
struct TerminalRunner::Run {
  Run(TerminalJob job, std::string jobId, std::function<std::string(int)> downloadUrl)
      : job(std::move(job)), jobId(std::move(jobId)), downloadUrl(std::move(downloadUrl)) {}

  TerminalJob job;
  std::string jobId;
  // May be empty; the manifest entries then carry no "download_url".
  std::function<std::string(int)> downloadUrl;
  std::string jobFolder;
  std::string workFolder;
  std::string manifestPath;
  Json manifest = Json::object();

  // The intake is made from this store, so it is declared after it and is destroyed before it.
  std::unique_ptr<Ledger> ledger;
  std::unique_ptr<Intake> intake;
  // The studio document of every movie of the job.
  Json document = Json::object();
  // Clip id -> the video it came from.
  std::map<std::string, InputOf> inputs;

  // The text settings of the job.
  std::string length;
  std::string model;
  // Decided once in _textSettings, before rendering starts, and read for each rendered movie.
  bool aiTexts = false;
};

namespace {

std::string lastSegment(const std::string& path) { return fs::path(path).filename().string(); }

// The scheme of a source that parses as a URI, lower-cased; "" for anything else (a plain path).
std::string uriScheme(const std::string& source) {
  // A plain path such as "/films/a.mp4" has no scheme and gives "", which _bringIn takes as a
  // local file.
  const QUrl url(QString::fromStdString(source), QUrl::StrictMode);
  return url.isValid() ? url.scheme().toLower().toStdString() : std::string();
}

// Null when `map` is no object or lacks the key. A key whose value is JSON null gives a pointer to
// that null, and _watermark relies on the difference between "not given" and "given as null".
const Json* member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &*found;
}

// A value that is not a string counts as absent, so callers go on to their default.
std::optional<std::string> textMember(const Json& map, const char* key) {
  const Json* value = member(map, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A variable set to an empty text is returned as an empty string, not as absent; callers that mind
// must check for it.
std::optional<std::string> configValue(const TerminalConfig& config, const char* name) {
  const auto found = config.values.find(name);
  if (found == config.values.end()) return std::nullopt;
  return found->second;
}

// The output folder of the job: the document's own, else the configuration's.
std::string outputFolder(const TerminalJob& job, const TerminalConfig& config) {
  // A relative directory is taken under the job's own base folder. An "output" that is null or no
  // object has no directory and leaves the choice to the configuration.
  if (const auto directory =
          textMember(job.document.value("output", Json::object()), "directory")) {
    return terminalPath(*directory, job.baseFolder);
  }
  return config.output();
}

// The logo map for a registered logo file, keeping what the document's logo said of its place.
Json logoFor(const MarkReference& mark, const Json& previous) {
  // `previous` may be null, when the document had no logo; the background then stays and the
  // placement is the default. Only a JSON true turns the removal on.
  const Json* removeBackground = member(previous, "removeBackground");
  const Json* placement = member(previous, "placement");
  return markLogoBlock(logoKindOfMark(mark.kind), mark.id,
                       removeBackground && *removeBackground == true,
                       placement ? *placement : defaultLogoPlacement());
}

// The desktop default logo as a file of the job's own. The extension comes from the logo's name;
// one that would reach outside the work folder is no extension at all.
std::string writeDefaultLogo(const std::string& workFolder, const std::vector<std::uint8_t>& bytes,
                             const std::string& name) {
  // "Brand.PNG" gives "png" and so "default-logo.png". Only the text after the last dot is used;
  // the rest of the name never reaches the path.
  const auto dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension.find_first_of("/\\") != std::string::npos || extension == "." ||
      extension == "..") {
    extension.clear();
  }
  const std::string path = workFolder + "/default-logo." + extension;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the one check after it covers a failed open, write or flush.
  out.close();
  if (!out) {
    throw fs::filesystem_error("cannot write the default logo", path,
                               std::make_error_code(std::errc::io_error));
  }
  return path;
}

// A job with a clip id made its movie from one video and names it. A job without one covers the
// whole batch and lists every input: three videos give [0, 1, 2]. A clip id that _bringIn did not
// record makes at() throw.
Json movieEntry(std::size_t position, const StoredJob& job,
                const std::map<std::string, InputOf>& inputs, std::size_t videoCount) {
  Json entry = Json::object();
  entry["index"] = position;
  if (job.clipId) {
    const InputOf& input = inputs.at(*job.clipId);
    entry["input_index"] = input.inputIndex;
    entry["id"] = input.id;
  } else {
    Json indexes = Json::array();
    for (std::size_t i = 0; i < videoCount; ++i) indexes.push_back(i);
    entry["input_indexes"] = std::move(indexes);
  }
  entry["status"] = "processing";
  return entry;
}

// Takes back what _movieRendered may already have written, so that a failed entry does not point
// to a movie that is about to be deleted.
void failEntry(Json& entry, const std::string& code) {
  for (const char* key : {"path", "file_uri", "download_url", "bytes", "text", "evidence"}) {
    entry.erase(key);
  }
  entry["status"] = "failed";
  entry["error"] = code;
}

// False for an empty list, which is how settle comes to call a job without movies "failed".
bool anyEntry(const Json& videos, const std::function<bool(const Json&)>& test) {
  for (const auto& entry : videos) {
    if (test(entry)) return true;
  }
  return false;
}

// The end status: a job that failed as a whole is "partial" when some movie was completed, else
// "failed"; a job that ran through is "partial" when a movie failed or lacks its AI texts.
// A job that made no movie at all is "failed", never "partial", whether it stopped early or
// every one of its movies failed.
void settle(Json& manifest, const std::exception_ptr& failure) {
  const Json& videos = manifest.at("videos");
  const bool someDone =
      anyEntry(videos, [](const Json& e) { return e.value("status", "") == "completed"; });
  // The failure of the job as a whole takes precedence: with one movie completed and the second
  // interrupted, the status is "partial" and the code goes to the manifest's own "error".
  if (failure) {
    manifest["status"] = someDone ? "partial" : "failed";
    manifest["error"] = storeFailureCode(failure);
    return;
  }
  // Two completed movies give "completed"; if one of them has a "text_error", the job is
  // "partial".
  const bool shortOfIt = anyEntry(videos, [](const Json& e) {
    return e.value("status", "") != "completed" || e.contains("text_error");
  });
  manifest["status"] = !someDone ? "failed" : shortOfIt ? "partial" : "completed";
}

// Writes the manifest file. A folder that no longer takes it must not lose the movies that were
// made: the caller still gets the manifest, as a job that failed as a whole at its end (unless it
// had failed already).
void writeManifest(const std::string& path, Json& manifest) {
  try {
    terminalWriteJson(path, manifest);
  } catch (...) {
    // An "error" that is already there is the earlier cause and is kept. Otherwise the status is
    // worked out again, so a completed job whose manifest cannot be written is returned as
    // "partial".
    if (!manifest.contains("error")) settle(manifest, std::current_exception());
  }
}

void closeStore(Ledger* ledger) {
  // Null when the job failed before _execute had made the store.
  if (!ledger) return;
  try {
    ledger->close();
  } catch (...) {
    // The store lives in memory; nothing of it outlives the run either way.
  }
}

// Deletes the work folder with everything in it; false when some of it stays.
bool removeWorkFolder(const std::string& folder) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(folder, error))) return !error;
  fs::remove_all(folder, error);
  return !error;
}

}  // namespace

// Only "completed" gives 0. "partial", "failed" and a manifest that is no object give 2.
int TerminalResult::exitCode() const {
  return manifest.is_object() && manifest.value("status", "") == "completed" ? 0 : 2;
}

TerminalRunner::TerminalRunner(TerminalConfig config, HostChannel& host, TerminalEvents events,
                               TerminalRunnerOptions options)
    : _config(std::move(config)),
      _host(host),
      _events(std::move(events)),
      _options(std::move(options)),
      _downloader(_options.downloader) {
  // A configuration that does not come from the environment uses the session by default; one that
  // does must ask for it with VT_YOUTUBE_SESSION set to "gui".
  _downloader.useYouTubeSession =
      !_config.fromEnvironment || configValue(_config, "VT_YOUTUBE_SESSION") == "gui";
  // Cookies supplied through the options win. Otherwise a session is made here and kept as a
  // member beside the downloader that uses its lender.
  if (_downloader.useYouTubeSession && !_downloader.cookies) {
    _session = std::make_unique<YouTubeSession>(_host);
    _downloader.cookies = _session->lender();
  }
  _probe = _options.probe;
  if (!_probe) {
    // The default probe and fetch capture `this` and read _downloader when called, so the runner
    // must stay in place while either can still run.
    _probe = [this](std::string link, std::chrono::milliseconds limit) {
      return ytdlpProbe(std::move(link), limit, _downloader);
    };
  }
  _fetch = _options.fetch;
  if (!_fetch) {
    _fetch = [this](std::string link, std::string destination, std::chrono::milliseconds limit) {
      return ytdlpFetch(std::move(link), std::move(destination), limit, _downloader);
    };
  }
  _secrets = terminalSecretStore(_config, _host);
}

TerminalRunner::~TerminalRunner() = default;

// Takes effect only where it is called: between the steps of _execute, before each input and
// wherever the render queue calls its checkStop.
void TerminalRunner::_checkStop() const {
  if (_stop) throw TerminalFailure("interrupted");
}

// The form without a server: the empty id makes the other overload create one, and the empty
// function leaves out the download links.
QCoro::Task<TerminalResult> TerminalRunner::run(TerminalJob job) {
  std::string jobId;
  std::function<std::string(int)> noDownloads;
  Json manifest = co_await run(std::move(job), std::move(jobId), std::move(noDownloads));
  TerminalResult result;
  result.manifest = std::move(manifest);
  co_return result;
}

QCoro::Task<Json> TerminalRunner::run(TerminalJob job, std::string jobId,
                                      std::function<std::string(int)> downloadUrl) {
  const auto started = std::chrono::system_clock::now();
  // Must come before the id goes into Run, since the folder name and the manifest both use it.
  if (jobId.empty()) jobId = newId();
  const std::string stamp = terminalStamp(started);
  Run state(std::move(job), std::move(jobId), std::move(downloadUrl));
  // The stamp 20261224T160300123456Z and an id that begins with "1a2b3c4d" give the folder
  // "20261224T160300123456Z_1a2b3c4d". The first eight characters of the id tell apart jobs with
  // the same stamp.
  state.jobFolder = outputFolder(state.job, _config) + "/" + stamp + "_" + state.jobId.substr(0, 8);
  state.workFolder = state.jobFolder + "/.work";
  state.manifestPath = state.jobFolder + "/done_" + stamp + ".json";
  // An exception here goes to the caller, as there is no folder yet to hold a manifest. Once
  // _execute starts, its failures end up in the manifest instead.
  fs::create_directories(state.jobFolder);
  terminalPrivate(state.jobFolder);

  Json& manifest = state.manifest;
  manifest["schema_version"] = 1;
  manifest["job_id"] = state.jobId;
  if (const Json* name = member(state.job.document, "name"); name && !name->is_null()) {
    manifest["name"] = *name;
  }
  manifest["started_at"] = utcTimestamp(started);
  manifest["output_directory"] = state.jobFolder;
  manifest["manifest_path"] = state.manifestPath;
  manifest["status"] = "running";
  // The list must exist before the steps run: the queue callbacks append to it, and settle reads
  // it with at() even when the job fails before the first movie.
  manifest["videos"] = Json::array();

  std::exception_ptr failure;
  try {
    co_await _execute(state);
  } catch (...) {
    // Kept and not passed on, so that the status, the cleanup and the manifest file follow on
    // success and failure alike.
    failure = std::current_exception();
  }
  // Settled before the cleanup, so that leftover temporary files add a "cleanup_error" without
  // changing the status.
  settle(manifest, failure);

  // The intake goes before the store it was made from is closed, and the work folder, which holds
  // the downloads and the default logo, goes after both.
  state.intake.reset();
  closeStore(state.ledger.get());
  if (!removeWorkFolder(state.workFolder)) manifest["cleanup_error"] = "temporary_files_retained";
  // Set before writing, so that the file on disk has it too.
  manifest["finished_at"] = utcTimestamp(std::chrono::system_clock::now());
  writeManifest(state.manifestPath, manifest);
  co_return manifest;
}

QCoro::Task<> TerminalRunner::_execute(Run& run) {
  fs::create_directories(run.workFolder);
  // Each job gets a store of its own in memory, so no clips or settings carry over from one job to
  // the next.
  run.ledger = std::make_unique<Ledger>(Ledger::memory(systemClock()));
  _checkStop();
  run.intake = std::make_unique<Intake>(*run.ledger);
  run.intake->captionSettings().setMode("individual");

  const Json* render = member(run.job.document, "render");
  // The configuration's spec is the base and the job's "render" is merged into it; a job without
  // one merges an empty object.
  run.document = mergeTerminalSpec(_config.spec, render ? *render : Json::object());

  const std::size_t videos = run.job.document.at("videos").size();
  for (std::size_t i = 0; i < videos; ++i) {
    _checkStop();
    co_await _bringIn(run, i);
    // Events count from 1: the input at index 0 reports "input_ready:1".
    if (_events) _events("input_ready:" + std::to_string(i + 1));
  }
  // Has to come before the validation, because it puts the logo into the document and registers
  // the mark that validateSpec is given to check against.
  _watermark(run.job, run.document, *run.intake, run.workFolder);
  _validateAndSubmit(run);
  co_await _textSettings(run);
  co_await _renderMovies(run);
}

QCoro::Task<> TerminalRunner::_bringIn(Run& run, std::size_t index) {
  // This reference is used after the waits below. It stays valid because the steps do not change
  // the job's document.
  const Json& video = run.job.document.at("videos").at(index);
  const std::string source = video.at("source").get<std::string>();
  const std::string scheme = uriScheme(source);
  std::string path;
  std::string fallbackName;
  if (scheme == "http" || scheme == "https") {
    std::string downloaded = co_await _download(run, index, source, fallbackName);
    path = std::move(downloaded);
  } else {
    // No scheme means a plain path, and "file" is left to terminalPath. Any other scheme, such as
    // "ftp", is refused.
    if (!scheme.empty() && scheme != "file") throw TerminalFailure("invalid_source");
    path = terminalPath(source, run.job.baseFolder);
    fallbackName = lastSegment(path);
  }
  // Covers both branches: a folder or a missing file is refused before the store hears of it.
  if (!fs::is_regular_file(path)) throw TerminalFailure("input_not_found");

  const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
  const StoredAsset clip = run.intake->addUpload(bytes, lastSegment(path), path);
  const auto name = textMember(video, "name");
  // The document's name comes first, then the title found by the probe for a download or the file
  // name for a local source.
  run.intake->renameClip(clip.id, name ? *name : fallbackName);
  const auto id = textMember(video, "id");
  // Lets movieEntry lead a rendered clip back to its place in the document.
  run.inputs[clip.id] = InputOf{index, id ? *id : "video-" + std::to_string(index + 1)};
  co_await _caption(run, video, clip.id, path);
}

// Returns the path of the downloaded file and sets `fallbackName` to the probed title. That
// reference points into the waiting _bringIn, which outlives this call. `fallbackName` is left
// alone when the download fails.
QCoro::Task<std::string> TerminalRunner::_download(Run& run, std::size_t index,
                                                   const std::string& source,
                                                   std::string& fallbackName) {
  if (!classifyLink(source).accepted) throw TerminalFailure("unsupported_source");
  std::string link = normalizeLink(source);
  std::chrono::milliseconds probeLimit = kProbeLimit;
  // The link is copied here and moved only into the fetch, since both need it.
  const ProbeReport report = co_await _probe(link, probeLimit);
  if (!report.ok) throw TerminalFailure(report.code.empty() ? "download_failed" : report.code);
  // The index keeps the downloads of one job apart: the first video goes to "source-0", the second
  // to "source-1".
  std::string destination = run.workFolder + "/source-" + std::to_string(index);
  std::chrono::milliseconds fetchLimit = kFetchLimit;
  const std::optional<std::string> fetched =
      co_await _fetch(std::move(link), std::move(destination), fetchLimit);
  // A path that is returned but names no regular file counts as a failed download.
  if (!fetched || !fs::is_regular_file(*fetched)) throw TerminalFailure("download_failed");
  fallbackName = report.title;
  co_return *fetched;
}

QCoro::Task<> TerminalRunner::_caption(Run& run, const Json& video, const std::string& clipId,
                                       const std::string& path) {
  const Json* caption = member(video, "caption");
  // Without a "caption" nothing is saved for the clip, which differs from the last branch below,
  // where an empty text is saved.
  if (!caption) co_return;
  CaptionSettings& captions = run.intake->captionSettings();
  const std::string mode = caption->at("mode").get<std::string>();
  if (mode == "speech") {
    Json segments;
    // Segments given in the document are used as they are, and no speech recognition runs. The
    // language matters only without them and defaults to "auto".
    if (const Json* given = member(*caption, "segments")) {
      segments = *given;
    } else {
      const std::string language = textMember(*caption, "language").value_or("auto");
      const SpeechCaptions speech(_options.speech);
      Json recognised = co_await speech.recognize(path, language);
      segments = std::move(recognised);
    }
    captions.save(clipId, "", "speech", segments);
  } else if (mode == "manual") {
    captions.save(clipId, caption->at("text").get<std::string>());
  } else {
    captions.save(clipId, "");
  }
}

// Finds the logo file in a fixed order: the document's "watermark", a null "logo" in its "render",
// VT_WATERMARK_PATH, the configured logo bytes, then the configured mark path. The first that
// applies decides.
void TerminalRunner::_watermark(const TerminalJob& job, Json& document, Intake& intake,
                                const std::string& workFolder) {
  std::optional<std::string> file;
  if (const Json* watermark = member(job.document, "watermark")) {
    // An explicit null asks for no logo and overrides whatever the merged document says.
    if (watermark->is_null()) {
      document["logo"] = nullptr;
      return;
    }
    file = terminalPath(watermark->at("path").get<std::string>(), job.baseFolder);
  } else {
    const Json* render = member(job.document, "render");
    const Json* asked = render ? member(*render, "logo") : nullptr;
    // The job's own render block has switched the logo off, so the configured defaults must not
    // bring one back.
    if (asked && asked->is_null()) return;
    // An empty value names no file, as if the variable were not set.
    const auto configured = configValue(_config, "VT_WATERMARK_PATH");
    if (configured && !configured->empty()) {
      // Relative to the configuration's folder, while a path in the job document is relative to
      // the job's.
      file = terminalPath(*configured, _config.baseFolder);
    } else if (_config.logoBytes && _config.logoName) {
      file = writeDefaultLogo(workFolder, *_config.logoBytes, *_config.logoName);
    } else {
      file = _config.markPath;
    }
  }
  // Read before the logo is replaced, because logoFor carries its placement and background choice
  // over to the new one.
  const Json previous = document.value("logo", Json());
  if (!file) {
    // With no file, only a "button_preset" logo can stay, or no logo at all. Any other kind fails
    // here.
    if (previous.is_object() && previous.value("kind", "") != "button_preset") {
      throw TerminalFailure("watermark_not_found");
    }
    return;
  }
  if (!fs::is_regular_file(*file)) throw TerminalFailure("watermark_not_found");
  const auto bytes = static_cast<std::int64_t>(fs::file_size(*file));
  // The store counts an empty upload as too small a size; for a logo file the user named, what is
  // wrong is that it is no image at all.
  if (bytes < 1) throw TerminalFailure("unsupported_mark");
  const MarkReference mark = intake.addMark(bytes, lastSegment(*file), *file);
  document["logo"] = logoFor(mark, previous);
}

void TerminalRunner::_validateAndSubmit(Run& run) {
  // Dumped once, so that the text that is stored is exactly the text that was validated. The batch
  // is submitted only after both steps.
  const std::string text = run.document.dump();
  validateSpec(text, true, run.intake->openBatchMarks());
  run.intake->saveSpec(text);
  run.intake->submit();
}

QCoro::Task<> TerminalRunner::_textSettings(Run& run) {
  const Json* asked = member(run.job.document, "text_generation");
  const Json settings = asked && asked->is_object() ? *asked : Json::object();
  // Mode, length and model are each looked up on their own: the job's value first, then the
  // configuration's, and for the model a built-in default last. A job can therefore set the length
  // alone and keep the configured mode.
  const std::string mode = textMember(settings, "mode").value_or(_config.textMode());
  run.length = textMember(settings, "length").value_or(_config.aiLength);
  if ((mode != "auto" && mode != "factual" && mode != "ai") || !lengthPreset(run.length)) {
    throw TerminalFailure("invalid_text_settings");
  }
  run.model = textMember(settings, "model").value_or(_config.aiModel.value_or(kDefaultModel));
  AiPreferenceRow(*run.ledger).replaceWithChoice(run.model, run.length);

  run.aiTexts = mode == "ai";
  // "auto" means AI texts when the secret store holds a non-empty key, else none. With "ai" the
  // key is not looked at here, and "factual" never reads it.
  if (mode == "auto") {
    const std::optional<std::string> key = co_await _secrets->read();
    run.aiTexts = key && !key->empty();
  }
}

// Hands the queue its callbacks and waits for it. They capture `run` by reference, so they must
// not be called after this coroutine has ended.
QCoro::Task<> TerminalRunner::_renderMovies(Run& run) {
  const std::size_t videoCount = run.job.document.at("videos").size();
  RenderQueueSteps steps;
  steps.checkStop = [this] { _checkStop(); };
  steps.output = [&run](std::size_t position, const StoredJob&) {
    // Positions count from 0 and file names from 1: position 0 is written to "video-001.mp4".
    return run.jobFolder + "/" + terminalMovieName(position + 1);
  };
  steps.started = [this, &run, videoCount](std::size_t position, const StoredJob& job) {
    // Later callbacks reach the entry as videos[position], so movies have to start in order of
    // position, each one adding exactly one entry.
    run.manifest["videos"].push_back(movieEntry(position, job, run.inputs, videoCount));
    if (_events) _events("rendering:" + std::to_string(position + 1));
  };
  steps.rendered = [this, &run](std::size_t position, StoredJob job, std::string movie) {
    return _movieRendered(run, position, std::move(job), std::move(movie));
  };
  steps.finished = [&run](std::size_t position, const StoredJob&, const std::string& movie,
                          const std::exception_ptr& failure) {
    // The failed movie's file is removed, and an error in doing so is ignored so that the movie's
    // own failure stays the one reported. The side images are swept after success and failure
    // alike.
    if (failure) {
      failEntry(run.manifest["videos"][position], storeFailureCode(failure));
      std::error_code ignored;
      fs::remove(movie, ignored);
    }
    terminalSweepSideImages(run.jobFolder, movie);
  };
  RenderQueue queue(*run.intake);
  co_await queue.run(_host, std::move(steps));
}

QCoro::Task<> TerminalRunner::_movieRendered(Run& run, std::size_t position, StoredJob job,
                                             std::string movie) {
  // The entry is looked up again after every wait: nothing else appends to the list meanwhile,
  // but a reference must not be held across a suspension on principle.
  {
    Json& entry = run.manifest["videos"][position];
    // Set before the AI texts are tried, so that a failure there leaves the movie "completed" with
    // its path and size.
    entry["status"] = "completed";
    entry["path"] = movie;
    entry["file_uri"] = terminalFileUri(movie);
    entry["bytes"] = static_cast<std::int64_t>(fs::file_size(movie));
    // Gets the 0-based position, the same number as the entry's "index", which terminalMovieAnswer
    // looks for.
    if (run.downloadUrl) entry["download_url"] = run.downloadUrl(static_cast<int>(position));
  }
  std::optional<std::string> aiCaption;
  // AI texts are stored against an existing description, so a movie without one is skipped and
  // gets no "text" either.
  if (run.aiTexts && run.intake->latestDescription(job.id)) {
    std::optional<std::string> caption = co_await _publicationTexts(run, position, movie, job.id);
    aiCaption = std::move(caption);
  }
  // Read again and not reused from above, because _publicationTexts may have stored new texts in
  // the meantime.
  if (const auto described = run.intake->latestDescription(job.id)) {
    const StoredDescription& texts = described->description;
    run.manifest["videos"][position]["text"] = terminalTextEntry(
        texts.title, texts.summary, texts.tags, described->provider, described->locale, aiCaption);
  }
}

// Asks for the AI texts of one movie, stores them and returns their caption. Exceptions end here
// as the entry's "text_error", so the queue does not see the movie as failed.
QCoro::Task<std::optional<std::string>> TerminalRunner::_publicationTexts(Run& run,
                                                                          std::size_t position,
                                                                          std::string movie,
                                                                          std::string jobId) {
  std::optional<std::string> caption;
  Json evidence;
  std::string textError;
  try {
    const MovieDescription described = *run.intake->latestDescription(jobId);
    std::string length = run.length;
    std::string locale = described.locale;
    std::string model = run.model;
    std::string title = described.description.title;
    TerminalCopyServices services = _options.copy;
    const TerminalCopy copy =
        co_await terminalCopy(_host, std::move(length), std::move(locale), std::move(model),
                              std::move(movie), *_secrets, std::move(title), std::move(services));
    // Stored under the id of the description read before the wait, together with the model and
    // length that were asked for.
    run.intake->storeTerminalAiAnswer(described.description.id,
                                      AiAnswerTexts{copy.answer.title, copy.answer.description,
                                                    copy.answer.tags, run.model, run.length});
    // An answer without a caption gives an empty string, which terminalTextEntry uses as it is.
    // Only nullopt makes it join title and summary.
    caption = trimUnicodeWhiteSpace(copy.answer.caption.value_or(""));
    evidence = Json::object();
    evidence["sampled_frames"] = copy.sampledFrames;
    evidence["speech_transcript_used"] = copy.speechTranscriptUsed;
  } catch (...) {
    // The movie stays completed; only its texts are missing. storeFailureCode also gives the
    // AI service's own failure its code.
    textError = storeFailureCode(std::current_exception());
    // A failure after the caption was set would otherwise return it alongside an error.
    caption.reset();
  }
  // Looked up after the wait. Exactly one of "evidence" and "text_error" is written to the entry.
  Json& entry = run.manifest["videos"][position];
  if (textError.empty()) {
    entry["evidence"] = std::move(evidence);
  } else {
    entry["text_error"] = textError;
  }
  co_return caption;
}

}  // namespace vantle
