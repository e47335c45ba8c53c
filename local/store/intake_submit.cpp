// The studio document on the open batch, submit with each job's render record, and the job lists.

#include <SQLiteCpp/Statement.h>

#include "local/channel/quota_exception.h"
#include "local/render/caption_document.h"
#include "local/render/studio_document.h"
#include "local/store/intake.h"
#include "local/store/intake_rows.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

// Holds what submit needs to know of a clip: the source decides whether a file must already be
// there, and objectKey is none when the column is NULL.
struct SubmittedClip {
  std::string id;
  std::string source;
  std::optional<std::string> objectKey;
};

// Reads the batch's clips that are 'accepted' or 'ready', so a dropped one gets no job. The
// position order carries on into the order of the job rows and of the clip records in a merge.
std::vector<SubmittedClip> liveClips(SQLite::Database& db, const std::string& batchId) {
  SQLite::Statement row(db,
                        "SELECT id, source, object_key FROM assets WHERE batch_id = ? "
                        "AND status IN ('accepted', 'ready') ORDER BY position");
  row.bind(1, batchId);
  std::vector<SubmittedClip> clips;
  while (row.executeStep()) {
    clips.push_back(SubmittedClip{row.getColumn(0).getString(), row.getColumn(1).getString(),
                                  intake_rows::optionalText(row.getColumn(2))});
  }
  return clips;
}

// Adds one 'accepted' job. It opens no transaction, so a row is kept or undone together with the
// caller's other writes.
void insertJob(SQLite::Database& db, const std::string& batchId,
               const std::optional<std::string>& clipId, const std::string& time,
               const std::string& record) {
  SQLite::Statement insert(db,
                           "INSERT INTO jobs (id, batch_id, asset_id, state, created_at, "
                           "updated_at, render_spec, run_pid, run_started) "
                           "VALUES (?, ?, ?, 'accepted', ?, ?, ?, ?, ?)");
  insert.bind(1, newId());
  insert.bind(2, batchId);
  intake_rows::bindText(insert, 3, clipId);
  insert.bind(4, time);
  insert.bind(5, time);
  insert.bind(6, record);
  // The state is written into the SQL, which leaves eight placeholders; the run takes the last
  // two, 7 and 8.
  intake_rows::bindThisRun(insert, 7);
  insert.exec();
}

// The document's first caption entry, when it has one.
const Json* firstText(const Json& document) {
  // The result points into the document passed in, so it is valid only while that document lives
  // unchanged. A missing, non-list or empty "texts" gives null.
  const auto texts = document.find("texts");
  if (texts == document.end() || !texts->is_array() || texts->empty()) return nullptr;
  return &texts->front();
}

}  // namespace

// Validates the document against the current caption mode and ready marks, then stores the
// validated JSON rather than the text passed in. Apart from "empty_mark", a refusal leaves the
// stored document and merge flag as they were.
void Intake::saveSpec(const std::string& document) {
  const auto batchId = _openBatchId();
  if (!batchId) throw QuotaException("batch_closed");
  auto& db = _ledger.database();
  const bool individual = captionSettings().mode() == "individual";
  std::optional<WatermarkSpec> spec;
  try {
    spec = validateSpec(document, individual, _readyMarks(*batchId));
  } catch (const QuotaException& failure) {
    // A document with nothing visible must not stay behind as the batch's last good one.
    if (failure.code() == "empty_mark") {
      SQLite::Statement clear(db, "UPDATE batches SET spec = NULL, merge_enabled = 0 WHERE id = ?");
      clear.bind(1, *batchId);
      clear.exec();
    }
    throw;
  }
  // Both columns change in one statement, so the merge flag cannot get out of step with the
  // document.
  SQLite::Statement store(db, "UPDATE batches SET spec = ?, merge_enabled = ? WHERE id = ?");
  store.bind(1, spec->json);
  store.bind(2, spec->mergeEnabled ? 1 : 0);
  store.bind(3, *batchId);
  store.exec();
}

