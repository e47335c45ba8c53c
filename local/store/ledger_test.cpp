/*
 * Checks the store contract by opening real SQLite databases, in memory where the file does not
 * matter and in a temporary folder where it does. The first tests compare the tables, defaults and
 * folder after an open with one shared column map, for a new store and for an old file that has to
 * be migrated. Later ones break constraints, fail transactions inside the action and at COMMIT,
 * and hold a lock from a second connection, then read the rows back to see what stayed. The rest
 * cover read-only opens, the injected clock, closing and the form of new ids. Small helpers insert
 * rows through the ledger's own connection, so they also work inside its transactions.
 */
#include "local/store/ledger.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The columns every store has after an open, in their order.
const std::map<std::string, std::vector<std::string>> kColumns = {
    {"batches",
     {"id", "status", "merge_enabled", "created_at", "submitted_at", "spec", "encoder_mode",
      "encoder_backend"}},
    {"assets",
     {"id", "batch_id", "position", "source", "status", "name", "declared_bytes", "stored_bytes",
      "object_key", "source_url", "drop_code", "created_at"}},
    {"jobs",
     {"id", "batch_id", "asset_id", "state", "error_code", "attempts", "created_at", "updated_at",
      "output_path", "render_spec", "run_pid", "run_started"}},
    {"marks",
     {"id", "batch_id", "kind", "name", "object_key", "status", "declared_bytes", "stored_bytes"}},
    {"descriptions",
     {"id", "batch_id", "asset_id", "locale", "title", "summary", "tags", "provider", "word_count",
      "created_at", "edited_at", "length_preset", "model_id"}},
    {"ai_preferences", {"id", "model_id", "key_mask", "length_preset", "checked_at"}},
    {"platform_accounts", {"platform", "signed_in", "recorded_at"}},
    {"publish_targets",
     {"id", "description_id", "platform", "scheduled_local", "scheduled_at", "status", "failure",
      "retries", "created_at"}},
    {"publish_attempts", {"id", "target_id", "status", "reason", "created_at"}},
    {"local_defaults",
     {"id", "caption_mode", "logo_id", "logo_name", "logo_bytes", "output_quality"}},
    {"asset_captions", {"asset_id", "value", "kind", "segments"}},
};

// SQLite yields one row per column in table order, so comparing the result checks order as well as
// names. An unknown table gives no rows and thus an empty list, not an error.
std::vector<std::string> columnsOf(SQLite::Database& db, const std::string& table) {
  SQLite::Statement info(db, "PRAGMA table_info(" + table + ")");
  std::vector<std::string> names;
  while (info.executeStep()) names.push_back(info.getColumn("name").getString());
  return names;
}

// The table name is joined into the text because an SQL parameter cannot stand for a table.
long long count(SQLite::Database& db, const std::string& table) {
  return db.execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
}

// Reads in binary mode so that nothing is translated. A file that cannot be opened reads as "", so
// two reads of an absent file would compare equal.
std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file as the first release wrote it: none of the later columns.
void writeOldestSchema(const std::string& path) {
  // Opened directly, since Ledger::file would migrate the file. The connection closes on return,
  // so callers find a finished file.
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // One exec runs all the statements in turn. 'per_clip' differs from the column's default
  // 'shared', which lets a test tell a kept row from a recreated one.
  db.exec(R"(
    CREATE TABLE batches (id TEXT PRIMARY KEY, status TEXT NOT NULL,
      merge_enabled INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, submitted_at TEXT);
    CREATE TABLE jobs (id TEXT PRIMARY KEY, batch_id TEXT NOT NULL REFERENCES batches (id),
      asset_id TEXT, state TEXT NOT NULL, error_code TEXT, attempts INTEGER NOT NULL DEFAULT 0,
      created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
    CREATE TABLE descriptions (id TEXT PRIMARY KEY, batch_id TEXT NOT NULL, asset_id TEXT,
      locale TEXT NOT NULL, title TEXT NOT NULL, summary TEXT NOT NULL, tags TEXT NOT NULL,
      provider TEXT NOT NULL, word_count INTEGER NOT NULL, created_at TEXT NOT NULL,
      edited_at TEXT);
    CREATE TABLE local_defaults (id INTEGER PRIMARY KEY CHECK(id=1),
      caption_mode TEXT NOT NULL DEFAULT 'shared', logo_id TEXT, logo_name TEXT, logo_bytes BLOB);
    INSERT INTO local_defaults(id, caption_mode) VALUES (1, 'per_clip');
    INSERT INTO batches VALUES ('b1', 'ready', 1, '2024-01-01T00:00:00.000000Z', NULL);
  )");
}

// GoogleTest builds a new fixture for each test, so each gets its own empty folder, which is
// removed with the fixture. Ledgers are locals of the test body and are therefore closed before
// that.
class LedgerFile : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body. Without it, a folder that could not be made would
  // have an empty path, and the tests would write relative to the working directory.
  void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
  fs::path folder() const { return fs::path(_dir.path().toStdString()); }

 private:
  QTemporaryDir _dir;
};

