#pragma once

// The one state object of the window. It owns the desks that do the work for the life of the
// process, holds the lists the views read, and emits changed() whenever what a view shows may
// have changed. Every user action is one of its operations. Failures reach the user as a code in
// notice(); only the views turn codes into words.
//
// Everything runs on the one event loop. An asynchronous operation started while its busy flag is
// set returns at once; the flags are the only guard.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "local/app/state/export_progress.h"
#include "local/channel/clock.h"
#include "local/channel/host_channel.h"
#include "local/helpers/speech_captions.h"
#include "local/helpers/video_downloader.h"
#include "local/services/ai_desk.h"
#include "local/services/publish_desk.h"
#include "local/services/together_client.h"
#include "local/services/youtube_session.h"
#include "local/store/intake.h"
#include "local/store/ledger.h"
#include "local/store/media_source.h"
#include "local/store/movie_outputs.h"
#include "local/store/publish_records.h"
#include "local/store/render_queue.h"

namespace vantle {

// Defined with the hand-over; kept out of this header because moc reads the headers a Q_OBJECT
// header includes and takes the name of its one member for the compiler's "linux" macro.
class BackgroundRunner;
// The typed studio design (local/render/studio_design.h), complete where the studio uses it.
struct StudioDesign;

// A file that could not be imported, and why.
struct ImportError {
  std::string code;
  std::string name;

  bool operator==(const ImportError&) const = default;
};

// How a save of ready movies ended: the location the host saved to (none when the user cancelled
// or there was nothing to save), or the host's failure, or the code of any other failure.
struct SaveOutcome {
  std::optional<std::string> location;
  std::optional<HostError> hostFailure;
  std::optional<std::string> failure;
};

// What the controller's collaborators are built with. The defaults are the product's; tests point
// the AI client at a loopback service, the helpers at stand-ins, and shorten the limits.
struct ControllerOptions {
  std::string togetherBase = std::string(kTogetherBaseUrl);
  TogetherLimits togetherLimits = {};
  SpeechOptions speech = {};
  // How the link check's fetch step runs yt-dlp; the session's cookies are added to it.
  DownloaderOptions fetch = {};
  std::chrono::milliseconds probeWait = Intake::kProbeLimit;
  std::chrono::milliseconds fetchLimit = Intake::kFetchLimit;
  Clock clock = systemClock();
};

class EntitlementController : public QObject {
  Q_OBJECT

 public:
  // The model shown before the user chose one.
  static constexpr const char* kDefaultModel = "Qwen/Qwen3.5-9B";
  // The largest default logo accepted: it is kept in the store as one value.
  static constexpr std::int64_t kMaxDefaultLogoBytes = 64LL * 1024 * 1024;

  // The host and the ledger must outlive the controller. The session is the process's one
  // YouTube session; `probe` is the link probe (its cookies lent by that session). The library
  // lists are loaded before the constructor returns; it does not notify.
  EntitlementController(HostChannel& host, Ledger& ledger, LinkProbe probe,
                        std::unique_ptr<YouTubeSession> session, ControllerOptions options = {});
  ~EntitlementController() override;
  EntitlementController(const EntitlementController&) = delete;
  EntitlementController& operator=(const EntitlementController&) = delete;

  // The process's one YouTube session, which the connection cards are views of. The other
  // collaborators stay behind the controller: views read its fields and call its operations.
  YouTubeSession& youtubeSession() { return *_session; }

