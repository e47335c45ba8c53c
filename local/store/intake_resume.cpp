// What a run that ended before its export finished left: its jobs go back to the queue, and its
// half-written files go.

#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "local/process/open_files.h"
#include "local/process/private_temp.h"
#include "local/process/run_identity.h"
#include "local/store/intake.h"
#include "local/store/intake_rows.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The run recorded on a job row (columns `pid` and `started`); none when it has none.
std::optional<RunIdentity> runOf(SQLite::Statement& row, int pid, int started) {
  if (row.getColumn(pid).isNull()) return std::nullopt;
  return RunIdentity{static_cast<pid_t>(row.getColumn(pid).getInt64()),
                     static_cast<unsigned long long>(row.getColumn(started).getInt64())};
}

// A job of no recorded run was left by a run from before runs were recorded: it has ended.
bool leftByEndedRun(const std::optional<RunIdentity>& run) {
  return !run || (*run != thisRun() && hasEnded(*run));
}

// Every file of the job's movie in `folder`: the movie, its ".writing" twin and its scratch.
void removeJobFiles(const fs::path& folder, const std::string& jobId) {
  std::error_code error;
  std::vector<fs::path> files;
  const std::string prefix = jobId + ".mp4";
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) files.push_back(it->path());
  }
  for (const auto& file : files) fs::remove(file, error);
}

// The files in `folder` whose names end in `suffix`.
std::vector<fs::path> filesEndingIn(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().ends_with(suffix) && it->is_regular_file(error)) {
      files.push_back(it->path());
    }
  }
  return files;
}

}  // namespace

fs::path Intake::_exportFolder() const {
  const auto& root = _ledger.storageRoot();
  return root ? fs::path(*root) / "exports" : privateTempFolder() / "vantle-local";
}

std::vector<std::string> Intake::requeueInterrupted() {
  std::vector<std::string> requeued;
  _ledger.transaction([&] {
    auto& db = _ledger.database();
    SQLite::Statement row(db,
                          "SELECT id, run_pid, run_started FROM jobs "
                          "WHERE state IN ('accepted', 'rendering') ORDER BY created_at, rowid");
    while (row.executeStep()) {
      if (leftByEndedRun(runOf(row, 1, 2))) requeued.push_back(row.getColumn(0).getString());
    }
    SQLite::Statement update(db,
                             "UPDATE jobs SET state = 'accepted', error_code = NULL, "
                             "output_path = NULL, updated_at = ?, run_pid = ?, run_started = ? "
                             "WHERE id = ?");
    for (const auto& id : requeued) {
      update.bind(1, _ledger.now());
      intake_rows::bindThisRun(update, 2);
      update.bind(4, id);
      update.exec();
      update.reset();
    }
  });
  const fs::path folder = _exportFolder();
  for (const auto& id : requeued) removeJobFiles(folder, id);
  return requeued;
}

void Intake::removeLeftovers() {
  const auto& root = _ledger.storageRoot();
  if (!root) return;
  std::vector<fs::path> leftovers = filesEndingIn(fs::path(*root) / "imports", ".importing");
  for (const auto& file : filesEndingIn(fs::path(*root) / "exports", ".mp4.writing")) {
    const std::string name = file.filename().string();
    const std::string jobId = name.substr(0, name.size() - std::string(".mp4.writing").size());
    SQLite::Statement row(_ledger.database(),
                          "SELECT run_pid, run_started FROM jobs WHERE id = ? "
                          "AND state = 'rendering'");
    row.bind(1, jobId);
    // A live run renders this job: the file is its movie in the making.
    if (row.executeStep() && !leftByEndedRun(runOf(row, 0, 1))) continue;
    leftovers.push_back(file);
  }
  std::error_code error;
  for (const auto& file : leftovers) {
    if (!heldOpenByAProcess(file)) fs::remove(file, error);
  }
}

std::optional<std::string> Intake::jobBatch(const std::string& jobId) {
  SQLite::Statement row(_ledger.database(), "SELECT batch_id FROM jobs WHERE id = ?");
  row.bind(1, jobId);
  if (!row.executeStep()) return std::nullopt;
  return row.getColumn(0).getString();
}

}  // namespace vantle