// Fills only the columns that are NOT NULL without a default. It begins no transaction itself,
// because it is also called inside Ledger::transaction, which must not be nested.
void addBatch(Ledger& ledger, const std::string& id) {
  SQLite::Statement insert(ledger.database(),
                           "INSERT INTO batches (id, status, created_at) VALUES (?, 'open', ?)");
  insert.bind(1, id);
  insert.bind(2, ledger.now());
  insert.exec();
}

// The batch must exist and the position must be free in it, or exec throws; with foreign keys
// deferred, a missing batch passes here and fails at COMMIT.
void addAsset(Ledger& ledger, const std::string& id, const std::string& batch, int position) {
  SQLite::Statement insert(
      ledger.database(),
      "INSERT INTO assets (id, batch_id, position, source, status, created_at) "
      "VALUES (?, ?, ?, 'upload', 'pending', ?)");
  insert.bind(1, id);
  insert.bind(2, batch);
  insert.bind(3, position);
  insert.bind(4, ledger.now());
  insert.exec();
}

TEST(Ledger, FreshStoreHasEveryTableWithItsColumnsInOrder) {
  auto ledger = Ledger::memory();
  for (const auto& [table, columns] : kColumns) {
    EXPECT_EQ(columnsOf(ledger.database(), table), columns) << table;
  }
  EXPECT_EQ(count(ledger.database(), "local_defaults"), 1);
  // The schema inserts the defaults row before output_quality is added, so "medium" reaches that
  // row through the default of ALTER TABLE, even in a new store.
  EXPECT_EQ(ledger.database().execAndGet("SELECT output_quality FROM local_defaults").getString(),
            "medium");
  EXPECT_FALSE(ledger.storageRoot().has_value());
}

// The data folder holds the user's clips, descriptions and key mask: one the store makes is the
// user's only, whatever the umask; one that exists keeps the mode its owner gave it.
TEST_F(LedgerFile, ANewDataFolderIsTheUsersOnlyAndAnExistingOneKeepsItsMode) {
  // Under 022 a folder made with the usual mode 0777 would end as 0755, so finding 0700 below
  // shows that the store set it and not a strict umask. The mask belongs to the whole process,
  // hence the saved value.
  const mode_t saved = ::umask(022);
  const fs::path made = folder() / "share/vantle";
  // The returned ledger is a temporary that closes at once; only the folder it leaves behind
  // matters.
  Ledger::file((made / "vantle.sqlite").string());
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_directory(folder() / "share"));

  const fs::path existing = folder() / "kept";
  fs::create_directory(existing);
  // 0755 is set explicitly and differs from the 0700 of a new folder, so any tightening by the
  // open would show.
  fs::permissions(existing, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  Ledger::file((existing / "vantle.sqlite").string());
  EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  ::umask(saved);
}

