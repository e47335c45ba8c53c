// The factual description written for every finished movie, the description lists and the
// user's edits.

#include <SQLiteCpp/Statement.h>

#include <utility>

#include "local/channel/quota_exception.h"
#include "local/render/description_texts.h"
#include "local/render/studio_document.h"
#include "local/store/intake.h"
#include "local/store/intake_rows.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {

namespace intake_rows {

// Lenient on purpose of display: text that readJson cannot turn into an array gives an empty list
// and no error, so a damaged tags column does not stop a description from being listed.
std::vector<std::string> decodedTags(const std::string& text) {
  const Json list = readJson(text).value_or(Json());
  std::vector<std::string> tags;
  if (!list.is_array()) return tags;
  // An item that is no string keeps its JSON text, because get<std::string>() would throw on it:
  // [1, "x", true, null] becomes "1", "x", "true", "null".
  for (const auto& item : list)
    tags.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  return tags;
}

}  // namespace intake_rows

namespace {

using intake_rows::decodedTags;
using intake_rows::optionalText;

// Counted in code points of the trimmed title, not in bytes, so 80 two-byte letters still fit.
constexpr std::size_t kMaxTitleLength = 80;

// What a description tells of the job's document.
struct DocumentFacts {
  // These defaults stand for whatever the document lacks or holds in an unusable form.
  std::string locale = "en";
  std::string aspect = "r16x9";
  std::vector<std::string> captions;
};

// Missing text, unreadable text and JSON that is no object all come back as a null Json, so
// callers need a single is_object() test.
Json decodedObject(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  Json value = readJson(*text).value_or(Json());
  return value.is_object() ? value : Json(nullptr);
}

// The render record's document when the job has a record, else the batch's.
Json jobDocument(const std::optional<std::string>& renderSpec,
                 const std::optional<std::string>& batchSpec) {
  // The mere presence of a record decides, not whether it can be read. A record of "not json"
  // gives null and so the default facts; the batch's document is not tried.
  if (!renderSpec) return decodedObject(batchSpec);
  const Json record = decodedObject(renderSpec);
  if (!record.is_object()) return nullptr;
  // The record carries the document as a string of JSON within JSON, which is why it is decoded a
  // second time.
  const auto spec = record.find("spec");
  if (spec == record.end() || !spec->is_string()) return nullptr;
  return decodedObject(spec->get<std::string>());
}

// Each field is judged on its own, so a bad one does not cost the others. Locale "fr", aspect
// "r1x1" and text values "Rec", "" and 3 give "en", "r1x1" and the one caption "Rec".
DocumentFacts factsOf(const Json& document) {
  DocumentFacts facts;
  if (!document.is_object()) return facts;
  const auto locale = document.find("locale");
  // A JSON value of another type compares unequal to both strings, so the get<std::string>()
  // inside cannot throw.
  if (locale != document.end() && (*locale == "es" || *locale == "ru")) {
    facts.locale = locale->get<std::string>();
  }
  const auto aspect = document.find("aspect");
  if (aspect != document.end() && aspect->is_string() && !aspect->get<std::string>().empty()) {
    facts.aspect = aspect->get<std::string>();
  }
  const auto texts = document.find("texts");
  if (texts == document.end() || !texts->is_array()) return facts;
  for (const auto& entry : *texts) {
    if (!entry.is_object()) continue;
    const auto value = entry.find("value");
    if (value != entry.end() && value->is_string() && !value->get<std::string>().empty()) {
      facts.captions.push_back(value->get<std::string>());
    }
  }
  return facts;
}

// An empty clipId means the job makes one merged movie of the batch; describeReady and
// latestDescription both depend on that.
struct JobFacts {
  std::string batchId;
  std::optional<std::string> clipId;
  DocumentFacts document;
};

// The join is an inner one, so a job whose batch row is gone counts as unknown, just like a job id
// that does not exist.
std::optional<JobFacts> jobFacts(SQLite::Database& db, const std::string& jobId) {
  SQLite::Statement row(db,
                        "SELECT j.batch_id, j.asset_id, j.render_spec, b.spec FROM jobs j "
                        "JOIN batches b ON b.id = j.batch_id WHERE j.id = ?");
  row.bind(1, jobId);
  if (!row.executeStep()) return std::nullopt;
  return JobFacts{
      row.getColumn(0).getString(), optionalText(row.getColumn(1)),
      factsOf(jobDocument(optionalText(row.getColumn(2)), optionalText(row.getColumn(3))))};
}

// Falls back to "clip" when the asset row no longer exists, so the draft can still be written.
std::string clipName(SQLite::Database& db, const std::string& clipId) {
  SQLite::Statement row(db, "SELECT name FROM assets WHERE id = ?");
  row.bind(1, clipId);
  return row.executeStep() ? row.getColumn(0).getString() : "clip";
}

struct MergedClip {
  std::string name;
  std::optional<std::string> file;
};

// Rows come in position order, and that becomes the order of the clips handed to mergeDraft. Clips
// in any status but the two named, such as dropped ones, are left out.
std::vector<MergedClip> mergedClips(SQLite::Database& db, const std::string& batchId) {
  SQLite::Statement row(db,
                        "SELECT name, object_key FROM assets WHERE batch_id = ? "
                        "AND status IN ('ready', 'accepted') ORDER BY position");
  row.bind(1, batchId);
  std::vector<MergedClip> clips;
  while (row.executeStep()) {
    clips.push_back(MergedClip{row.getColumn(0).getString(), optionalText(row.getColumn(1))});
  }
  return clips;
}

// Starting from Json::array() matters for an empty list: a default Json would be stored as null
// instead of [].
std::string tagsJson(const std::vector<std::string>& tags) {
  Json list = Json::array();
  for (const auto& tag : tags) list.push_back(tag);
  return encodeJson(list);
}

// Reads by column index, so it must follow the order of kDescribedColumns, and the statement must
// already stand on a row.
MovieDescription describedRow(SQLite::Statement& row) {
  return MovieDescription{
      StoredDescription{row.getColumn(0).getString(), row.getColumn(1).getString(),
                        row.getColumn(2).getString(), decodedTags(row.getColumn(3).getString())},
      row.getColumn(4).getString(), row.getColumn(5).getString()};
}

// The prefix obliges each query using this list to alias descriptions as d.
constexpr const char* kDescribedColumns = "d.id, d.title, d.summary, d.tags, d.provider, d.locale";

// A row that breaks a uniqueness rule of the table is skipped without an error, so describing a
// clip's job again keeps the first text and any later edit of it. The caller is not told whether a
// row was added.
void insertDraft(Ledger& ledger, const JobFacts& job, const Draft& draft) {
  SQLite::Statement insert(ledger.database(),
                           "INSERT OR IGNORE INTO descriptions (id, batch_id, asset_id, locale, "
                           "title, summary, tags, provider, word_count, created_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, 'factual', ?, ?)");
  insert.bind(1, newId());
  insert.bind(2, job.batchId);
  // Stays NULL for a merged movie; latestDescription looks for exactly that.
  intake_rows::bindText(insert, 3, job.clipId);
  insert.bind(4, job.document.locale);
  insert.bind(5, draft.title);
  insert.bind(6, draft.summary);
  insert.bind(7, tagsJson(draft.tags));
  // The count is stored beside the summary, so each method that rewrites the summary has to bind a
  // new count too.
  insert.bind(8, wordCount(draft.summary));
  insert.bind(9, ledger.now());
  insert.exec();
}

}  // namespace

