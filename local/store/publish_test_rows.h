/*
 * Inserts ready-made rows for batches, clips, jobs, descriptions, targets and accounts through
 * bound SQL, and reads a target's state and log back as short strings for a test to compare. The
 * methods share one borrowed connection and remember nothing between calls, so the rows are linked
 * only by the ids the test passes: a clip names its batch, a target its description. Nothing here
 * opens a transaction, so each insert commits by itself unless the caller has one open.
 */
#pragma once

// Rows that the publishing tests put straight into a store: nothing in the application makes
// targets or accounts, so the tests write them as another program would.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>

namespace vantle::testing {

class PublishRows {
 public:
  explicit PublishRows(SQLite::Database& db) : _db(db) {}

  void batch(const std::string& id) {
    run("INSERT INTO batches (id, status, created_at) VALUES (?, 'ready', '2026-01-01')", {id});
  }
  void clip(const std::string& id, const std::string& batchId) {
    // The position counts the clips of all batches, not just this one: the first clip gets 0, and
    // the next gets 1 even when it belongs to another batch.
    SQLite::Statement insert(_db,
                             "INSERT INTO assets (id, batch_id, position, source, status, "
                             "created_at) VALUES (?, ?, (SELECT COUNT(*) FROM assets), 'upload', "
                             "'ready', '2026-01-01')");
    insert.bind(1, id);
    insert.bind(2, batchId);
    insert.exec();
  }
  // A job of the clip, or of the merged movie without one.
  void job(const std::string& id, const std::string& batchId,
           const std::optional<std::string>& assetId, const std::string& updatedAt,
           const std::optional<std::string>& outputPath) {
    SQLite::Statement insert(_db,
                             "INSERT INTO jobs (id, batch_id, asset_id, state, created_at, "
                             "updated_at, output_path) VALUES (?, ?, ?, 'ready', ?, ?, ?)");
    insert.bind(1, id);
    insert.bind(2, batchId);
    bindOptional(insert, 3, assetId);
    // One time fills both created_at and updated_at, so the job looks unchanged since it was made.
    insert.bind(4, updatedAt);
    insert.bind(5, updatedAt);
    bindOptional(insert, 6, outputPath);
    insert.exec();
  }
  void description(const std::string& id, const std::string& batchId,
                   const std::optional<std::string>& assetId, const std::string& title,
                   const std::string& tags = R"(["one","two"])") {
    SQLite::Statement insert(_db,
                             "INSERT INTO descriptions (id, batch_id, asset_id, locale, title, "
                             "summary, tags, provider, word_count, created_at) "
                             "VALUES (?, ?, ?, 'en', ?, ?, ?, 'local', 3, '2026-01-01')");
    insert.bind(1, id);
    insert.bind(2, batchId);
    bindOptional(insert, 3, assetId);
    insert.bind(4, title);
    // The summary follows from the title, "Beach" giving "Summary of Beach", while the word count
    // in the SQL stays 3 for any title.
    insert.bind(5, "Summary of " + title);
    insert.bind(6, tags);
    insert.exec();
  }
  void target(const std::string& id, const std::string& descriptionId, const std::string& platform,
              const std::string& scheduledAt, const std::string& createdAt,
              const std::string& status = "scheduled", int retries = 0,
              const std::optional<std::string>& failure = std::nullopt) {
    SQLite::Statement insert(_db,
                             "INSERT INTO publish_targets (id, description_id, platform, "
                             "scheduled_local, scheduled_at, status, failure, retries, created_at) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, id);
    insert.bind(2, descriptionId);
    insert.bind(3, platform);
    // The local time differs from scheduled_at on purpose of comparison: "2026-01-02" is stored
    // here as "local 2026-01-02", so a result shows which of the two columns was read.
    insert.bind(4, "local " + scheduledAt);
    insert.bind(5, scheduledAt);
    insert.bind(6, status);
    bindOptional(insert, 7, failure);
    insert.bind(8, retries);
    insert.bind(9, createdAt);
    insert.exec();
  }
  // Another program's row may hold what our schema's check refuses, so the check is lifted.
  void account(const std::string& platform, int signedIn) {
    _db.exec("PRAGMA ignore_check_constraints = ON");
    SQLite::Statement insert(_db,
                             "INSERT INTO platform_accounts (platform, signed_in, recorded_at) "
                             "VALUES (?, ?, '2026-01-01')");
    insert.bind(1, platform);
    insert.bind(2, signedIn);
    insert.exec();
    _db.exec("PRAGMA ignore_check_constraints = OFF");
  }

  // Makes every later write of a log row fail, as a full disk would.
  void refuseAttempts() {
    // The trigger is part of the schema and stays until it is dropped, so a second call on the
    // same database fails because the name is taken. ABORT undoes the refused statement but keeps
    // earlier changes of an open transaction.
    _db.exec(
        "CREATE TRIGGER refuse_attempts BEFORE INSERT ON publish_attempts "
        "BEGIN SELECT RAISE(ABORT, 'no room'); END");
  }

  // "status failure retries" of the target, failure "-" when none.
  std::string state(const std::string& id) {
    SQLite::Statement row(_db,
                          "SELECT status || ' ' || IFNULL(failure, '-') || ' ' || retries "
                          "FROM publish_targets WHERE id = ?");
    row.bind(1, id);
    return row.executeStep() ? row.getColumn(0).getString() : "<none>";
  }
  // The target's log as "status:reason@time" lines, oldest first.
  std::string log(const std::string& id) {
    SQLite::Statement row(_db,
                          "SELECT status || ':' || IFNULL(reason, '-') || '@' || created_at "
                          "FROM publish_attempts WHERE target_id = ? ORDER BY rowid");
    row.bind(1, id);
    // Entries are joined by one space, with no line break and none at the end; a target without
    // attempts gives an empty string.
    std::string out;
    while (row.executeStep()) out += (out.empty() ? "" : " ") + row.getColumn(0).getString();
    return out;
  }

 private:
  void run(const std::string& sql, const std::string& value) {
    SQLite::Statement statement(_db, sql);
    statement.bind(1, value);
    statement.exec();
  }
  static void bindOptional(SQLite::Statement& statement, int index,
                           const std::optional<std::string>& value) {
    if (value) {
      statement.bind(index, *value);
    } else {
      // Binding an index without a value stores SQL NULL, which is not the same as an empty
      // string.
      statement.bind(index);
    }
  }

  // Borrowed: the database must outlive this object.
  SQLite::Database& _db;
};

}  // namespace vantle::testing
