#pragma once

// The store-side façade of batches, clips, marks and jobs over one Ledger. The open batch is the
// oldest batch whose status is "open"; a batch is created only when none is open, so there is at
// most one. Coded failures are QuotaExceptions; SQLite errors pass unchanged after the rollback.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/channel/json.h"
#include "local/helpers/core_host.h"
#include "local/helpers/video_downloader.h"
#include "local/render/render_request.h"
#include "local/store/caption_settings.h"
#include "local/store/file_pickers.h"
#include "local/store/ledger.h"

namespace vantle {

// One clip of a batch (an `assets` row).
struct StoredAsset {
  std::string id;
  std::string name;
  std::optional<std::string> objectKey;  // the clip's video file
  std::string source;                    // "upload" or "remote"
  std::string status;                    // "accepted", "ready" or "dropped"
  std::optional<std::string> sourceUrl;  // the link of a remote clip
  std::optional<std::string> dropCode;   // why the clip was dropped

  // What the lists show: the link of a dropped clip that has one (its name may be a title the
  // probe never confirmed), else the name.
  std::string label() const;

  bool operator==(const StoredAsset&) const = default;
};

// One batch (a `batches` row).
struct StoredBatch {
  std::string id;
  std::string status;  // "open", "submitted", "ready" or "failed"
  std::optional<std::string> encoderMode;
  std::optional<std::string> encoderBackend;

  bool operator==(const StoredBatch&) const = default;
};

// One render job; no clip for the merge job.
struct StoredJob {
  std::string id;
  std::optional<std::string> clipId;

  bool operator==(const StoredJob&) const = default;
};

// The title, summary and tags of one finished movie (a `descriptions` row).
struct StoredDescription {
  std::string id;
  std::string title;
  std::string summary;
  std::vector<std::string> tags;

  bool operator==(const StoredDescription&) const = default;
};

// A description with what the publication texts also need: who wrote it and in which language.
struct MovieDescription {
  StoredDescription description;
  std::string provider;  // "factual" or "together"
  std::string locale;

  bool operator==(const MovieDescription&) const = default;
};

// An accepted AI answer as the description writers take it, with the model and the length preset
// that wrote it. The tags are the service's own; the writers clean them.
struct AiAnswerTexts {
  std::optional<std::string> title;
  std::string description;
  std::vector<std::string> tags;
  std::string model;
  std::string lengthPreset;
};

// What an export in progress tells of the job that renders: its batch, and its clip's name (none
// for the merge job, whose movie is the whole batch's).
struct JobMovie {
  std::string batchId;
  std::optional<std::string> clipName;

  bool operator==(const JobMovie&) const = default;
};

// The steps of a link check, given by the caller (the downloader runs in the application, stand-ins
// in tests). probe(link, limit) tells whether the link can be fetched; progress(name) is told of
// each clip before its probe; fetch(link, destination folder, limit) downloads the video into the
// folder and gives the new file's path, or none.
using LinkProbe =
    std::function<QCoro::Task<ProbeReport>(std::string link, std::chrono::milliseconds limit)>;
using LinkProgress = std::function<void(const std::string& name)>;
using LinkFetch = std::function<QCoro::Task<std::optional<std::string>>(
    std::string link, std::string destination, std::chrono::milliseconds limit)>;

class Intake {
 public:
  // Time limits of one link's check, also handed to the probe and fetch steps.
  static constexpr std::chrono::seconds kProbeLimit{20};
  static constexpr std::chrono::seconds kFetchLimit{600};

  // The ledger must outlive the Intake, and the Intake every task it started.
  explicit Intake(Ledger& ledger) : _ledger(ledger) {}
  Intake(Intake&&) noexcept = default;
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;
  Intake& operator=(Intake&&) = delete;

  Ledger& ledger() { return _ledger; }
  // The caption settings over the same ledger, made at first use and kept.
  CaptionSettings& captionSettings();

  // ---- Clips of the open batch ----

  // Clips of the open batch (empty without one) and of any batch, in position order.
  std::vector<StoredAsset> items();
  std::vector<StoredAsset> batchItems(const std::string& batchId);
  // Every batch, newest first.
  std::vector<StoredBatch> batches();

  // Records an imported video file as an "accepted" upload of the open batch (made when none is
  // open). The name must end in mp4, mov, webm or mkv ("unsupported_media"); negative bytes give
  // "file_too_large".
  StoredAsset addUpload(std::int64_t bytes, const std::string& name,
                        const std::optional<std::string>& objectKey);
  // Sets the order of the open batch's live clips; `ids` must name each of them exactly once
  // ("order_mismatch"). Dropped clips move behind all others. No open batch: "batch_closed".
  void reorder(const std::vector<std::string>& ids);
  // Renames a clip; an unknown id gives "not_found".
  void renameClip(const std::string& clipId, const std::string& name);
  // Removes the dropped clips of the open batch (and their captions) that no job refers to.
  void clearIntakeErrors();