  // ---- What the views read ----
  const std::vector<StoredAsset>& items() const { return _items; }
  const std::vector<StoredBatch>& batches() const { return _batches; }
  const std::optional<std::string>& selectedBatchId() const { return _selectedBatchId; }
  const std::vector<StoredAsset>& selectedItems() const { return _selectedItems; }
  const std::vector<StoredDescription>& descriptions() const { return _descriptions; }
  const std::optional<std::string>& notice() const { return _notice; }
  const std::vector<ImportError>& importErrors() const { return _importErrors; }
  const std::map<std::string, std::string>& captionErrors() const { return _captionErrors; }
  bool importing() const { return _importing; }
  const std::optional<std::string>& importingName() const { return _importingName; }
  bool checkingLinks() const { return _checkingLinks; }
  const std::optional<std::string>& currentLink() const { return _currentLink; }
  bool recognizing() const { return _recognizing; }
  const std::optional<std::string>& recognizingClipId() const { return _recognizingClipId; }
  bool submitting() const { return _submitting; }
  const std::optional<std::string>& keyMask() const { return _keyMask; }
  bool keyChecked() const { return _keyChecked; }
  const std::string& modelId() const { return _modelId; }
  const std::string& lengthPreset() const { return _lengthPreset; }
  const std::vector<std::string>& models() const { return _models; }
  bool choiceSaved() const { return _choiceSaved; }
  const std::vector<PublishTarget>& publishTargets() const { return _publishTargets; }
  const PlatformAccounts& platformAccounts() const { return _platformAccounts; }
  const std::optional<PublishEvent>& publishEvent() const { return _publishEvent; }
  bool launched() const { return _launched; }
  // The window lists publications but runs none: no step asks for the target a notification
  // opened, continues one or starts one.
  static constexpr bool desktopPublishingDisabled() { return true; }
  // Descriptions whose AI rewrite runs; their rows' buttons are disabled.
  const std::set<std::string>& generating() const { return _generating; }
  // Which movie of the running export renders and how far; none while no export runs.
  const std::optional<ExportProgress>& exportProgress() const { return _exportProgress; }

  // ---- Launch ----
  // Once, after the first window shows: the background hand-over, then the publishing lists.
  QCoro::Task<> onLaunch();
  // Each return to the foreground: clears the notice and reloads the publishing lists.
  QCoro::Task<> bringToFront();

  // ---- Import and links ----
  QCoro::Task<> importVideos(std::vector<MediaSource> sources);
  QCoro::Task<> addVideo();
  void clearErrors();
  void addLinks(const std::string& text);
  QCoro::Task<> addAndCheckLinks(std::string text);
  QCoro::Task<> checkLinks();

  // ---- Clips and captions ----
  void move(int from, int to);
  void setCaptionMode(const std::string& mode);
  // The switch to one caption per clip: each listed clip without a caption first gets the shared
  // text. A text the store refuses stops the switch there, the mode unchanged, the code the notice.
  void switchToPerVideoCaptions(const std::string& sharedText);
  void saveClipCaption(const std::string& clipId, const std::string& value,
                       const std::string& kind = "manual",
                       const std::optional<Json>& segments = std::nullopt);
  QCoro::Task<std::optional<std::string>> recognizeCaption(std::string clipId, bool shared = false);

  // ---- Defaults and design ----
  void setOutputQuality(const std::string& quality);
  QCoro::Task<> chooseDefaultLogo();
  void clearDefaultLogo();
  QCoro::Task<std::optional<MarkReference>> chooseMark();
  void saveStudio(const std::string& document);

  // ---- Export and library ----
  QCoro::Task<std::vector<std::string>> submit();
  void showBatch(const std::string& batchId);

  // ---- An export stopped by the end of an earlier run ----
  // Renders the jobs the store took back from a run that ended (Intake::requeueInterrupted) as
  // an export does: busy "submitting", a failure's code the notice, then the library on their
  // batch with its ready movies. Nothing when there are none or an export already runs.
  QCoro::Task<> resumeExport(std::vector<std::string> jobIds);

  // ---- Descriptions and the AI service ----
  QCoro::Task<> generateDescription(std::string id);
  void saveDescription(const std::string& id, const std::string& summary,
                       const std::vector<std::string>& tags, const std::string& title);
  QCoro::Task<> chooseTogether(std::string modelId, std::string lengthPreset);
  QCoro::Task<std::vector<std::string>> checkTogether();
  QCoro::Task<> saveTogetherKey(std::string key);

