/*
 * Keeps the clips of batches in SQLite. Calls on the open batch look it up afresh through
 * _openBatchId, and addUpload creates one through _openBatch when none is open. Adding, reordering
 * and clearing run inside a ledger transaction, so a failure midway leaves the earlier rows as
 * they were. A clip's position is its order within the batch: _nextPosition appends, reorder
 * renumbers, and batchItems sorts by it.
 */
#include "local/store/intake.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "local/channel/quota_exception.h"
#include "local/process/run_identity.h"
#include "local/store/intake_rows.h"
#include "local/text/white_space.h"

namespace vantle {

namespace intake_rows {

// Binds NULL explicitly for an absent value: SQLite keeps old bindings across a reset, so skipping
// the call could leave an earlier row's text in a reused statement.
void bindText(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

std::optional<std::string> optionalText(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

// Fills two neighbouring placeholders, pid at index and start time at index + 1, so the SQL must
// list them in that order. The start time tells this run from a later process given the same pid.
void bindThisRun(SQLite::Statement& statement, int index) {
  const RunIdentity run = thisRun();
  statement.bind(index, static_cast<int64_t>(run.pid));
  statement.bind(index + 1, static_cast<int64_t>(run.startTime));
}

bool hasFile(const std::optional<std::string>& objectKey) {
  if (!objectKey || objectKey->empty()) return false;
  // With an error code the check does not throw when the path cannot be examined; such a path
  // counts as no file.
  std::error_code error;
  return std::filesystem::is_regular_file(*objectKey, error);
}

}  // namespace intake_rows

namespace {

using intake_rows::bindText;
using intake_rows::optionalText;

constexpr const char* kVideoExtensions[] = {"mp4", "mov", "webm", "mkv"};

// Positions of dropped clips move this far up at every reorder, behind every live clip.
constexpr std::int64_t kDroppedShift = 1000000;

// Looks columns up by name, so a query may order them freely but must select all seven.
StoredAsset assetFrom(SQLite::Statement& row) {
  return StoredAsset{
      row.getColumn("id").getString(),           row.getColumn("name").getString(),
      optionalText(row.getColumn("object_key")), row.getColumn("source").getString(),
      row.getColumn("status").getString(),       optionalText(row.getColumn("source_url")),
      optionalText(row.getColumn("drop_code"))};
}

// The requested order names every live clip exactly once.
bool sameClips(const std::vector<std::string>& current, const std::vector<std::string>& requested) {
  if (current.size() != requested.size()) return false;
  const std::unordered_set<std::string> known(current.begin(), current.end());
  // Equal sizes, known ids and no repeats together make a permutation. For current {a, b}, the
  // request {a, a} passes the size check and fails at the second a.
  std::unordered_set<std::string> seen;
  for (const auto& id : requested) {
    if (!known.contains(id) || !seen.insert(id).second) return false;
  }
  return true;
}

}  // namespace

std::string StoredAsset::label() const {
  if (status == "dropped" && sourceUrl && !sourceUrl->empty()) return *sourceUrl;
  return name;
}

// The settings live on the heap, so the returned reference stays valid when the Intake is moved.
CaptionSettings& Intake::captionSettings() {
  if (!_captionSettings) _captionSettings = std::make_unique<CaptionSettings>(_ledger);
  return *_captionSettings;
}

std::vector<StoredAsset> Intake::items() {
  const auto batchId = _openBatchId();
  if (!batchId) return {};
  return batchItems(*batchId);
}

std::vector<StoredAsset> Intake::batchItems(const std::string& batchId) {
  SQLite::Statement row(_ledger.database(),
                        "SELECT a.id, a.name, a.object_key, a.source, a.status, a.source_url, "
                        "a.drop_code FROM assets a JOIN batches b ON b.id = a.batch_id "
                        "WHERE a.batch_id = ? ORDER BY a.position");
  row.bind(1, batchId);
  std::vector<StoredAsset> assets;
  while (row.executeStep()) assets.push_back(assetFrom(row));
  return assets;
}

std::vector<StoredBatch> Intake::batches() {
  // rowid settles equal creation times, so the later insert comes first.
  SQLite::Statement row(_ledger.database(),
                        "SELECT id, status, encoder_mode, encoder_backend FROM batches "
                        "ORDER BY created_at DESC, rowid DESC");
  std::vector<StoredBatch> batches;
  while (row.executeStep()) {
    batches.push_back(StoredBatch{row.getColumn(0).getString(), row.getColumn(1).getString(),
                                  optionalText(row.getColumn(2)), optionalText(row.getColumn(3))});
  }
  return batches;
}

StoredAsset Intake::addUpload(std::int64_t bytes, const std::string& name,
                              const std::optional<std::string>& objectKey) {
  const auto extension = _extension(name);
  if (!extension || std::ranges::find(kVideoExtensions, *extension) == std::end(kVideoExtensions)) {
    throw QuotaException("unsupported_media");
  }
  if (bytes < 0) throw QuotaException("file_too_large");
  StoredAsset asset{newId(), name, objectKey, "upload", "accepted", std::nullopt, std::nullopt};
  // The batch, the position and the clip belong to one transaction: a failed insert leaves no
  // empty new batch behind.
  _ledger.transaction([&] {
    const auto batchId = _openBatch();
    SQLite::Statement insert(_ledger.database(),
                             "INSERT INTO assets (id, batch_id, position, source, status, name, "
                             "declared_bytes, stored_bytes, object_key, source_url, drop_code, "
                             "created_at) VALUES (?, ?, ?, 'upload', 'accepted', ?, ?, ?, ?, NULL, "
                             "NULL, ?)");
    insert.bind(1, asset.id);
    insert.bind(2, batchId);
    insert.bind(3, static_cast<int64_t>(_nextPosition(batchId)));
    insert.bind(4, name);
    insert.bind(5, static_cast<int64_t>(bytes));
    insert.bind(6, static_cast<int64_t>(bytes));
    bindText(insert, 7, objectKey);
    insert.bind(8, _ledger.now());
    insert.exec();
  });
  return asset;
}

void Intake::reorder(const std::vector<std::string>& ids) {
  _ledger.transaction([&] {
    const auto batchId = _openBatchId();
    if (!batchId) throw QuotaException("batch_closed");
    auto& db = _ledger.database();
    std::vector<std::string> current;
    SQLite::Statement live(db,
                           "SELECT id FROM assets WHERE batch_id = ? AND status <> 'dropped' "
                           "ORDER BY position");
    live.bind(1, *batchId);
    while (live.executeStep()) current.push_back(live.getColumn(0).getString());

    // When CoreHost gives an answer it decides; sameClips is asked only without one. Either way
    // the check comes before any position changes.
    const auto answer = CoreHost::order(current, ids);
    if (answer ? !*answer : !sameClips(current, ids)) throw QuotaException("order_mismatch");

    // SQLite checks UNIQUE (batch, position) row by row, so adding the shift in place collides
    // whenever a dropped clip already sits one shift above a live one. Going through negative
    // positions first keeps every intermediate state distinct: all of them are negative, then all
    // are at least one shift up, where the new order (below one shift) cannot meet them.
    SQLite::Statement negate(db, "UPDATE assets SET position = -position - 1 WHERE batch_id = ?");
    negate.bind(1, *batchId);
    negate.exec();
    // Negating again restores the old position and adds the shift: 2 became -3, and now 3 - 1 +
    // 1000000 gives 1000002.
    SQLite::Statement shift(db,
                            "UPDATE assets SET position = -position - 1 + ? WHERE batch_id = ?");
    shift.bind(1, static_cast<int64_t>(kDroppedShift));
    shift.bind(2, *batchId);
    shift.exec();
    SQLite::Statement place(db, "UPDATE assets SET position = ? WHERE id = ? AND batch_id = ?");
    // Live clips take 0, 1, 2 and so on, while dropped ones keep their shifted place. With a at 0,
    // dropped d at 1 and b at 2, the order {b, a} ends as b 0, a 1, d 1000001.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      place.bind(1, static_cast<int64_t>(i));
      place.bind(2, ids[i]);
      place.bind(3, *batchId);
      place.exec();
      // SQLite refuses new bindings on a statement that has run until it is reset.
      place.reset();
    }
  });
}

void Intake::renameClip(const std::string& clipId, const std::string& name) {
  SQLite::Statement update(_ledger.database(), "UPDATE assets SET name = ? WHERE id = ?");
  update.bind(1, name);
  update.bind(2, clipId);
  // SQLite counts matched rows even when the name stays the same, so zero means that no clip has
  // this id.
  if (update.exec() == 0) throw QuotaException("not_found");
}

void Intake::clearIntakeErrors() {
  const auto batchId = _openBatchId();
  if (!batchId) return;
  _ledger.transaction([&] {
    auto& db = _ledger.database();
    // The NULL filter matters: a merge job has no clip, and one NULL in a NOT IN list keeps the
    // test from ever being true, so nothing would be deleted.
    constexpr const char* kUnreferencedDropped =
        "SELECT id FROM assets WHERE batch_id = ? AND status = 'dropped' AND id NOT IN "
        "(SELECT asset_id FROM jobs WHERE asset_id IS NOT NULL)";
    // Captions go first because the subquery finds them through the asset rows; once those are
    // deleted it would match nothing.
    SQLite::Statement captions(db, std::string("DELETE FROM asset_captions WHERE asset_id IN (") +
                                       kUnreferencedDropped + ")");
    captions.bind(1, *batchId);
    captions.exec();
    SQLite::Statement clips(
        db, std::string("DELETE FROM assets WHERE id IN (") + kUnreferencedDropped + ")");
    clips.bind(1, *batchId);
    clips.exec();
  });
}

std::optional<std::string> Intake::_openBatchId() {
  SQLite::Statement open(_ledger.database(),
                         "SELECT id FROM batches WHERE status = 'open' "
                         "ORDER BY created_at, rowid LIMIT 1");
  if (!open.executeStep()) return std::nullopt;
  return open.getColumn(0).getString();
}

std::optional<std::string> Intake::openBatchId() { return _openBatchId(); }

std::optional<std::string> Intake::openBatchSpec() {
  const auto batchId = _openBatchId();
  if (!batchId) return std::nullopt;
  SQLite::Statement row(_ledger.database(), "SELECT spec FROM batches WHERE id = ?");
  row.bind(1, *batchId);
  if (!row.executeStep()) return std::nullopt;
  return intake_rows::optionalText(row.getColumn(0));
}

// Call it inside a transaction, as addUpload does, so that a later failure also takes back the new
// batch.
std::string Intake::_openBatch() {
  if (auto id = _openBatchId()) return *id;
  const auto id = newId();
  SQLite::Statement insert(_ledger.database(),
                           "INSERT INTO batches (id, status, merge_enabled, created_at) "
                           "VALUES (?, 'open', 0, ?)");
  insert.bind(1, id);
  insert.bind(2, _ledger.now());
  insert.exec();
  return id;
}

// An empty batch starts at 0. Dropped clips count too: with one at 1000001 after a reorder, the
// next clip gets 1000002.
std::int64_t Intake::_nextPosition(const std::string& batchId) {
  SQLite::Statement next(_ledger.database(),
                         "SELECT COALESCE(MAX(position) + 1, 0) FROM assets WHERE batch_id = ?");
  next.bind(1, batchId);
  next.executeStep();
  return next.getColumn(0).getInt64();
}

// Only the last path part counts, under either slash: "C:\v.1\Clip.MP4 " gives mp4, while
// "v.1/clip" and "clip." give none.
std::optional<std::string> Intake::_extension(const std::string& name) {
  std::string path = name;
  std::ranges::replace(path, '\\', '/');
  const auto slash = path.rfind('/');
  const auto base =
      trimUnicodeWhiteSpace(slash == std::string::npos ? path : path.substr(slash + 1));
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot + 1 == base.size()) return std::nullopt;
  std::string extension = base.substr(dot + 1);
  // std::tolower is undefined for negative values other than EOF, which bytes of non-ASCII names
  // can be where char is signed.
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace vantle