// Checks, closing the batch and adding its jobs share one transaction: a throw at any step leaves
// the batch open and without jobs.
void Intake::submit() {
  _ledger.transaction([&] {
    auto& db = _ledger.database();
    const auto batchId = _openBatchId();
    if (!batchId) throw QuotaException("empty_batch");
    const auto clips = liveClips(db, *batchId);
    if (clips.empty()) throw QuotaException("empty_batch");
    for (const auto& clip : clips) {
      // Only a "remote" clip must have its file by now; an upload recorded without a file
      // reference passes this check.
      if (clip.source == "remote" && (!clip.objectKey || clip.objectKey->empty())) {
        throw QuotaException("upload_incomplete");
      }
    }
    SQLite::Statement stored(db, "SELECT spec FROM batches WHERE id = ?");
    stored.bind(1, *batchId);
    stored.executeStep();
    if (stored.getColumn(0).isNull() || stored.getColumn(0).getString().empty()) {
      throw QuotaException("empty_mark");
    }
    const std::string text = stored.getColumn(0).getString();
    const bool individual = captionSettings().mode() == "individual";
    // The document is validated again because the mode or the marks may have changed since it was
    // saved. One without texts saved in "individual" mode, for example, fails here with
    // "empty_mark" once the mode is "shared".
    const bool merge = validateSpec(text, individual, _readyMarks(*batchId)).mergeEnabled;
    if (merge && clips.size() < 2) throw QuotaException("empty_merge");

    // Read once, so the batch's submitted_at and every job's created_at and updated_at are equal.
    const std::string time = _ledger.now();
    SQLite::Statement close(
        db, "UPDATE batches SET status = 'submitted', submitted_at = ? WHERE id = ?");
    close.bind(1, time);
    close.bind(2, *batchId);
    close.exec();

    const Json document = readJsonOrThrow(text);
    std::vector<std::string> clipIds;
    for (const auto& clip : clips) clipIds.push_back(clip.id);
    if (merge) {
      // A merge makes one job for the whole batch; it names no clip, and its record covers them
      // all.
      insertJob(db, *batchId, std::nullopt, time,
                _renderRecord(document, individual, std::nullopt, clipIds));
      return;
    }
    for (const auto& id : clipIds) {
      insertJob(db, *batchId, id, time, _renderRecord(document, individual, id, clipIds));
    }
  });
}

// Builds the text kept in render_spec. With a clip id it is that clip's record; without one it is
// the merge record, which has a "clips" list only in individual mode.
std::string Intake::_renderRecord(const Json& document, bool individual,
                                  const std::optional<std::string>& clipId,
                                  const std::vector<std::string>& clipIds) {
  if (clipId) return encodeJson(_clipRecord(document, individual, *clipId));
  Json merged = document;
  Json clips = Json::array();
  if (individual) {
    // Each clip's own caption is drawn over that clip; the merged movie itself shows none.
    merged["texts"] = Json::array();
    for (const auto& id : clipIds) clips.push_back(_clipRecord(document, individual, id));
  }
  Json record = Json::object();
  // The document goes in as encoded text, so a reader of the record has to parse "spec" a second
  // time.
  record["spec"] = encodeJson(merged);
  record["individual"] = individual;
  record["segments"] = Json::array();
  if (individual) record["clips"] = std::move(clips);
  return encodeJson(record);
}

// Works on a copy of the document. A speech caption becomes styled segments, another caption
// replaces the texts, and a clip without a caption keeps the document's texts.
Json Intake::_clipRecord(const Json& document, bool individual, const std::string& clipId) {
  Json adjusted = document;
  Json segments = Json::array();
  // In shared mode saved captions are not even looked up, so both branches below are skipped.
  const auto caption = individual ? captionSettings().clip(clipId) : std::nullopt;
  if (caption && caption->kind == "speech") {
    const Json* first = firstText(document);
    const Json style = first ? *first : captionDocument("");
    adjusted["texts"] = Json::array();
    if (caption->segments && caption->segments->is_array()) {
      // Each segment is copied before it gets its style, which leaves the caption's own list
      // unchanged.
      for (Json segment : *caption->segments) {
        segment["style"] = style;
        segments.push_back(std::move(segment));
      }
    }
  } else if (caption) {
    const std::string value = trimUnicodeWhiteSpace(caption->value);
    adjusted["texts"] = Json::array();
    // A blank caption still empties the texts: "   " trims to nothing, and the clip shows no
    // shared text either.
    if (!value.empty()) {
      const Json* first = firstText(document);
      Json entry = first ? *first : captionDocument(value);
      // Overwrites the shared wording while the rest of the copied entry, its look, stays.
      entry["value"] = value;
      adjusted["texts"].push_back(std::move(entry));
    }
  }
  Json record = Json::object();
  record["spec"] = encodeJson(adjusted);
  record["individual"] = individual;
  record["segments"] = std::move(segments);
  return record;
}

std::vector<std::string> Intake::queuedJobIds() {
  // The jobs of one submit share one time; the row order keeps them in their clips' order.
  std::vector<std::string> ids;
  for (const StoredJob& job : intake_rows::queuedJobs(_ledger.database())) ids.push_back(job.id);
  return ids;
}

// Lists the jobs of all batches in any state. Jobs of one submit have the same created_at, so
// rowid decides their order.
std::vector<StoredJob> Intake::jobs() {
  SQLite::Statement row(_ledger.database(),
                        "SELECT id, asset_id FROM jobs ORDER BY created_at, rowid");
  std::vector<StoredJob> jobs;
  while (row.executeStep()) {
    jobs.push_back(
        StoredJob{row.getColumn(0).getString(), intake_rows::optionalText(row.getColumn(1))});
  }
  return jobs;
}

}  // namespace vantle