  // ---- Reads and operations for the views: captions, output settings, ready movies ----
  // The views read these instead of the store.
  std::string captionMode();
  std::optional<ClipCaption> clipCaption(const std::string& clipId);
  std::string outputQuality();
  std::optional<std::string> defaultLogoName();
  // The finished movies of the selected batch, newest first; with `jobIds`, those of the jobs.
  std::vector<MovieOutput> readyMovies(
      const std::optional<std::vector<std::string>>& jobIds = std::nullopt);
  // Hands the movies to the host to be saved where the user chooses. Saves may overlap; while
  // any runs, saving() is set and savedBytes() of bytesToSave() tell how far they have come
  // (both 0 while the host tells nothing), updated with saveProgressed(). The outcome is also
  // kept as lastSave().
  QCoro::Task<SaveOutcome> saveMovies(std::vector<MovieOutput> movies);
  bool saving() const { return _savesRunning > 0; }
  std::int64_t savedBytes() const { return _savedBytes; }
  std::int64_t bytesToSave() const { return _bytesToSave; }
  const std::optional<SaveOutcome>& lastSave() const { return _lastSave; }
  // Shows a saved movie in the desktop's file manager; the host's refusal is the answer, and is
  // kept as revealFailure() until the next reveal.
  QCoro::Task<std::optional<HostError>> revealMovie(std::string path);
  const std::optional<HostError>& revealFailure() const { return _revealFailure; }

  // ---- The studio panel's door (defined in controller_studio.cpp) ----
  // What the studio panel and its preview read and ask, so they reach neither the store nor the
  // host themselves.

  // The batch the window works on; none before a clip was added or after an export.
  std::optional<std::string> openBatchId();
  // The design stored on the open batch, when it has one that still validates against the
  // batch's ready marks; none otherwise.
  std::optional<StudioDesign> openBatchDesign();
  // The stored default logo as a mark of the open batch; none without a logo, without an open
  // batch or when the logo cannot be registered (a store without a storage root).
  std::optional<MarkReference> defaultLogoMark();
  // The file of a mark; none for an unknown mark or one without a file.
  std::optional<std::string> markFile(const std::string& markId);
  // One frame of a clip for the preview: the host's "sampleFrame" reply (an image file's path,
  // or null). The host's failures reach the caller.
  QCoro::Task<Json> sampleFrame(std::string path);

 Q_SIGNALS:
  void changed();
  // Only the figures of the saves running moved; nothing else changed.
  void saveProgressed();

 private:
  // The tests reach the store and the runner behind the controller through this
  // (local/app/controller_insides_test.h); no view does.
  friend struct ControllerInsides;

  Ledger& ledger() { return _ledger; }
  Intake& intake() { return _intake; }
  CaptionSettings& captionSettings() { return _intake.captionSettings(); }
  BackgroundRunner& background() { return *_background; }
  void _notify() { emit changed(); }
  void _reloadItems() { _items = _intake.items(); }
  void _loadCabinet();
  void _loadTogether();
  void _loadPublish();
  // Renders the queued jobs one after another; a coded failure shows and the next job renders.
  QCoro::Task<> _renderSubmitted();
  // The background refresh with the export flag held, then the library reloaded.
  QCoro::Task<> _refreshInBackground();
  // One import of one source: the copy, then the clip record. Failures reach the caller.
  QCoro::Task<> _importOne(MediaSource source);
  // Reads the picked default logo, refusing sizes and contents that cannot be one first.
  static std::vector<std::uint8_t> _readDefaultLogo(const std::string& path);

  HostChannel& _host;
  Ledger& _ledger;
  LinkProbe _probe;
  ControllerOptions _options;
  std::unique_ptr<YouTubeSession> _session;
  Intake _intake;
  AiDesk _aiDesk;
  PublishDesk _publishDesk;
  SpeechCaptions _speech;
  std::unique_ptr<BackgroundRunner> _background;

