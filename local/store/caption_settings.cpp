/*
 * Keeps the window's defaults in the single local_defaults row and one caption per clip in
 * asset_captions, going straight to the ledger's SQLite connection. Values are checked before any
 * write, and a refusal is a QuotaException with a short code, so what was stored stays as it was.
 * A logo goes through storeLogo into the database; registerLogo later copies it to a file named by
 * its id and records that path as a mark of a batch. Apart from the ledger reference the class
 * holds no state, so a getter sees what another connection has committed.
 */
#include "local/store/caption_settings.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <filesystem>
#include <string_view>

#include "local/channel/quota_exception.h"
#include "local/process/atomic_file.h"
#include "local/render/studio_document.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// A column name cannot be bound as a parameter, so it is joined into the SQL text here and in
// setDefault. Pass only literals from this file, never outside input. The row with id 1 must
// exist: execAndGet throws when the query gives no row.
std::string defaultsText(SQLite::Database& db, const char* column) {
  return db.execAndGet(std::string("SELECT ") + column + " FROM local_defaults WHERE id = 1")
      .getString();
}

void setDefault(SQLite::Database& db, const char* column, const std::string& value) {
  SQLite::Statement update(
      db, std::string("UPDATE local_defaults SET ") + column + " = ? WHERE id = 1");
  // The value is bound, not joined, so quotes in it cannot change the statement.
  update.bind(1, value);
  update.exec();
}

bool startsWith(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> head) {
  return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

// Writes the file through a ".writing" twin and a rename, so an interrupted write never leaves a
// cut logo under the final name (which would then count as present and never be rewritten).
void writeWhole(const fs::path& path, const void* data, std::size_t size) {
  // The folder has to exist before the twin can be created in it; create_directories does nothing
  // when it is already there.
  fs::create_directories(path.parent_path());
  writeFileAtomically(path.string(), std::string_view(static_cast<const char*>(data), size));
}

void storeLogo(SQLite::Database& db, const std::string& name,
               const std::vector<std::uint8_t>& bytes) {
  // Checked before the UPDATE, so a refused image leaves the earlier default logo in place.
  if (!isLogoImage(bytes)) throw QuotaException("unsupported_mark");
  SQLite::Statement update(db,
                           "UPDATE local_defaults SET logo_id = ?, logo_name = ?, logo_bytes = ? "
                           "WHERE id = 1");
  // Each save gets a new id, even for the same bytes. The file name is built from this id, so
  // registerLogo never takes the file of an earlier logo for the new one.
  update.bind(1, newId());
  update.bind(2, name);
  update.bind(3, bytes.data(), static_cast<int>(bytes.size()));
  update.exec();
}

// The default logo's file under "watermarks": named by the logo's id and an extension of its
// kind, which its first byte tells (PNG, GIF, else JPEG).
struct LogoFile {
  fs::path path;
  std::string kind;
};

// The kind is not always the extension: a GIF, whose first byte is 'G' (71), gets the kind
// "video". These kinds end up in marks.kind and in the MarkReference given to callers.
LogoFile logoFileFor(const fs::path& folder, const std::string& logoId, std::uint8_t first) {
  if (first == 137) return {folder / (logoId + ".png"), "png"};
  if (first == 71) return {folder / (logoId + ".gif"), "video"};
  return {folder / (logoId + ".jpg"), "jpeg"};
}

// The logo's file when an earlier registration wrote it.
std::optional<LogoFile> writtenLogo(const fs::path& folder, const std::string& logoId) {
  // Without the bytes at hand the kind is unknown, so each possible name is tried: 137 gives .png,
  // 71 gives .gif and 0 stands for any other first byte, which gives .jpg. A logo id has one kind,
  // so at most one of them is expected.
  for (const std::uint8_t first : {std::uint8_t{137}, std::uint8_t{71}, std::uint8_t{0}}) {
    LogoFile file = logoFileFor(folder, logoId, first);
    if (fs::exists(file.path)) return file;
  }
  return std::nullopt;
}

bool isNumber(const Json& value) { return value.is_number(); }

// Each segment is judged alone: order, gaps and overlaps between segments are not checked, and
// extra keys are let through. An empty array passes.
void checkSegments(const Json& segments) {
  if (!segments.is_array() || segments.size() > CaptionSettings::kMaxSegments) {
    throw QuotaException("invalid_spec");
  }
  for (const auto& segment : segments) {
    if (!segment.is_object()) throw QuotaException("invalid_spec");
    const auto start = segment.find("start");
    const auto end = segment.find("end");
    const auto text = segment.find("text");
    if (start == segment.end() || end == segment.end() || text == segment.end() ||
        !isNumber(*start) || !isNumber(*end) || !text->is_string()) {
      throw QuotaException("invalid_spec");
    }
    const double from = start->get<double>();
    // The comparisons are negated so that a NaN, for which every comparison is false, is refused
    // too. A start of 1 with an end of 1 fails, since the end must be strictly later.
    if (!(from >= 0) || !(end->get<double>() > from) ||
        codePointCount(text->get<std::string>()) > CaptionSettings::kMaxCaptionLength) {
      throw QuotaException("invalid_spec");
    }
  }
}

}  // namespace

