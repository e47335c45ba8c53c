#pragma once

#include <SQLiteCpp/Database.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "local/channel/clock.h"

namespace vantle {

// The one SQLite store of the application: its connection, the storage root (the folder of the
// database file, which also holds "imports", "marks", "watermarks" and "exports") and the clock.
// Every open creates and migrates the whole schema. The window application keeps one file store
// for the life of the process; each terminal job opens a private in-memory store.
class Ledger {
 public:
  // Waiting this long for another connection's lock before SQLite reports the file busy.
  static constexpr int kBusyTimeoutMs = 5000;

  // Creates the folder of `path` (with its parents; a new folder is the user's only, mode 0700),
  // opens or creates the database file there and migrates it. The storage root is that folder.
  // Failures propagate: no store, no start-up.
  static Ledger file(const std::string& path, Clock clock = systemClock());
  // A fresh in-memory database without a storage root.
  static Ledger memory(Clock clock = systemClock());
  // A read-only connection to an existing store file, for reading another program's settings:
  // it creates no file, runs no migration and cannot write. A missing file is an SQLite error.
  static SQLite::Database readOnly(const std::string& path);

  // Stores the connection, the root and the clock, switches foreign keys on and migrates.
  Ledger(SQLite::Database database, std::optional<std::string> storageRoot,
         Clock clock = systemClock());

  Ledger(Ledger&&) noexcept = default;
  Ledger& operator=(Ledger&&) noexcept = default;
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // The shared connection. Throws SQLite::Exception after close().
  SQLite::Database& database();
  const std::optional<std::string>& storageRoot() const { return _storageRoot; }
  const Clock& clock() const { return _clock; }
  // The current time as stored: UTC ISO-8601 with microseconds and "Z".
  std::string now() const;

  // Runs `action` between "BEGIN IMMEDIATE" and "COMMIT". When the action or the commit throws,
  // every statement of the action is rolled back and the original error reaches the caller.
  // Not nested: an action never calls transaction() again.
  void transaction(const std::function<void()>& action);

  // Closes the connection; later use of database() throws.
  void close();

 private:
  void _migrate();
  void _addColumn(const std::string& table, const std::string& column,
                  const std::string& declaration);

  std::unique_ptr<SQLite::Database> _database;
  std::optional<std::string> _storageRoot;
  Clock _clock;
};

// A random version-4 UUID from the system's secure random source: 36 lower-case hexadecimal
// characters in groups 8-4-4-4-12. Every id of every table and every stored file name is one.
std::string newId();

}  // namespace vantle
