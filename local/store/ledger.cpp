#include "local/store/ledger.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "local/store/storage_paths.h"

namespace vantle {
namespace {

// The tables in the order they are created. Columns that came later are not here: _migrate adds
// them, so an old file and a new one end with the same columns in the same order.
constexpr const char* kSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS batches (
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL CHECK (status IN ('open', 'submitted', 'ready', 'failed')),
  merge_enabled INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  submitted_at TEXT,
  spec TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS assets (
  id TEXT PRIMARY KEY,
  batch_id TEXT NOT NULL REFERENCES batches (id),
  position INTEGER NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('upload', 'remote')),
  status TEXT NOT NULL CHECK (status IN ('pending', 'accepted', 'ready', 'dropped')),
  name TEXT NOT NULL DEFAULT '',
  declared_bytes INTEGER,
  stored_bytes INTEGER,
  object_key TEXT,
  source_url TEXT,
  drop_code TEXT,
  created_at TEXT NOT NULL,
  UNIQUE (batch_id, position)
))",
    R"(CREATE TABLE IF NOT EXISTS jobs (
  id TEXT PRIMARY KEY,
  batch_id TEXT NOT NULL REFERENCES batches (id),
  asset_id TEXT REFERENCES assets (id),
  state TEXT NOT NULL,
  error_code TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  output_path TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS marks (
  id TEXT PRIMARY KEY,
  batch_id TEXT NOT NULL REFERENCES batches (id),
  kind TEXT NOT NULL CHECK (kind IN ('png', 'jpeg', 'video')),
  name TEXT NOT NULL,
  object_key TEXT,
  status TEXT NOT NULL CHECK (status IN ('pending', 'ready')),
  declared_bytes INTEGER,
  stored_bytes INTEGER
))",
    R"(CREATE TABLE IF NOT EXISTS descriptions (
  id TEXT PRIMARY KEY,
  batch_id TEXT NOT NULL REFERENCES batches (id),
  asset_id TEXT REFERENCES assets (id),
  locale TEXT NOT NULL,
  title TEXT NOT NULL,
  summary TEXT NOT NULL,
  tags TEXT NOT NULL,
  provider TEXT NOT NULL,
  word_count INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  edited_at TEXT
))",
    // At most one description per clip and one per merged movie of a batch.
    "CREATE UNIQUE INDEX IF NOT EXISTS descriptions_asset ON descriptions (batch_id, asset_id) "
    "WHERE asset_id IS NOT NULL",
    "CREATE UNIQUE INDEX IF NOT EXISTS descriptions_merge ON descriptions (batch_id) "
    "WHERE asset_id IS NULL",
    R"(CREATE TABLE IF NOT EXISTS ai_preferences (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  model_id TEXT,
  key_mask TEXT,
  length_preset TEXT NOT NULL DEFAULT 'short',
  checked_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS platform_accounts (
  platform TEXT PRIMARY KEY,
  signed_in INTEGER NOT NULL CHECK (signed_in IN (0, 1)),
  recorded_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS publish_targets (
  id TEXT PRIMARY KEY,
  description_id TEXT NOT NULL REFERENCES descriptions (id),
  platform TEXT NOT NULL,
  scheduled_local TEXT NOT NULL,
  scheduled_at TEXT NOT NULL,
  status TEXT NOT NULL
    CHECK (status IN ('scheduled', 'running', 'needs_human', 'published', 'failed')),
  failure TEXT,
  retries INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS publish_attempts (
  id TEXT PRIMARY KEY,
  target_id TEXT NOT NULL REFERENCES publish_targets (id),
  status TEXT NOT NULL
    CHECK (status IN ('scheduled', 'running', 'needs_human', 'published', 'failed')),
  reason TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS local_defaults (
  id INTEGER PRIMARY KEY CHECK(id=1),
  caption_mode TEXT NOT NULL DEFAULT 'shared',
  logo_id TEXT,
  logo_name TEXT,
  logo_bytes BLOB
))",
    // The defaults row always exists, so readers and writers never have to create it.
    "INSERT OR IGNORE INTO local_defaults(id) VALUES(1)",
    R"(CREATE TABLE IF NOT EXISTS asset_captions (
  asset_id TEXT PRIMARY KEY REFERENCES assets(id),
  value TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT 'manual',
  segments TEXT
))",
};

