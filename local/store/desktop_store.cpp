/*
 * Reads a few settings out of the window application's store over one read-only connection.
 * Because the store may be older than this code, the readers look at the table's columns before
 * they query it, and a missing table, column or row gives an absent or default value, not an
 * error. Texts that may have another type go through textOf.
 */
#include "local/store/desktop_store.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <set>

#include "local/store/ledger.h"

namespace vantle {
namespace {

// The columns of a table; none when the table is not there.
std::set<std::string> columnsOf(SQLite::Database& db, const std::string& table) {
  SQLite::Statement info(db, "PRAGMA table_info(" + table + ")");
  std::set<std::string> names;
  while (info.executeStep()) names.insert(info.getColumn("name").getString());
  return names;
}

// Only a text is taken: another program's row may hold anything in a column.
std::optional<std::string> textOf(const SQLite::Column& column) {
  if (!column.isText()) return std::nullopt;
  return column.getString();
}

}  // namespace

DesktopStoreReader::DesktopStoreReader(const std::string& path) : _db(Ledger::readOnly(path)) {}

std::optional<std::string> DesktopStoreReader::newestDocument() {
  if (!columnsOf(_db, "batches").contains("spec")) return std::nullopt;
  // Newest means the highest rowid among batches with a spec, whatever their status; a later batch
  // without one is passed over.
  SQLite::Statement row(
      _db, "SELECT spec FROM batches WHERE spec IS NOT NULL ORDER BY rowid DESC LIMIT 1");
  if (!row.executeStep()) return std::nullopt;
  return textOf(row.getColumn(0));
}

DesktopDefaults DesktopStoreReader::defaults() {
  DesktopDefaults defaults;
  const auto columns = columnsOf(_db, "local_defaults");
  if (columns.empty()) return defaults;
  const bool hasQuality = columns.contains("output_quality");
  // When the column is missing, a literal NULL takes its place, so the logo columns keep positions
  // 1 and 2 and the quality reads as absent.
  SQLite::Statement row(_db, std::string("SELECT ") + (hasQuality ? "output_quality" : "NULL") +
                                 ", logo_name, logo_bytes FROM local_defaults WHERE id = 1");
  if (!row.executeStep()) return defaults;
  defaults.outputQuality = textOf(row.getColumn(0));
  const SQLite::Column name = row.getColumn(1);
  const SQLite::Column bytes = row.getColumn(2);
  if (name.isNull() || bytes.isNull()) return defaults;
  const auto* data = static_cast<const std::uint8_t*>(bytes.getBlob());
  // The bytes are copied, since SQLite's blob pointer is valid only while the statement stays on
  // this row.
  defaults.logo =
      DesktopLogo{name.getString(), std::vector<std::uint8_t>(data, data + bytes.getBytes())};
  return defaults;
}

std::optional<std::string> DesktopStoreReader::markFile(const std::string& markId) {
  if (!columnsOf(_db, "marks").contains("object_key")) return std::nullopt;
  SQLite::Statement row(_db, "SELECT object_key FROM marks WHERE id = ?");
  row.bind(1, markId);
  if (!row.executeStep()) return std::nullopt;
  auto path = textOf(row.getColumn(0));
  // A mark can have an empty path, which counts as having no file.
  if (path && path->empty()) return std::nullopt;
  return path;
}

DesktopAiChoice DesktopStoreReader::aiChoice() {
  DesktopAiChoice ai;
  if (columnsOf(_db, "ai_preferences").empty()) return ai;
  SQLite::Statement row(_db, "SELECT model_id, length_preset FROM ai_preferences WHERE id = 1");
  if (!row.executeStep()) return ai;
  ai.model = textOf(row.getColumn(0));
  // Without a text here the struct's own default, "short", stays.
  if (const auto length = textOf(row.getColumn(1))) ai.length = *length;
  return ai;
}

}  // namespace vantle