bool isLogoImage(const std::vector<std::uint8_t>& bytes) {
  // Only the first four bytes are compared, but more than the 8-byte PNG signature must be there,
  // so the shortest accepted PNG has 9 bytes.
  const bool png = bytes.size() > 8 && startsWith(bytes, {137, 80, 78, 71});
  const bool jpeg = bytes.size() > 3 && startsWith(bytes, {255, 216, 255});
  const bool gif = startsWith(bytes, {'G', 'I', 'F', '8'}) && bytes.size() >= 6;
  return png || jpeg || gif;
}

std::string CaptionSettings::mode() { return defaultsText(_ledger.database(), "caption_mode"); }

void CaptionSettings::setMode(const std::string& mode) {
  if (mode != "shared" && mode != "individual") throw QuotaException("invalid_spec");
  setDefault(_ledger.database(), "caption_mode", mode);
}

std::string CaptionSettings::quality() {
  return defaultsText(_ledger.database(), "output_quality");
}

void CaptionSettings::setQuality(const std::string& quality) {
  if (quality != "economy" && quality != "medium" && quality != "high") {
    throw QuotaException("invalid_spec");
  }
  setDefault(_ledger.database(), "output_quality", quality);
}

std::optional<std::string> CaptionSettings::logoName() {
  const auto name =
      _ledger.database().execAndGet("SELECT logo_name FROM local_defaults WHERE id = 1");
  if (name.isNull()) return std::nullopt;
  return name.getString();
}

void CaptionSettings::clearLogo() {
  // The three columns are cleared together, because registerLogo and logoName each look at
  // different ones to decide whether there is a logo. Files and marks already made stay.
  _ledger.database().exec(
      "UPDATE local_defaults SET logo_id = NULL, logo_name = NULL, logo_bytes = NULL WHERE id = 1");
}

void CaptionSettings::saveLogo(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  storeLogo(_ledger.database(), name, bytes);
}