  // ---- Links ----

  // Records the links of a pasted text as remote clips of the open batch: accepted when the link
  // rules accept them, else dropped with their code. A link the batch already holds is not added
  // again; its dropped clips become accepted again, so a failed link can be retried.
  void addLinks(const std::string& text);
  // Probes and downloads, one at a time in position order, the open batch's accepted links that
  // have no file yet. A probe that fails or gives no answer within `probeWait` drops its clip
  // ("unreachable" unless the probe names a reason); a fetched file is moved under the storage
  // root's "imports" (it stays where the fetch put it without a root) and the clip records it.
  // Failures of `fetch` propagate. `probeWait` is the probe limit; tests shorten it.
  QCoro::Task<> probeAccepted(LinkProbe probe, LinkProgress progress, LinkFetch fetch,
                              std::chrono::milliseconds probeWait = kProbeLimit);

  // ---- Logo marks ----

  // Registers a logo file already in place (`path` may be absent) as a ready mark of the open
  // batch. Refusals: "unsupported_mark" (extension, or bytes not what the extension says),
  // "file_too_large" (a size below 1).
  MarkReference addMark(std::int64_t bytes, const std::string& name,
                        const std::optional<std::string>& path);
  // Imports a picked logo file: with a storage root and a path, the file is copied to
  // "marks/<new id>.<extension>" under the root first and the copy is registered.
  QCoro::Task<MarkReference> importMark(PickedVideo picked);
  // The ready marks of the open batch as id -> kind, in the order they were added; empty without
  // an open batch.
  MarkKinds openBatchMarks();
  // The stored default logo as a mark of the open batch; none without one or without an open
  // batch.
  std::optional<MarkReference> defaultLogoForOpenBatch();
  // The file of a mark of any batch (a design keeps showing its mark after an export closed the
  // batch); none for an unknown mark or one without a file.
  std::optional<std::string> markFile(const std::string& markId);

  // ---- Studio document, submit and jobs ----

  // The batch the window works on: the oldest batch still open; none before a clip was added or
  // after an export closed it.
  std::optional<std::string> openBatchId();
  // The studio document stored on the open batch, as it was saved; none without one.
  std::optional<std::string> openBatchSpec();
  // Validates the studio document against the open batch's ready marks and stores its canonical
  // text and merge flag on the batch. "empty_mark" also clears the stored document.
  void saveSpec(const std::string& document);
  // Closes the open batch and queues its render jobs, each with its own render record; on any
  // refusal the batch stays open and no job exists.
  void submit();
  // Ids of the jobs queued for this run and of all jobs, oldest first (jobs of one submit in their
  // insertion order). Jobs another run queued, which is still alive, are that run's to render;
  // jobs of no recorded run are anyone's.
  std::vector<std::string> queuedJobIds();
  std::vector<StoredJob> jobs();

  // ---- Rendering jobs ----
  // The host is passed to each call ("renderVideo", "durationMs") and must outlive the task.

  // Renders a queued job into storage root + "/exports/<job id>.mp4" (without a root, into
  // "vantle-local" in the private temporary folder), through renderMerge for the merge job and
  // renderClip for the others. A job that does not exist or is no longer "accepted" is skipped.
  // Failures reach the caller.
  QCoro::Task<> renderJob(HostChannel& host, std::string jobId);
  // Render one job into the movie `output`; side files (".overlay.png", ".caption-<i>.png",
  // ".matte.mov") go beside it. The job moves to "rendering", then "ready" with its clips, or
  // "failed"; the batch becomes "ready" or "failed" when its last job finishes. A document that
  // no longer validates, or a missing job ("not_found"), changes nothing. Failures are
  // QuotaExceptions: anything uncoded during the render becomes "render_failed".
  QCoro::Task<> renderClip(HostChannel& host, std::string output, std::string jobId);
  QCoro::Task<> renderMerge(HostChannel& host, std::string output, std::string jobId);
  // Where renderJob and a render queue without its own output step put the movie of `jobId`.
  std::string exportPath(const std::string& jobId) { return _exportPath(jobId); }
  // The batch and clip of a job, for telling which movie renders; "not_found" for no such job.
  JobMovie jobMovie(const std::string& jobId);
  // ---- After a run that ended ----
  // Jobs left "rendering" or queued by a run that has ended (its process is gone, or its id now
  // names another process) go back to the queue as this run's, every file of their movie
  // removed; gives their ids, oldest first. Jobs of a live run (a second program rendering on
  // the same store) are left alone. Jobs of no recorded run count as left by an ended one.
  std::vector<std::string> requeueInterrupted();
  // Removes what ended runs left half-written under the storage root: "imports/*.importing" and
  // "exports/<job>.mp4.writing", except a movie a live run is rendering and any file a live
  // process holds open. Nothing without a storage root.
  void removeLeftovers();
  // The batch of a job; none for an unknown job.
  std::optional<std::string> jobBatch(const std::string& jobId);