TEST_F(LedgerFile, OldestSchemaGainsTheLaterColumnsAndKeepsItsRows) {
  const auto path = (folder() / "old.sqlite").string();
  writeOldestSchema(path);
  auto ledger = Ledger::file(path);
  auto& db = ledger.database();
  // Later columns are appended in the order they came, so this old file's jobs got "render_spec"
  // before "output_path".
  auto expected = kColumns;
  expected["jobs"] = {"id",          "batch_id",    "asset_id",   "state",
                      "error_code",  "attempts",    "created_at", "updated_at",
                      "render_spec", "output_path", "run_pid",    "run_started"};
  // Tables the old file lacked, such as assets, are created whole. In batches and descriptions the
  // added columns land in the same order as in a new store, so only jobs needs its own
  // expectation.
  for (const auto& [table, columns] : expected) EXPECT_EQ(columnsOf(db, table), columns) << table;
  SQLite::Statement row(db, "SELECT caption_mode, output_quality FROM local_defaults WHERE id = 1");
  ASSERT_TRUE(row.executeStep());
  // Still the old value: INSERT OR IGNORE skips a row whose id is already there.
  EXPECT_EQ(row.getColumn(0).getString(), "per_clip");
  EXPECT_EQ(row.getColumn(1).getString(), "medium");
  SQLite::Statement batch(db, "SELECT status, spec, encoder_mode FROM batches WHERE id = 'b1'");
  ASSERT_TRUE(batch.executeStep());
  EXPECT_EQ(batch.getColumn(0).getString(), "ready");
  // Columns added without a default read as NULL in rows that existed before.
  EXPECT_TRUE(batch.getColumn(1).isNull());
  EXPECT_TRUE(batch.getColumn(2).isNull());
}

TEST_F(LedgerFile, CreatesTheFolderAndReopensWithoutDuplicateDefaults) {
  const auto path = folder() / "a" / "b" / "vantle.sqlite";
  {
    auto first = Ledger::file(path.string());
    EXPECT_EQ(first.storageRoot(), (folder() / "a" / "b").string());
    // 'high' is not the default, so a second open that reset or replaced the row would be noticed.
    // The block then closes this connection before the file is opened again.
    first.database().exec("UPDATE local_defaults SET output_quality = 'high' WHERE id = 1");
  }
  auto second = Ledger::file(path.string());
  EXPECT_EQ(count(second.database(), "local_defaults"), 1);
  EXPECT_EQ(second.database().execAndGet("SELECT output_quality FROM local_defaults").getString(),
            "high");
}

TEST_F(LedgerFile, BareFileNameGetsARealStorageRoot) {
  const auto saved = fs::current_path();
  fs::current_path(folder());
  auto ledger = Ledger::file("vantle.sqlite");
  // Going back before the checks shows that the root was made absolute at the open and does not
  // follow the working directory.
  fs::current_path(saved);
  // The working directory is reported with symbolic links resolved, while the temporary path may
  // contain some, so the expected side is made canonical.
  EXPECT_EQ(fs::path(*ledger.storageRoot()), fs::canonical(folder()));
  EXPECT_TRUE(fs::exists(folder() / "vantle.sqlite"));
}

TEST(Ledger, RefusesRowsThatBreakForeignKeysAndChecks) {
  auto ledger = Ledger::memory();
  // These two rows are valid and give the statements below something to collide with: 'a3' asks
  // for position 0 of 'b1', which 'a1' holds, and 'm2' names a real batch so that only its kind is
  // wrong.
  addBatch(ledger, "b1");
  addAsset(ledger, "a1", "b1", 0);
  const char* refused[] = {
      // foreign keys
      "INSERT INTO assets (id, batch_id, position, source, status, created_at) "
      "VALUES ('a2', 'missing', 0, 'upload', 'pending', 't')",
      "INSERT INTO jobs (id, batch_id, asset_id, state, created_at, updated_at) "
      "VALUES ('j1', 'b1', 'missing', 'queued', 't', 't')",
      "INSERT INTO marks (id, batch_id, kind, name, status) "
      "VALUES ('m1', 'missing', 'png', 'x', 'ready')",
      "INSERT INTO asset_captions (asset_id) VALUES ('missing')",
      "INSERT INTO publish_targets (id, description_id, platform, scheduled_local, "
      "scheduled_at, status, created_at) VALUES ('p1', 'missing', 'youtube', 't', 't', "
      "'scheduled', 't')",
      // checks and the table's own uniqueness
      "INSERT INTO batches (id, status, created_at) VALUES ('b2', 'lost', 't')",
      "INSERT INTO assets (id, batch_id, position, source, status, created_at) "
      "VALUES ('a3', 'b1', 0, 'upload', 'pending', 't')",
      "INSERT INTO marks (id, batch_id, kind, name, status) "
      "VALUES ('m2', 'b1', 'gif', 'x', 'ready')",
      "INSERT INTO local_defaults (id) VALUES (2)",
      "INSERT INTO ai_preferences (id) VALUES (2)",
      "INSERT INTO platform_accounts VALUES ('youtube', 2, 't')",
  };
  // Each statement runs in its own implicit transaction, so a refused one leaves nothing behind
  // and cannot affect the next.
  for (const char* sql : refused) {
    EXPECT_THROW(ledger.database().exec(sql), SQLite::Exception) << sql;
  }
  EXPECT_EQ(count(ledger.database(), "assets"), 1);
  EXPECT_EQ(count(ledger.database(), "batches"), 1);
}