std::optional<std::string> CaptionSettings::storeFile() {
  // The name the connection was opened with is ":memory:" for a store in memory; SQLite's own
  // name of the file is empty then.
  const char* file = sqlite3_db_filename(_ledger.database().getHandle(), "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

void CaptionSettings::saveLogoInFile(const std::string& storeFile, const std::string& name,
                                     const std::vector<std::uint8_t>& bytes) {
  // Opened without OPEN_CREATE, so a missing store file is an error and not a new empty database.
  // The busy timeout makes this connection wait for a lock held by the ledger's connection before
  // it gives up.
  SQLite::Database own(storeFile, SQLite::OPEN_READWRITE, Ledger::kBusyTimeoutMs);
  storeLogo(own, name, bytes);
}

std::optional<MarkReference> CaptionSettings::registerLogo(const std::string& batchId) {
  auto& db = _ledger.database();
  // This runs at every panel start and the logo may be 64 MiB: its bytes are read only when its
  // file has to be written. length() of a value is known without reading it.
  SQLite::Statement logo(
      db, "SELECT logo_id, logo_name, length(logo_bytes) FROM local_defaults WHERE id = 1");
  if (!logo.executeStep() || logo.getColumn(0).isNull() || logo.getColumn(2).isNull()) {
    return std::nullopt;
  }
  const std::string logoId = logo.getColumn(0).getString();
  const std::string name = logo.getColumn(1).isNull() ? "" : logo.getColumn(1).getString();
  const auto size = static_cast<std::size_t>(logo.getColumn(2).getInt64());
  // Asked only after a logo was found, so a store without a storage root and without a logo gives
  // none and does not throw.
  if (!_ledger.storageRoot()) throw QuotaException("unsupported_mark");

  const fs::path folder = fs::path(*_ledger.storageRoot()) / "watermarks";
  std::optional<LogoFile> file = writtenLogo(folder, logoId);
  if (!file) {
    // The statement above still stands on its row, which keeps its read transaction open. This
    // second SELECT therefore sees the same row, and id and bytes belong together even if a worker
    // saves another logo meanwhile.
    SQLite::Statement bytes(db, "SELECT logo_bytes FROM local_defaults WHERE id = 1");
    if (!bytes.executeStep()) return std::nullopt;
    const auto blob = bytes.getColumn(0);
    const auto* data = static_cast<const std::uint8_t*>(blob.getBlob());
    const auto stored = static_cast<std::size_t>(blob.getBytes());
    // SQLite may give a null pointer for an empty blob, so the first byte is read only when there
    // is one.
    file = logoFileFor(folder, logoId, stored > 0 ? data[0] : 0);
    writeWhole(file->path, data, stored);
  }
  const fs::path& path = file->path;
  const std::string& kind = file->kind;

  // The path holds the logo id, so the same batch and path mean the same logo. Another batch gets
  // its own mark for the same file.
  SQLite::Statement known(db,
                          "SELECT id, kind FROM marks WHERE batch_id = ? AND object_key = ? "
                          "ORDER BY rowid LIMIT 1");
  known.bind(1, batchId);
  known.bind(2, path.string());
  if (known.executeStep()) {
    return MarkReference{known.getColumn(0).getString(), known.getColumn(1).getString()};
  }
  MarkReference mark{newId(), kind};
  SQLite::Statement insert(db,
                           "INSERT INTO marks (id, batch_id, kind, name, object_key, status, "
                           "declared_bytes, stored_bytes) VALUES (?, ?, ?, ?, ?, 'ready', ?, ?)");
  insert.bind(1, mark.id);
  insert.bind(2, batchId);
  insert.bind(3, mark.kind);
  insert.bind(4, name);
  insert.bind(5, path.string());
  insert.bind(6, static_cast<int64_t>(size));
  insert.bind(7, static_cast<int64_t>(size));
  insert.exec();
  return mark;
}

void CaptionSettings::save(const std::string& clipId, const std::string& text,
                           const std::string& kind, const std::optional<Json>& segments) {
  if (codePointCount(text) > kMaxCaptionLength || (kind != "manual" && kind != "speech")) {
    throw QuotaException("invalid_spec");
  }
  auto& db = _ledger.database();
  // The open batch is the oldest one with that status, with rowid settling equal times. Without
  // one the subquery is NULL, the comparison matches no row, and the save is refused like one for
  // an unknown clip.
  SQLite::Statement open(db,
                         "SELECT 1 FROM assets WHERE id = ? AND batch_id = (SELECT id FROM batches "
                         "WHERE status = 'open' ORDER BY created_at, rowid LIMIT 1)");
  open.bind(1, clipId);
  if (!open.executeStep()) throw QuotaException("batch_closed");
  // Comes after the batch check, so a bad list for a clip outside the open batch is reported as
  // "batch_closed".
  if (segments) checkSegments(*segments);

  // A second save replaces all three columns of the clip's row, so a manual caption also removes
  // the segments of an earlier speech caption.
  SQLite::Statement upsert(db,
                           "INSERT INTO asset_captions (asset_id, value, kind, segments) "
                           "VALUES (?, ?, ?, ?) ON CONFLICT (asset_id) DO UPDATE SET "
                           "value = excluded.value, kind = excluded.kind, "
                           "segments = excluded.segments");
  upsert.bind(1, clipId);
  upsert.bind(2, text);
  upsert.bind(3, kind);
  if (segments) {
    upsert.bind(4, encodeJson(*segments));
  } else {
    // bind with an index alone binds NULL, which clip() reads back as no segments.
    upsert.bind(4);
  }
  upsert.exec();
}

std::optional<ClipCaption> CaptionSettings::clip(const std::string& clipId) {
  SQLite::Statement row(_ledger.database(),
                        "SELECT value, kind, segments FROM asset_captions WHERE asset_id = ?");
  row.bind(1, clipId);
  if (!row.executeStep()) return std::nullopt;
  ClipCaption caption{row.getColumn(0).getString(), row.getColumn(1).getString(), std::nullopt};
  if (!row.getColumn(2).isNull()) {
    caption.segments = readJson(row.getColumn(2).getString());
  }
  return caption;
}

}  // namespace vantle
