// Rendering a queued job into its movie, and the states of the job, its clips and its batch.

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "local/channel/failure_code.h"
#include "local/channel/quota_exception.h"
#include "local/process/atomic_file.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/render/caption_overlay.h"
#include "local/render/clip_durations.h"
#include "local/render/logo_image.h"
#include "local/render/png_writer.h"
#include "local/render/studio_document.h"
#include "local/render/video_logo_matte.h"
#include "local/store/intake.h"
#include "local/store/intake_rows.h"

namespace vantle {

// What a render reads from the database before it claims the job. Both render methods keep it as a
// local, so references into its document stay valid across their co_awaits.
struct Intake::RenderStart {
  std::string jobId;
  std::string batchId;
  std::optional<std::string> clipId;
  Json record;  // the job's render record; an empty map when it has none
  WatermarkSpec spec;
};

namespace {

namespace fs = std::filesystem;
using intake_rows::optionalText;

using intake_rows::clipFile;
using intake_rows::isContentReference;
using intake_rows::mergeSources;

std::string overlayPath(const std::string& output) { return output + ".overlay.png"; }

// The decoded render record; a record that is missing or unreadable counts as none.
Json recordOf(const std::optional<std::string>& text) {
  if (!text) return Json::object();
  Json record = readJson(*text).value_or(Json());
  // Text such as "[1]" parses but is no object and gives an empty map too, so callers may use find
  // without checking the type.
  return record.is_object() ? record : Json::object();
}

// A missing key and a value of another type both give an empty list, so a record without
// "segments" or "clips" renders without them.
Json listOr(const Json& map, const char* key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_array() ? *found : Json::array();
}

// The picture written through a ".writing" twin and a rename, so ffmpeg never reads half a PNG.
// It is the render's scratch: the render reads it at once and the job deletes it afterwards.
void writePng(const std::string& path, const Raster& raster) {
  const auto bytes = encodePng(raster);
  const fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  writeFileAtomically(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      0644, FileKeeping::scratch);
}

// The batch's verdict once none of its jobs is still to finish: "failed" when any of them
// failed, else "ready". Only a batch still "submitted" changes, so the first verdict stays.
void checkBatch(SQLite::Database& db, const std::string& batchId) {
  // SQLite counts a comparison as 0 or 1, so the sums are the unfinished and the failed jobs.
  // States ready, failed and accepted give 1 and 1, and the batch waits; once the third is ready
  // they give 0 and 1, and it fails. A sum over no rows is NULL, which COALESCE turns into 0.
  SQLite::Statement jobs(db,
                         "SELECT COALESCE(SUM(state NOT IN ('ready', 'failed')), 0), "
                         "COALESCE(SUM(state = 'failed'), 0) FROM jobs WHERE batch_id = ?");
  jobs.bind(1, batchId);
  jobs.executeStep();
  if (jobs.getColumn(0).getInt64() > 0) return;
  SQLite::Statement update(db,
                           "UPDATE batches SET status = ? WHERE id = ? AND status = 'submitted'");
  update.bind(1, jobs.getColumn(1).getInt64() > 0 ? "failed" : "ready");
  update.bind(2, batchId);
  update.exec();
}

// Marks the job failed with `code` and runs the batch check. A finished job keeps its verdict;
// before anything was encoded, a job that another render has already taken is left to it too.
void failJob(Ledger& ledger, const std::string& jobId, const std::string& code, bool encoding) {
  ledger.transaction([&] {
    auto& db = ledger.database();
    SQLite::Statement row(db, "SELECT state, batch_id FROM jobs WHERE id = ?");
    row.bind(1, jobId);
    if (!row.executeStep()) throw QuotaException("not_found");
    const std::string state = row.getColumn(0).getString();
    const std::string batchId = row.getColumn(1).getString();
    // With encoding false an accepted job fails and a rendering one is left alone; with encoding
    // true the rendering job is the caller's own and does fail. Returning here skips the batch
    // check too, since nothing changed.
    if (state == "ready" || state == "failed" || (!encoding && state == "rendering")) return;
    SQLite::Statement update(
        db, "UPDATE jobs SET state = 'failed', error_code = ?, updated_at = ? WHERE id = ?");
    update.bind(1, code);
    update.bind(2, ledger.now());
    update.bind(3, jobId);
    update.exec();
    // Runs after the update because it counts the states in the table; before it, this job would
    // still count as unfinished and the batch would stay "submitted".
    checkBatch(db, batchId);
  });
}

void failBeforeEncoding(Ledger& ledger, const std::string& jobId, const std::string& code) {
  failJob(ledger, jobId, code, false);
}

// For failures after the claim. The job stores "render_failed" whatever went wrong, while the
// caller of the render may get a more specific code from the exception.
void failRendered(Ledger& ledger, const std::string& jobId) {
  failJob(ledger, jobId, "render_failed", true);
}

// The claim of a job: the one update that moves it out of "accepted", recording this run as the
// one rendering it. False when another render claimed it first; that render is left alone.
bool startJob(Ledger& ledger, const std::string& jobId) {
  SQLite::Statement update(ledger.database(),
                           "UPDATE jobs SET state = 'rendering', updated_at = ?, run_pid = ?, "
                           "run_started = ? WHERE id = ? AND state = 'accepted'");
  update.bind(1, ledger.now());
  // Fills placeholders 2 and 3, run_pid and run_started, which is why the job id below is number
  // 4.
  intake_rows::bindThisRun(update, 2);
  update.bind(4, jobId);
  // Two renders may both have read "accepted", but the WHERE clause matches for the first update
  // alone; the second changes 0 rows and gets false.
  return update.exec() == 1;
}

// The render's scratch pictures beside its movie: they go when the render ends, done or failed.
class ScratchFiles {
 public:
  explicit ScratchFiles(std::string output) : _output(std::move(output)) {}
  // The error_code overloads keep remove from throwing, which in a destructor would end the
  // program, and a picture that was not written is passed over. The suffixes must match those that
  // overlayPath, _drawLayers and nextCaption build, or files stay behind.
  ~ScratchFiles() {
    std::error_code ignored;
    fs::remove(_output + ".overlay.png", ignored);
    fs::remove(_output + ".matte.mov", ignored);
    for (std::size_t i = 0; i < _captions; ++i) {
      fs::remove(_output + ".caption-" + std::to_string(i) + ".png", ignored);
    }
  }
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;