  std::vector<StoredAsset> _items;
  std::vector<StoredBatch> _batches;
  std::optional<std::string> _selectedBatchId;
  std::vector<StoredAsset> _selectedItems;
  std::vector<StoredDescription> _descriptions;
  std::optional<std::string> _notice;
  std::vector<ImportError> _importErrors;
  std::map<std::string, std::string> _captionErrors;
  bool _importing = false;
  std::optional<std::string> _importingName;
  bool _checkingLinks = false;
  std::optional<std::string> _currentLink;
  bool _recognizing = false;
  std::optional<std::string> _recognizingClipId;
  bool _submitting = false;
  std::optional<std::string> _keyMask;
  bool _keyChecked = false;
  std::string _modelId = kDefaultModel;
  std::string _lengthPreset = "short";
  std::vector<std::string> _models;
  bool _choiceSaved = false;
  std::vector<PublishTarget> _publishTargets;
  PlatformAccounts _platformAccounts;
  std::optional<PublishEvent> _publishEvent;
  bool _launched = false;
  std::set<std::string> _generating;
  // The code of the last studio save that failed, while no later save succeeded.
  std::optional<std::string> _studioFailure;

  // ---- Export progress ----
  // Defined in controller_progress.cpp. While a movie renders, the host is asked a few times a
  // second how far it is; the answers only ever move the bar forward.
  static constexpr std::chrono::milliseconds kProgressInterval{250};
  // Renders the queued jobs through `steps` while the window shows which movie renders and how
  // far; the progress is gone when the queue ends, however it ends. Every export that renders
  // the queue goes through here, so each shows its progress the same way.
  QCoro::Task<> _renderQueueShowingProgress(RenderQueueSteps steps);
  // What an export tells as it goes: the jobs it took, each movie's start and end, its end.
  void _progressTaken(std::vector<std::string> jobIds);
  void _movieStarted(std::size_t position, const std::string& jobId, std::string movie);
  void _movieFinished();
  void _progressEnded();
  // One tick of the timer: asks the host how far the movie that renders is.
  QCoro::Task<> _askProgress();
  std::optional<ExportProgress> _exportProgress;
  std::vector<std::string> _progressJobs;     // the jobs of the running export, in their order
  std::optional<std::string> _progressMovie;  // the file of the movie that renders now
  bool _progressAsking = false;               // an ask is on its way: the next tick waits
  QTimer _progressTimer;

  // ---- Saving ready movies ----
  // Asks the host once how far the saves have come; the timer asks again every 100 ms while any
  // save runs (a timer rather than a waiting loop: nothing is left suspended when saving ends).
  QCoro::Task<> _askSaveProgress();
  QTimer _saveTimer;
  bool _saveAsking = false;
  int _savesRunning = 0;
  std::int64_t _savedBytes = 0;
  std::int64_t _bytesToSave = 0;
  std::optional<SaveOutcome> _lastSave;
  std::optional<HostError> _revealFailure;

  // ---- Import progress ----
 public:
  // The file being copied by the import: bytes copied so far and its size when the copy began
  // (-1 when the platform cannot tell). None between files and outside an import.
  struct ImportProgress {
    std::int64_t copied = 0;
    std::int64_t total = -1;
  };
  const std::optional<ImportProgress>& importProgress() const { return _importProgress; }

 private:
  // Told after each chunk of the copy; notifies at most ten times a second.
  void _importCopied(std::int64_t copied);
  std::optional<ImportProgress> _importProgress;
  std::chrono::steady_clock::time_point _progressShown;

  // ---- Speech recognition on this computer ----
 public:
  // Whether the recogniser and its model were there when the controller was built, and where
  // each is looked for: the views offer recognition only when it can run.
  const SpeechReadiness& speechReadiness() const { return _speechReadiness; }

 private:
  SpeechReadiness _speechReadiness = _speech.readiness();
};

}  // namespace vantle