// The id is taken by value because the coroutine can be suspended after the caller's arguments are
// gone; host is a reference and must live until the task ends. The given seconds serve a clip job
// only, since a merged movie is described by the length of each of its clips.
QCoro::Task<> Intake::describeReady(HostChannel& host, std::string jobId, double seconds) {
  auto& db = _ledger.database();
  const auto job = jobFacts(db, jobId);
  if (!job) throw QuotaException("not_found");
  const DocumentFacts& facts = job->document;
  Draft draft;
  if (job->clipId) {
    draft = clipDraft(facts.locale,
                      ClipFacts{clipName(db, *job->clipId), seconds, facts.aspect, facts.captions});
  } else {
    std::vector<ClipFacts> clips;
    // mergedClips has read all rows into a vector before the first co_await, so no statement stays
    // open while the host measures a file.
    for (const auto& clip : mergedClips(db, job->batchId)) {
      // A clip without a file is still described, with length 0.
      double length = 0;
      if (clip.file && !clip.file->empty()) {
        std::string file = *clip.file;
        length = co_await _duration(host, std::move(file));
      }
      clips.push_back(ClipFacts{clip.name, length, facts.aspect, facts.captions});
    }
    draft = mergeDraft(facts.locale, facts.aspect, clips);
  }
  // Written after the last measurement, so a failure while measuring leaves no partial
  // description.
  insertDraft(_ledger, *job, draft);
}

// Without a batch id the descriptions of all batches are listed. The LEFT JOIN keeps merged
// movies, which have no asset row to join.
std::vector<StoredDescription> Intake::descriptions(const std::optional<std::string>& batchId) {
  std::string sql =
      "SELECT d.id, d.title, d.summary, d.tags FROM descriptions d "
      "LEFT JOIN assets a ON a.id = d.asset_id";
  if (batchId) sql += " WHERE d.batch_id = ?";
  // A merged movie has a NULL position, which SQLite sorts first. The rowid settles rows with
  // equal position and creation time.
  sql += " ORDER BY a.position, d.created_at, d.rowid";
  SQLite::Statement row(_ledger.database(), sql);
  // The placeholder exists only when the filter was added above, so both conditions must stay the
  // same.
  if (batchId) row.bind(1, *batchId);
  std::vector<StoredDescription> out;
  while (row.executeStep()) {
    out.push_back(StoredDescription{row.getColumn(0).getString(), row.getColumn(1).getString(),
                                    row.getColumn(2).getString(),
                                    decodedTags(row.getColumn(3).getString())});
  }
  return out;
}