TEST(Ledger, AllowsOneDescriptionPerClipAndOnePerMergedMovie) {
  auto ledger = Ledger::memory();
  addBatch(ledger, "b1");
  addBatch(ledger, "b2");
  addAsset(ledger, "a1", "b1", 0);
  addAsset(ledger, "a2", "b1", 1);
  auto describe = [&](const std::string& id, const std::string& batch,
                      std::optional<std::string> asset) {
    SQLite::Statement insert(ledger.database(),
                             "INSERT INTO descriptions (id, batch_id, asset_id, locale, title, "
                             "summary, tags, provider, word_count, created_at) "
                             "VALUES (?, ?, ?, 'en', 't', 's', '[]', 'factual', 2, 'now')");
    insert.bind(1, id);
    insert.bind(2, batch);
    if (asset) {
      insert.bind(3, *asset);
    } else {
      // Binding without a value stores NULL, which marks the description of the merged movie.
      insert.bind(3);
    }
    insert.exec();
  };
  describe("d1", "b1", "a1");
  describe("d2", "b1", "a2");
  describe("d3", "b1", std::nullopt);
  describe("d4", "b2", std::nullopt);
  // Both refused rows carry new ids, so the primary key is not what stops them. 'd5' hits the
  // index on batch and clip. 'd6' needs the separate index on the batch alone, because SQLite
  // treats NULLs in a unique index as distinct.
  EXPECT_THROW(describe("d5", "b1", "a1"), SQLite::Exception);
  EXPECT_THROW(describe("d6", "b1", std::nullopt), SQLite::Exception);
  EXPECT_EQ(count(ledger.database(), "descriptions"), 4);
}

TEST(Ledger, TransactionUndoesTheActionAndPassesItsErrorOn) {
  auto ledger = Ledger::memory();
  try {
    ledger.transaction([&] {
      addBatch(ledger, "b1");
      // Thrown after the insert has succeeded, so there is a row to undo, and of a type unrelated
      // to SQLite, so the rollback cannot depend on the kind of error.
      throw QuotaException("batch_closed");
    });
    FAIL() << "the action's error was swallowed";
  } catch (const QuotaException& error) {
    EXPECT_EQ(error.code(), "batch_closed");
  }
  EXPECT_EQ(count(ledger.database(), "batches"), 0);
  // BEGIN fails inside an open transaction, so this success shows that the rollback really ended
  // the first one.
  ledger.transaction([&] { addBatch(ledger, "b2"); });
  EXPECT_EQ(count(ledger.database(), "batches"), 1);
}

TEST(Ledger, FailedCommitRollsBackAndTheNextTransactionWorks) {
  auto ledger = Ledger::memory();
  addBatch(ledger, "b1");
  // With the foreign-key check deferred the orphan is refused only by COMMIT.
  EXPECT_THROW(ledger.transaction([&] {
    // SQLite switches this setting off at every COMMIT or ROLLBACK, so it has to be set inside the
    // action.
    ledger.database().exec("PRAGMA defer_foreign_keys = ON");
    addAsset(ledger, "a1", "b1", 0);
    addAsset(ledger, "orphan", "missing", 0);
  }),
               SQLite::Exception);
  // Non-zero means that no transaction is open on the connection.
  EXPECT_NE(sqlite3_get_autocommit(ledger.database().getHandle()), 0);
  // The valid 'a1' is gone together with the orphan, which also frees position 0 of 'b1' for 'a2'
  // below.
  EXPECT_EQ(count(ledger.database(), "assets"), 0);
  ledger.transaction([&] { addAsset(ledger, "a2", "b1", 0); });
  EXPECT_EQ(count(ledger.database(), "assets"), 1);
}