  // Moves finished movies that were rendered without a storage root's "exports" folder there, so
  // they outlive the temporary folder. A movie that fails to copy stays where it was.
  void retainCompletedMovies();

  // ---- Descriptions ----

  // Stores the factual description of a finished job; `seconds` is the clip movie's length (a
  // merge job measures its clips itself). A description already written for that clip or merged
  // movie stays unchanged. No job: "not_found".
  QCoro::Task<> describeReady(HostChannel& host, std::string jobId, double seconds);
  // The descriptions of one batch, or of all without one, by their clip's position, then age.
  std::vector<StoredDescription> descriptions(
      const std::optional<std::string>& batchId = std::nullopt);
  // Saves the user's edit. The trimmed title must have 1 to 80 code points and the trimmed
  // summary must not be empty ("invalid_spec"); an unknown id gives "not_found".
  void saveDescription(const std::string& id, const std::string& title, const std::string& summary,
                       const std::vector<std::string>& tags);
  // One description with its provider and locale; none for an unknown id.
  std::optional<MovieDescription> description(const std::string& id);
  // The newest description of the job's movie: of its clip, or of its batch's merged movie for
  // the merge job. None when there is none; an unknown job gives "not_found".
  std::optional<MovieDescription> latestDescription(const std::string& jobId);
  // Replace a description's texts with an accepted AI answer: the summary is the trimmed answer
  // description, the tags the cleaned answer tags, the provider "together", with the answer's
  // model, length preset and word count. The desktop's rewrite keeps the title and marks the row
  // edited now; a terminal job's takes the trimmed answer title and leaves the edit time alone.
  // A description removed meanwhile gives "not_found".
  void storeDesktopAiAnswer(const std::string& id, const AiAnswerTexts& answer);
  void storeTerminalAiAnswer(const std::string& id, const AiAnswerTexts& answer);

 private:
  std::optional<std::string> _openBatchId();
  std::string _openBatch();
  std::int64_t _nextPosition(const std::string& batchId);
  static std::optional<std::string> _extension(const std::string& name);

  MarkKinds _readyMarks(const std::string& batchId);
  std::optional<std::string> _markPath(const std::string& batchId, const std::string& markId);

  std::string _renderRecord(const Json& document, bool individual,
                            const std::optional<std::string>& clipId,
                            const std::vector<std::string>& clipIds);
  Json _clipRecord(const Json& document, bool individual, const std::string& clipId);

  // What both job renderers start from (defined with them).
  struct RenderStart;
  RenderStart _startRender(const std::string& jobId);
  // The video logo (steps before the overlay) and the overlay PNG beside `output`; gives the
  // video logo's path, if any.
  QCoro::Task<std::optional<std::string>> _drawLayers(std::string batchId, Json document,
                                                      std::string output);
  // The lengths of the merge's clips in their order, stopping before the first one that cannot
  // be measured.
  static QCoro::Task<std::vector<double>> _clipDurations(HostChannel& host,
                                                         std::vector<std::string> sources);
  // The length of a finished movie in seconds; 0 when it cannot be measured.
  static QCoro::Task<double> _duration(HostChannel& host, std::string path);
  // The folder of the jobs' movies: the storage root's "exports", else the temporary one.
  std::filesystem::path _exportFolder() const;
  // Where renderJob puts a job's movie (the folder is made).
  std::string _exportPath(const std::string& jobId);
  // A job whose movie has no place (its folder cannot be made) is failed with the failure's
  // code, which is thrown as a QuotaException.
  [[noreturn]] void _failUnplaced(const std::string& jobId, std::exception_ptr failure);
  // The queue fails a job whose movie has no place as renderJob does.
  friend class RenderQueue;
  // What the two AI-answer writers share: whether the title is the answer's and the edit time
  // is set.
  enum class AiAnswerFor { desktop, terminal };
  void _storeAiAnswer(const std::string& id, const AiAnswerTexts& answer, AiAnswerFor caller);

  Ledger& _ledger;
  std::unique_ptr<CaptionSettings> _captionSettings;
};

}  // namespace vantle
