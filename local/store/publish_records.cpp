/*
 * Reads and updates the rows behind publishing. A run can take ids from dueTargetIds, look one up
 * with target, find its file and texts with movieFor and record the outcome with mark. The target
 * row holds the latest state, while `publish_attempts` gains a row at each mark and so keeps the
 * history. Every call queries the ledger again; nothing is cached here.
 */
#include "local/store/publish_records.h"

#include <SQLiteCpp/Statement.h>

#include "local/store/intake_rows.h"

namespace vantle {

using intake_rows::bindText;
using intake_rows::decodedTags;
using intake_rows::optionalText;

std::vector<PublishTarget> PublishRecords::targets() {
  // rowid last: targets made in the same microsecond keep the order they were made in.
  SQLite::Statement row(_ledger->database(),
                        "SELECT id, platform, scheduled_local, scheduled_at, status, failure "
                        "FROM publish_targets ORDER BY scheduled_at, created_at, rowid");
  std::vector<PublishTarget> targets;
  while (row.executeStep()) {
    // Columns are read by position, so the SELECT list and the fields of PublishTarget must change
    // together.
    targets.push_back(PublishTarget{row.getColumn(0).getString(), row.getColumn(1).getString(),
                                    row.getColumn(2).getString(), row.getColumn(3).getString(),
                                    row.getColumn(4).getString(), optionalText(row.getColumn(5))});
  }
  return targets;
}

PlatformAccounts PublishRecords::accounts() {
  // The comparison is made in SQL, so a stored 2 yields 0 and counts as signed out.
  SQLite::Statement row(_ledger->database(),
                        "SELECT signed_in = 1 FROM platform_accounts WHERE platform = ?");
  PlatformAccounts accounts;
  // Driven by the constant list and not by the table: a platform without a row still appears, as
  // signed out, and the order is fixed.
  for (const auto platform : kPublishPlatforms) {
    const std::string name(platform);
    row.bind(1, name);
    const bool signedIn = row.executeStep() && row.getColumn(0).getInt() == 1;
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the next platform.
    row.reset();
    accounts.emplace_back(name, signedIn);
  }
  return accounts;
}

std::optional<PublishTargetState> PublishRecords::target(const std::string& id) {
  SQLite::Statement row(_ledger->database(),
                        "SELECT description_id, platform, status, failure, retries "
                        "FROM publish_targets WHERE id = ?");
  row.bind(1, id);
  if (!row.executeStep()) return std::nullopt;
  return PublishTargetState{row.getColumn(0).getString(), row.getColumn(1).getString(),
                            row.getColumn(2).getString(), optionalText(row.getColumn(3)),
                            row.getColumn(4).getInt()};
}

std::vector<std::string> PublishRecords::dueTargetIds(const std::string& now) {
  // Stored times are all of one fixed-width UTC form, so text order is time order.
  SQLite::Statement row(_ledger->database(),
                        "SELECT id FROM publish_targets WHERE status = 'scheduled' "
                        "AND scheduled_at <= ? ORDER BY scheduled_at, created_at, rowid");
  // `now` must have the same fixed-width form as the stored times, or the text comparison stops
  // meaning time order. A target due exactly at `now` is included.
  row.bind(1, now);
  std::vector<std::string> ids;
  while (row.executeStep()) ids.push_back(row.getColumn(0).getString());
  return ids;
}

// The job is matched by batch and clip. `IS` treats two nulls as equal, where `=` would not, and
// this is how a description without a clip finds the merge job. Jobs with a null or empty path are
// dropped before the newest is chosen, so a later job without a file does not hide an earlier
// movie. On equal update times the higher rowid wins.
std::optional<PublishMovie> PublishRecords::movieFor(const std::string& descriptionId) {
  SQLite::Statement row(_ledger->database(),
                        "SELECT j.output_path, d.title, d.summary, d.tags FROM descriptions d "
                        "JOIN jobs j ON j.batch_id = d.batch_id AND j.asset_id IS d.asset_id "
                        "WHERE d.id = ? AND j.output_path IS NOT NULL AND j.output_path != '' "
                        "ORDER BY j.updated_at DESC, j.rowid DESC LIMIT 1");
  row.bind(1, descriptionId);
  if (!row.executeStep()) return std::nullopt;
  return PublishMovie{row.getColumn(0).getString(), row.getColumn(1).getString(),
                      row.getColumn(2).getString(), decodedTags(row.getColumn(3).getString())};
}

// `retries` is stored as given, not added to the old count, so the caller passes the new total. An
// exception from either statement leaves the lambda, and the transaction then keeps neither
// change.
void PublishRecords::mark(const std::string& id, const std::string& status,
                          const std::optional<std::string>& failure, int retries,
                          const std::string& at) {
  // A status without its log row (or the other way round) would tell two stories.
  _ledger->transaction([&] {
    SQLite::Statement update(_ledger->database(),
                             "UPDATE publish_targets SET status = ?, failure = ?, retries = ? "
                             "WHERE id = ?");
    update.bind(1, status);
    bindText(update, 2, failure);
    update.bind(3, retries);
    update.bind(4, id);
    update.exec();
    SQLite::Statement log(
        _ledger->database(),
        "INSERT INTO publish_attempts (id, target_id, status, reason, created_at) "
        "VALUES (?, ?, ?, ?, ?)");
    // Each log row has its own id, so one target can be logged many times.
    log.bind(1, newId());
    log.bind(2, id);
    log.bind(3, status);
    bindText(log, 4, failure);
    log.bind(5, at);
    log.exec();
  });
}

}  // namespace vantle