TEST_F(LedgerFile, WaitsForAnotherConnectionsWriteLock) {
  const auto path = (folder() / "shared.sqlite").string();
  auto ledger = Ledger::file(path);
  std::promise<void> locked;
  std::thread other([&] {
    SQLite::Database db(path, SQLite::OPEN_READWRITE);
    db.exec("BEGIN IMMEDIATE");
    // Signals only once the lock is held; otherwise the main thread could write first and never
    // have to wait.
    locked.set_value();
    // Well below the 5000 ms busy timeout, so the waiting BEGIN IMMEDIATE gets the lock after
    // about 300 ms instead of failing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    db.exec("COMMIT");
  });
  locked.get_future().wait();
  EXPECT_NO_THROW(ledger.transaction([&] { addBatch(ledger, "b1"); }));
  // A thread must be joined before it is destroyed, or the program terminates. EXPECT_NO_THROW
  // catches a failure above, so this line is still reached.
  other.join();
  EXPECT_EQ(count(ledger.database(), "batches"), 1);
}

TEST_F(LedgerFile, ReadOnlyOpenCreatesNothing) {
  const auto path = folder() / "absent" / "vantle.sqlite";
  EXPECT_THROW(Ledger::readOnly(path.string()), SQLite::Exception);
  EXPECT_FALSE(fs::exists(path.parent_path()));
  // Here the folder exists, so SQLite could create the file if the open allowed it; in the first
  // case the missing folder alone would prevent that.
  const auto sibling = folder() / "vantle.sqlite";
  EXPECT_THROW(Ledger::readOnly(sibling.string()), SQLite::Exception);
  EXPECT_FALSE(fs::exists(sibling));
}

TEST_F(LedgerFile, ReadOnlyOpenReadsButNeitherMigratesNorWrites) {
  const auto path = folder() / "old.sqlite";
  writeOldestSchema(path.string());
  const auto before = fileBytes(path);
  {
    auto db = Ledger::readOnly(path.string());
    EXPECT_EQ(db.execAndGet("SELECT status FROM batches WHERE id = 'b1'").getString(), "ready");
    EXPECT_EQ(
        columnsOf(db, "local_defaults"),
        (std::vector<std::string>{"id", "caption_mode", "logo_id", "logo_name", "logo_bytes"}));
    EXPECT_FALSE(db.tableExists("assets"));
    EXPECT_THROW(db.exec("UPDATE batches SET status = 'failed'"), SQLite::Exception);
  }
  // Compared after the block has closed the connection, so anything written on closing would count
  // too.
  EXPECT_EQ(fileBytes(path), before);
  // The database is the only entry, so no journal or other side file was left next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST(Ledger, NowComesFromTheInjectedClock) {
  // 1772323200 is midnight UTC on 2026-03-01, and the remaining 33302 seconds are 9 h 15 min 2 s.
  // Whole seconds give the six zeros of the fraction.
  const auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1772356502));
  auto ledger = Ledger::memory([fixed] { return fixed; });
  EXPECT_EQ(ledger.now(), "2026-03-01T09:15:02.000000Z");
  addBatch(ledger, "b1");
  EXPECT_EQ(ledger.database().execAndGet("SELECT created_at FROM batches").getString(),
            "2026-03-01T09:15:02.000000Z");
}

TEST(Ledger, CloseEndsTheConnection) {
  auto ledger = Ledger::memory();
  ledger.close();
  EXPECT_THROW(ledger.database(), SQLite::Exception);
  // transaction() asks for the connection before anything else, so the action is not run on a
  // closed store.
  EXPECT_THROW(ledger.transaction([] {}), SQLite::Exception);
}

TEST(NewId, IsAVersionFourUuidInLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto id = newId();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t at = 0; at < id.size(); ++at) {
      // Groups of 8-4-4-4-12 put the dashes at 8, 13, 18 and 23; with the 32 digits that makes 36
      // characters.
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(id[at], '-') << id;
      } else {
        ASSERT_NE(std::string("0123456789abcdef").find(id[at]), std::string::npos) << id;
      }
    }
    // Index 14 is the high digit of byte 6, where newId forces the version: 0xC7 becomes 0x07 |
    // 0x40 = 0x47.
    ASSERT_EQ(id[14], '4') << id;
    // Index 19 is the high digit of byte 8, whose top two bits are fixed to 10: 0x00 becomes 0x80
    // and 0xFF becomes 0xBF, so only 8, 9, a and b can occur.
    ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a single repeated id would make it smaller than the number of
  // rounds.
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
}  // namespace vantle
