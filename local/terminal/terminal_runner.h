#pragma once

// The job runner of terminal mode. One run takes a checked job document from start to end: a
// private job folder, every video brought in (a local file or a downloaded link), captions and
// the logo applied, the studio document validated and saved, the jobs submitted and rendered with
// the same store operations as the window application, AI publication texts when asked, and the
// manifest. Each run has a fresh in-memory store of its own, so terminal jobs never touch the
// desktop store.

#include <QCoro/QCoroTask>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "local/channel/host_channel.h"
#include "local/channel/json.h"
#include "local/helpers/speech_captions.h"
#include "local/helpers/video_downloader.h"
#include "local/services/secret_store.h"
#include "local/store/intake.h"
#include "local/terminal/terminal_config.h"
#include "local/terminal/terminal_copy.h"
#include "local/terminal/terminal_job.h"
#include "local/terminal/terminal_service.h"

namespace vantle {

class YouTubeSession;

// The end of one run: its manifest.
struct TerminalResult {
  Json manifest;

  // 0 when the manifest's "status" is "completed", else 2.
  int exitCode() const;
};

// Told each step of a run: "input_ready:<n>" once the n-th video (from 1) is in the store,
// "rendering:<n>" before the n-th movie is rendered.
using TerminalEvents = std::function<void(const std::string& event)>;

// What a runner talks to besides the host. The defaults are the product's: yt-dlp, ffmpeg and the
// recogniser beside the executables, and the AI service; tests point them elsewhere.
struct TerminalRunnerOptions {
  // The link prober and fetcher; empty: ytdlpProbe and ytdlpFetch with `downloader`.
  LinkProbe probe;
  LinkFetch fetch;
  // Where yt-dlp is and how it is trusted. Whether the YouTube session lends its cookies is the
  // configuration's to say; the runner sets that itself.
  DownloaderOptions downloader;
  SpeechOptions speech;
  TerminalCopyServices copy;
};

class TerminalRunner : public TerminalJobRunner {
 public:
  // Limits of one link's probe and fetch.
  static constexpr std::chrono::seconds kProbeLimit = Intake::kProbeLimit;
  static constexpr std::chrono::seconds kFetchLimit = Intake::kFetchLimit;
  // Used when neither the job nor the configuration names an AI model.
  static constexpr const char* kDefaultModel = "Qwen/Qwen3.5-9B";

  // The host renders the movies, gives the evidence frames and, without settings from the
  // environment, the AI key and the YouTube session; it must outlive the runner.
  TerminalRunner(TerminalConfig config, HostChannel& host, TerminalEvents events,
                 TerminalRunnerOptions options = {});
  ~TerminalRunner() override;

  TerminalRunner(const TerminalRunner&) = delete;
  TerminalRunner& operator=(const TerminalRunner&) = delete;

  // Runs the job under a new job id. Failures before the job folder exists (an output folder
  // that is no valid path or cannot be made, "output_permissions") leave without a manifest;
  // every later failure ends up in the manifest, which is always given back. A manifest file that
  // cannot be written makes the job fail as a whole with that failure's code (when it had not
  // failed already); the movies that were made stay in the manifest given back.
  QCoro::Task<TerminalResult> run(TerminalJob job);
  // The same under the service's job id (empty: a new one), each completed movie carrying
  // "download_url" = downloadUrl(its index) when the function is given. Gives the manifest.
  QCoro::Task<Json> run(TerminalJob job, std::string jobId,
                        std::function<std::string(int)> downloadUrl) override;

  // From then on every run ends "interrupted" at its next check: before the store opens, before
  // each video, before each movie. A download or render already going finishes first.
  void requestStop() override { _stop = true; }
  bool stopRequested() const { return _stop; }

  const TerminalConfig& config() const { return _config; }
  // Where the AI key comes from (the environment's key, else the host's keyring).
  SecretStore& secrets() { return *_secrets; }
  // Downloads borrow the desktop YouTube session's cookies: settings from the desktop store, or
  // "VT_YOUTUBE_SESSION" set to "gui".
  bool usesYouTubeSession() const { return _downloader.useYouTubeSession; }

 private:
  // Everything one run holds (defined with the run).
  struct Run;

  QCoro::Task<> _execute(Run& run);
  QCoro::Task<> _bringIn(Run& run, std::size_t index);
  QCoro::Task<std::string> _download(Run& run, std::size_t index, const std::string& source,
                                     std::string& fallbackName);
  QCoro::Task<> _caption(Run& run, const Json& video, const std::string& clipId,
                         const std::string& path);
  // Decides the job's logo file and lays it into `document`.
  void _watermark(const TerminalJob& job, Json& document, Intake& intake,
                  const std::string& workFolder);
  void _validateAndSubmit(Run& run);
  QCoro::Task<> _textSettings(Run& run);
  QCoro::Task<> _renderMovies(Run& run);
  // The entry of a movie just made: its file, then the AI texts when asked and its description.
  QCoro::Task<> _movieRendered(Run& run, std::size_t position, StoredJob job, std::string movie);
  // Asks for the AI texts of a rendered movie and stores them in its description; gives the AI
  // caption. A failure becomes the entry's "text_error".
  QCoro::Task<std::optional<std::string>> _publicationTexts(Run& run, std::size_t position,
                                                            std::string movie, std::string jobId);
  void _checkStop() const;

  TerminalConfig _config;
  HostChannel& _host;
  TerminalEvents _events;
  TerminalRunnerOptions _options;
  DownloaderOptions _downloader;
  std::unique_ptr<YouTubeSession> _session;
  LinkProbe _probe;
  LinkFetch _fetch;
  std::unique_ptr<SecretStore> _secrets;
  std::atomic<bool> _stop = false;
};

}  // namespace vantle