struct LaterColumn {
  const char* table;
  const char* column;
  const char* declaration;
};

// Columns added after the first release, in the order they were added. Some of them are already
// part of the tables above; _addColumn leaves those alone.
constexpr LaterColumn kLaterColumns[] = {
    {"local_defaults", "output_quality", "TEXT NOT NULL DEFAULT 'medium'"},
    {"jobs", "render_spec", "TEXT"},
    {"descriptions", "length_preset", "TEXT"},
    {"descriptions", "model_id", "TEXT"},
    {"batches", "spec", "TEXT"},
    {"batches", "encoder_mode", "TEXT"},
    {"batches", "encoder_backend", "TEXT"},
    {"jobs", "output_path", "TEXT"},
    // The run that queued or renders the job: its process id and that process's start time.
    {"jobs", "run_pid", "INTEGER"},
    {"jobs", "run_started", "INTEGER"},
};

// An error while undoing must not hide the error that made us undo (SQLite may already have
// rolled back by itself, and then "ROLLBACK" fails with "no transaction is active").
void rollbackQuietly(SQLite::Database& database) noexcept {
  try {
    database.exec("ROLLBACK");
  } catch (...) {
  }
}

void fillFromUrandom(std::uint8_t* out, std::size_t size) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open /dev/urandom");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = got < 0 ? errno : EIO;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "read /dev/urandom");
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
}

void fillSecureRandom(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::getrandom(out + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == ENOSYS) return fillFromUrandom(out + done, size - done);
    if (got < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace

Ledger Ledger::file(const std::string& path, Clock clock) {
  // A bare file name has no parent in its text; the root must still be a real folder, never ""
  // (paths under the root would then start at the file-system root).
  const auto absolute = std::filesystem::absolute(path);
  const auto folder = absolute.parent_path();
  makeDataFolder(folder);
  SQLite::Database database(absolute.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  return Ledger(std::move(database), folder.string(), std::move(clock));
}

Ledger Ledger::memory(Clock clock) {
  SQLite::Database database(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  return Ledger(std::move(database), std::nullopt, std::move(clock));
}

SQLite::Database Ledger::readOnly(const std::string& path) {
  return SQLite::Database(path, SQLite::OPEN_READONLY, kBusyTimeoutMs);
}

Ledger::Ledger(SQLite::Database database, std::optional<std::string> storageRoot, Clock clock)
    : _database(std::make_unique<SQLite::Database>(std::move(database))),
      _storageRoot(std::move(storageRoot)),
      _clock(std::move(clock)) {
  // The desktop store may be read by a terminal job at the same moment: wait for its lock
  // instead of failing at once.
  _database->setBusyTimeout(kBusyTimeoutMs);
  _database->exec("PRAGMA foreign_keys = ON");
  _migrate();
}

SQLite::Database& Ledger::database() {
  if (!_database) throw SQLite::Exception("the store is closed");
  return *_database;
}

std::string Ledger::now() const { return utcTimestamp(_clock()); }

void Ledger::transaction(const std::function<void()>& action) {
  auto& db = database();
  db.exec("BEGIN IMMEDIATE");
  try {
    action();
  } catch (...) {
    rollbackQuietly(db);
    throw;
  }
  // A failed COMMIT (a deferred constraint, a busy file) leaves the transaction open; without the
  // rollback every later "BEGIN IMMEDIATE" of this connection would fail.
  try {
    db.exec("COMMIT");
  } catch (...) {
    rollbackQuietly(db);
    throw;
  }
}

void Ledger::close() { _database.reset(); }

void Ledger::_migrate() {
  auto& db = database();
  for (const char* statement : kSchema) db.exec(statement);
  for (const auto& later : kLaterColumns) _addColumn(later.table, later.column, later.declaration);
}

void Ledger::_addColumn(const std::string& table, const std::string& column,
                        const std::string& declaration) {
  auto& db = database();
  SQLite::Statement columns(db, "PRAGMA table_info(" + table + ")");
  while (columns.executeStep()) {
    if (columns.getColumn("name").getString() == column) return;
  }
  db.exec("ALTER TABLE " + table + " ADD COLUMN " + column + " " + declaration);
}

std::string newId() {
  std::array<std::uint8_t, 16> bytes{};
  fillSecureRandom(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (const auto byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace vantle