// The id is checked before the texts, so an unknown id gives "not_found" even with an empty title.
// The provider is left as it was.
void Intake::saveDescription(const std::string& id, const std::string& title,
                             const std::string& summary, const std::vector<std::string>& tags) {
  auto& db = _ledger.database();
  SQLite::Statement known(db, "SELECT 1 FROM descriptions WHERE id = ?");
  known.bind(1, id);
  if (!known.executeStep()) throw QuotaException("not_found");
  // Trimming serves the check alone; the title and summary are stored as they were passed.
  const std::size_t titleLength = codePointCount(trimUnicodeWhiteSpace(title));
  if (titleLength < 1 || titleLength > kMaxTitleLength || trimUnicodeWhiteSpace(summary).empty()) {
    throw QuotaException("invalid_spec");
  }
  SQLite::Statement update(db,
                           "UPDATE descriptions SET title = ?, summary = ?, tags = ?, "
                           "word_count = ?, edited_at = ? WHERE id = ?");
  update.bind(1, title);
  update.bind(2, summary);
  update.bind(3, tagsJson(tags));
  update.bind(4, wordCount(summary));
  update.bind(5, _ledger.now());
  update.bind(6, id);
  update.exec();
}

std::optional<MovieDescription> Intake::description(const std::string& id) {
  SQLite::Statement row(_ledger.database(), std::string("SELECT ") + kDescribedColumns +
                                                " FROM descriptions d WHERE d.id = ?");
  row.bind(1, id);
  if (!row.executeStep()) return std::nullopt;
  return describedRow(row);
}

// An unknown job throws, while a known job that has no description yet gives nullopt.
std::optional<MovieDescription> Intake::latestDescription(const std::string& jobId) {
  auto& db = _ledger.database();
  SQLite::Statement job(db, "SELECT batch_id, asset_id FROM jobs WHERE id = ?");
  job.bind(1, jobId);
  if (!job.executeStep()) throw QuotaException("not_found");
  // IS, unlike =, matches NULL with NULL. With = a merged movie's job would find no row.
  SQLite::Statement row(db, std::string("SELECT ") + kDescribedColumns +
                                " FROM descriptions d WHERE d.batch_id = ? AND d.asset_id IS ? "
                                "ORDER BY d.rowid DESC LIMIT 1");
  row.bind(1, job.getColumn(0).getString());
  intake_rows::bindText(row, 2, optionalText(job.getColumn(1)));
  if (!row.executeStep()) return std::nullopt;
  return describedRow(row);
}

void Intake::storeDesktopAiAnswer(const std::string& id, const AiAnswerTexts& answer) {
  _storeAiAnswer(id, answer, AiAnswerFor::desktop);
}

void Intake::storeTerminalAiAnswer(const std::string& id, const AiAnswerTexts& answer) {
  _storeAiAnswer(id, answer, AiAnswerFor::terminal);
}

// Shared by both callers; title and summary are trimmed and the tags pass through cleanTags before
// they are stored.
void Intake::_storeAiAnswer(const std::string& id, const AiAnswerTexts& answer,
                            AiAnswerFor caller) {
  const bool desktop = caller == AiAnswerFor::desktop;
  // The desktop asks for a summary of a title the user already has, and the rewrite is the
  // user's edit; a terminal job asks for the publication texts, title included.
  SQLite::Statement update(
      _ledger.database(),
      std::string("UPDATE descriptions SET summary = ?, tags = ?, provider = 'together', "
                  "length_preset = ?, model_id = ?, word_count = ?, ") +
          (desktop ? "edited_at = ?" : "title = ?") + " WHERE id = ?");
  const std::string summary = trimUnicodeWhiteSpace(answer.description);
  update.bind(1, summary);
  update.bind(2, tagsJson(cleanTags(answer.tags)));
  update.bind(3, answer.lengthPreset);
  update.bind(4, answer.model);
  update.bind(5, wordCount(summary));
  // Slot 6 is edited_at for the desktop and title for a terminal job, so this choice must agree
  // with the one in the SQL text above.
  update.bind(6, desktop ? _ledger.now() : trimUnicodeWhiteSpace(answer.title.value_or("")));
  update.bind(7, id);
  // The row was read before the service was asked; one removed meanwhile must not read as
  // rewritten.
  if (update.exec() == 0) throw QuotaException("not_found");
}

}  // namespace vantle