  // The path of the next clip's caption picture.
  std::string nextCaption() { return _output + ".caption-" + std::to_string(_captions++) + ".png"; }

 private:
  std::string _output;
  // Counts the names handed out, not the files written: after two calls the names end in 0 and 1,
  // and the destructor tries both.
  std::size_t _captions = 0;
};

// Software once, software for the batch: a batch whose movies came from both encoders must not
// claim the hardware one.
void recordEncoder(Ledger& ledger, const std::string& batchId, const EncoderReport& report) {
  auto& db = ledger.database();
  SQLite::Statement row(db, "SELECT encoder_mode FROM batches WHERE id = ?");
  row.bind(1, batchId);
  if (!row.executeStep()) throw QuotaException("not_found");
  const bool software = optionalText(row.getColumn(0)) == "software" || report.mode == "software";
  SQLite::Statement update(db,
                           "UPDATE batches SET encoder_mode = ?, encoder_backend = ? WHERE id = ?");
  update.bind(1, software ? "software" : "hardware");
  // The backend comes from the latest report, without the rule for the mode: software libx264
  // followed by hardware h264_vaapi leaves mode "software" with backend "h264_vaapi".
  update.bind(2, report.backend);
  update.bind(3, batchId);
  update.exec();
}

void finishJob(Ledger& ledger, const std::string& jobId, const std::string& output) {
  SQLite::Statement update(
      ledger.database(),
      "UPDATE jobs SET state = 'ready', output_path = ?, updated_at = ? WHERE id = ?");
  update.bind(1, output);
  update.bind(2, ledger.now());
  update.bind(3, jobId);
  update.exec();
}

// Throws when a key is absent or the value is no number. renderMerge calls it outside its try
// block, so it relies on a document that _startRender has validated.
double mergeValue(const Json& document, const char* key) {
  return document.at("merge").at(key).get<double>();
}

// Copies the movie into "exports" under a ".retaining" name and renames it only when the copy
// is whole; gives the new path.
fs::path retain(const fs::path& source, const fs::path& target) {
  const fs::path retaining = target.string() + ".retaining";
  try {
    fs::create_directories(target.parent_path());
    fs::copy_file(source, retaining, fs::copy_options::overwrite_existing);
    if (fs::file_size(retaining) != fs::file_size(source)) {
      throw fs::filesystem_error("Incomplete export copy", source, retaining,
                                 std::make_error_code(std::errc::io_error));
    }
    // Until this line the target is untouched. The rename fails when a folder already has the
    // target's name; the copy is then removed below and the source stays where it was.
    fs::rename(retaining, target);
  } catch (const fs::filesystem_error&) {
    std::error_code ignored;
    fs::remove(retaining, ignored);
    throw;
  }
  return target;
}

}  // namespace

namespace intake_rows {

// Clip references of this scheme name content another app holds.
constexpr std::string_view kContentScheme = "content:";

// No file at all does not count as a content reference, so such a clip passes this test and is
// refused later in renderClip.
bool isContentReference(const std::optional<std::string>& file) {
  return file && file->starts_with(kContentScheme);
}

std::optional<std::string> clipFile(SQLite::Database& db,
                                    const std::optional<std::string>& clipId) {
  if (!clipId) return std::nullopt;
  SQLite::Statement row(db, "SELECT object_key FROM assets WHERE id = ?");
  row.bind(1, *clipId);
  if (!row.executeStep()) return std::nullopt;
  return optionalText(row.getColumn(0));
}

// The position order is the order of the clips in the movie, and the measured durations follow it.
// Of three clips where one has an empty object_key two remain, which still makes a merge.
std::vector<std::string> mergeSources(SQLite::Database& db, const std::string& batchId) {
  SQLite::Statement row(db,
                        "SELECT object_key FROM assets WHERE batch_id = ? "
                        "AND status IN ('accepted', 'ready') AND object_key IS NOT NULL "
                        "AND object_key <> '' ORDER BY position");
  row.bind(1, batchId);
  std::vector<std::string> files;
  while (row.executeStep()) files.push_back(row.getColumn(0).getString());
  return files;
}

}  // namespace intake_rows

// Reads and validates without changing a row. Both render methods call it outside their try
// blocks, so an exception from here leaves the job "accepted" and the batch "submitted".
Intake::RenderStart Intake::_startRender(const std::string& jobId) {
  SQLite::Statement row(_ledger.database(),
                        "SELECT j.batch_id, j.asset_id, j.render_spec, b.spec FROM jobs j "
                        "JOIN batches b ON b.id = j.batch_id WHERE j.id = ?");
  row.bind(1, jobId);
  if (!row.executeStep()) throw QuotaException("not_found");
  const std::string batchId = row.getColumn(0).getString();
  const auto clipId = optionalText(row.getColumn(1));
  Json record = recordOf(optionalText(row.getColumn(2)));
  auto text = optionalText(row.getColumn(3));
  // The document in the job's record goes before the batch's, even when it is an empty string: a
  // record spec of "" with a batch spec of "x" ends in "empty_mark".
  if (const auto spec = record.find("spec"); spec != record.end() && spec->is_string()) {
    text = spec->get<std::string>();
  }
  if (!text || text->empty()) throw QuotaException("empty_mark");
  const auto individual = record.find("individual");
  const bool perClip = individual != record.end() && *individual == true;
  auto spec = validateSpec(*text, perClip, _readyMarks(batchId));
  return RenderStart{jobId, batchId, clipId, std::move(record), std::move(spec)};
}

// Writes the still overlay and returns the path of a video logo for the encoder. A picture logo is
// drawn into the overlay instead, and then nothing is returned. The parameters are values because
// the coroutine reads them after a co_await, when a caller's temporaries could be gone.
QCoro::Task<std::optional<std::string>> Intake::_drawLayers(std::string batchId, Json document,
                                                            std::string output) {
  std::optional<std::string> videoLogo;
  std::optional<Raster> logoImage;
  const auto logo = document.find("logo");
  if (logo != document.end() && logo->is_object()) {
    const auto asset = logo->find("assetId");
    const auto markId = asset != logo->end() && asset->is_string()
                            ? std::optional<std::string>(asset->get<std::string>())
                            : std::nullopt;
    const auto markFile = markId ? _markPath(batchId, *markId) : std::nullopt;
    if (logo->value("kind", "") == "video_overlay") {
      // A video logo without a file fails the render, while a picture logo without one is left out
      // and the overlay is drawn without it.
      if (!markFile) throw QuotaException("render_failed");
      if (logo->value("removeBackground", false)) {
        std::string matte = output + ".matte.mov";
        std::string matted = co_await matteLogo(*markFile, std::move(matte));
        videoLogo = std::move(matted);
      } else {
        videoLogo = *markFile;
      }
    } else if (markFile) {
      Raster image = co_await readLogoImage(*markFile);
      logoImage = std::move(image);
    }
  }
  const Raster overlay = co_await captionOverlay(std::move(document), std::move(logoImage));
  writePng(overlayPath(output), overlay);
  co_return videoLogo;
}

// Measures the finished movie for its description. A failure with a code counts as 0 seconds, so
// an encoded movie is not lost over its length; other exceptions pass on.
QCoro::Task<double> Intake::_duration(HostChannel& host, std::string path) {
  double seconds = 0;
  try {
    seconds = co_await probeDuration(host, std::move(path));
  } catch (const QuotaException&) {
    seconds = 0;
  }
  co_return seconds;
}

QCoro::Task<> Intake::renderJob(HostChannel& host, std::string jobId) {
  std::optional<std::string> clipId;
  {
    SQLite::Statement row(_ledger.database(), "SELECT asset_id, state FROM jobs WHERE id = ?");
    row.bind(1, jobId);
    // An unknown job, or one no longer "accepted", ends quietly without a change. This check does
    // not reserve the job, since another render may read the same state; startJob does that later.
    if (!row.executeStep() || row.getColumn(1).getString() != "accepted") co_return;
    clipId = optionalText(row.getColumn(0));
  }
  std::string output;
  try {
    output = _exportPath(jobId);
  } catch (...) {
    _failUnplaced(jobId, std::current_exception());
  }
  if (clipId) {
    co_await renderClip(host, std::move(output), std::move(jobId));
  } else {
    co_await renderMerge(host, std::move(output), std::move(jobId));
  }
}

std::string Intake::_exportPath(const std::string& jobId) {
  const fs::path folder = _exportFolder();
  fs::create_directories(folder);
  return (folder / (jobId + ".mp4")).string();
}

// Stores the failure's code in the job and throws it on, so it does not return and renderJob
// continues only with a path. Without the stored verdict the batch would wait for this job.
void Intake::_failUnplaced(const std::string& jobId, std::exception_ptr failure) {
  const std::string code = failureCode(failure);
  failBeforeEncoding(_ledger, jobId, code);
  throw QuotaException(code);
}

// Returns fewer durations than sources when a clip cannot be measured, which the caller sees by
// comparing the sizes. With two probes at once and five sources the groups are 0-1, 2-3 and 4; if
// source 2 fails, source 3 is still awaited, source 4 is not probed and two durations come back.
QCoro::Task<std::vector<double>> Intake::_clipDurations(HostChannel& host,
                                                        std::vector<std::string> sources) {
  // Measured side by side, taken in clip order; every probe is awaited, so none outlives the job.
  std::vector<double> durations;
  bool failed = false;
  for (std::size_t first = 0; first < sources.size(); first += programsAtOnce()) {
    std::vector<QCoro::Task<double>> probes;
    const std::size_t end = std::min(sources.size(), first + programsAtOnce());
    for (std::size_t i = first; i < end; ++i) probes.push_back(probeDuration(host, sources[i]));
    for (auto& probe : probes) {
      try {
        const double seconds = co_await std::move(probe);
        // Durations are matched to clips by index, so one measured after a failed clip must not
        // move into its place.
        if (!failed) durations.push_back(seconds);
      } catch (const QuotaException&) {
        failed = true;  // the durations stop at the first clip that cannot be measured
      }
    }
    if (failed) break;
  }
  co_return durations;
}

QCoro::Task<> Intake::renderClip(HostChannel& host, std::string output, std::string jobId) {
  const RenderStart start = _startRender(jobId);
  const auto file = clipFile(_ledger.database(), start.clipId);
  if (isContentReference(file)) {
    failBeforeEncoding(_ledger, jobId, "render_failed");
    throw QuotaException("render_failed");
  }
  if (!startJob(_ledger, jobId)) co_return;
  // Must stay behind the claim: a render that lost it returns without this object, whose
  // destructor would otherwise delete the pictures the winning render still uses.
  const ScratchFiles scratch(output);
  try {
    auto videoLogo = co_await _drawLayers(start.batchId, start.spec.document, output);
    if (!file || file->empty()) throw QuotaException("render_failed");
    // Every argument is a local: GCC 12 miscompiles temporaries inside an awaited call.
    Json segments = listOr(start.record, "segments");
    Json document = start.spec.document;
    std::string overlay = overlayPath(output);
    const EncoderReport report =
        co_await encodeComposite(host, output, std::move(overlay), *file, std::move(document),
                                 std::move(segments), std::move(videoLogo));
    recordEncoder(_ledger, start.batchId, report);
    const double seconds = co_await _duration(host, output);
    // Comes before the job turns "ready", so an exception from it still fails the job; failJob
    // leaves a ready job unchanged.
    co_await describeReady(host, jobId, seconds);
    // Job, clip and batch change together or not at all, and the batch check is last because it
    // counts the state finishJob sets.
    _ledger.transaction([&] {
      auto& db = _ledger.database();
      finishJob(_ledger, jobId, output);
      SQLite::Statement clip(db, "UPDATE assets SET status = 'ready' WHERE id = ?");
      clip.bind(1, *start.clipId);
      clip.exec();
      checkBatch(db, start.batchId);
    });
  } catch (const QuotaException&) {
    failRendered(_ledger, jobId);
    throw;
  } catch (...) {
    // Other exceptions, such as a filesystem_error from writePng, reach the caller as a
    // QuotaException with a code.
    failRendered(_ledger, jobId);
    throw QuotaException("render_failed");
  }
}

// Unlike renderClip this measures the clips before it claims the job. Two renders may therefore
// both probe them, and failBeforeEncoding spares a job the other has claimed meanwhile.
QCoro::Task<> Intake::renderMerge(HostChannel& host, std::string output, std::string jobId) {
  const RenderStart start = _startRender(jobId);
  const auto sources = mergeSources(_ledger.database(), start.batchId);
  if (!start.spec.mergeEnabled || sources.size() < 2) {
    failBeforeEncoding(_ledger, jobId, "empty_merge");
    throw QuotaException("empty_merge");
  }
  for (const auto& source : sources) {
    if (isContentReference(source)) {
      failBeforeEncoding(_ledger, jobId, "render_failed");
      throw QuotaException("render_failed");
    }
  }
  std::vector<double> durations = co_await _clipDurations(host, sources);
  if (durations.size() < sources.size()) {
    failBeforeEncoding(_ledger, jobId, "unsupported_media");
    throw QuotaException("unsupported_media");
  }
  const Json& document = start.spec.document;
  // The trims can be judged only once the lengths are known: 0.4 seconds off both ends leave 2.2
  // of a 3 second clip, but 0.2 of a 1 second clip.
  if (blocksMerge(durations, mergeValue(document, "trimStartSec"),
                  mergeValue(document, "trimEndSec"),
                  mergeValue(document, "transitionDurationSec"))) {
    failBeforeEncoding(_ledger, jobId, "trim_too_aggressive");
    throw QuotaException("trim_too_aggressive");
  }
  if (!startJob(_ledger, jobId)) co_return;
  ScratchFiles scratch(output);
  try {
    auto videoLogo = co_await _drawLayers(start.batchId, document, output);
    Json clipOverlays = Json::array();
    const Json clips = listOr(start.record, "clips");
    for (std::size_t i = 0; i < clips.size(); ++i) {
      Json clipDocument = readJsonOrThrow(clips[i].at("spec").get<std::string>());
      // The logo belongs to the overlay _drawLayers wrote for the movie; kept here it would be
      // drawn again in the clip's own picture.
      clipDocument["logo"] = nullptr;
      const Raster caption = co_await captionOverlay(std::move(clipDocument));
      // The name is taken before the file is written, so ScratchFiles also covers a picture whose
      // writing failed.
      const std::string path = scratch.nextCaption();
      writePng(path, caption);
      Json entry = Json::object();
      entry["overlay"] = path;
      entry["subtitles"] = listOr(clips[i], "segments");
      clipOverlays.push_back(std::move(entry));
    }
    Json merged = document;
    std::string overlay = overlayPath(output);
    const EncoderReport report =
        co_await encodeMerge(host, std::move(clipOverlays), output, durations, std::move(overlay),
                             sources, std::move(merged), std::move(videoLogo));
    recordEncoder(_ledger, start.batchId, report);
    const double seconds = co_await _duration(host, output);
    co_await describeReady(host, jobId, seconds);
    _ledger.transaction([&] {
      auto& db = _ledger.database();
      finishJob(_ledger, jobId, output);
      SQLite::Statement clip(db,
                             "UPDATE assets SET status = 'ready' WHERE batch_id = ? "
                             "AND status IN ('accepted', 'ready')");
      clip.bind(1, start.batchId);
      clip.exec();
      checkBatch(db, start.batchId);
    });
  } catch (const QuotaException&) {
    failRendered(_ledger, jobId);
    throw;
  } catch (...) {
    failRendered(_ledger, jobId);
    throw QuotaException("render_failed");
  }
}

// Copies finished movies from a "vantle-local" folder into the store's "exports" and points their
// jobs there. A movie already copied has "exports" as its parent folder and is skipped, so the
// call can be repeated.
void Intake::retainCompletedMovies() {
  const auto& root = _ledger.storageRoot();
  if (!root) return;
  // Collected first, so the select is finished before the loop updates the same table.
  std::vector<std::pair<std::string, std::string>> movies;
  {
    SQLite::Statement row(_ledger.database(),
                          "SELECT id, output_path FROM jobs WHERE state = 'ready' "
                          "AND output_path IS NOT NULL ORDER BY created_at, rowid");
    while (row.executeStep()) {
      movies.emplace_back(row.getColumn(0).getString(), row.getColumn(1).getString());
    }
  }
  for (const auto& [jobId, output] : movies) {
    const fs::path source(output);
    std::error_code error;
    if (source.parent_path().filename() != "vantle-local" || !fs::is_regular_file(source, error)) {
      continue;
    }
    fs::path kept;
    try {
      kept = retain(source, fs::path(*root) / "exports" / (jobId + ".mp4"));
    } catch (const fs::filesystem_error&) {
      continue;  // this movie stays where it is; the next one may still be kept
    }
    // The path changes after the copy is whole. If the run ends in between, the job still points
    // at the original, which is not deleted here.
    SQLite::Statement update(_ledger.database(), "UPDATE jobs SET output_path = ? WHERE id = ?");
    update.bind(1, kept.string());
    update.bind(2, jobId);
    update.exec();
  }
}

}  // namespace vantle
