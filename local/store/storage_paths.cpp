/*
 * Finds the folder for the store file, opens the store with an integrity check, and can move a
 * damaged store out of the way. The path comes from the host if it names a folder; otherwise a
 * private fallback folder is made first. The steps share no state: the path from the first is
 * handed to the others by the caller.
 */
#include "local/store/storage_paths.h"

#include <SQLiteCpp/Statement.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "local/process/private_temp.h"

namespace vantle {
namespace {

std::filesystem::path fallbackFolder() {
  // An empty HOME is treated as none: it would put the store under the file-system root.
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local/share/vantle";
  return privateTempFolder() / "vantle";
}

}  // namespace

void makeDataFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  // Missing parents get the default mode; only the last folder is made with 0700.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path());
  // Giving the mode to mkdir itself leaves no moment when others could read the new folder. EEXIST
  // is accepted because another process may have made it since the check above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::filesystem::filesystem_error("cannot create the data folder", folder,
                                            std::error_code(errno, std::generic_category()));
  }
}

QCoro::Task<std::string> databasePath(HostChannel& host) {
  std::optional<Json> answer;
  try {
    answer = co_await host.invoke("databaseDirectory");
  } catch (const MissingMethod&) {
  }
  // An answer that is not text, such as null or a number, leads to the fallback as well. The
  // host's own folder is used as it is and not created here.
  if (answer && answer->is_string() && !answer->get_ref<const std::string&>().empty()) {
    co_return answer->get<std::string>() + "/" + kDatabaseFileName;
  }
  const auto folder = fallbackFolder();
  makeDataFolder(folder);
  co_return folder.string() + "/" + kDatabaseFileName;
}

Ledger openCheckedStore(const std::string& path) {
  Ledger ledger = Ledger::file(path);
  SQLite::Statement check(ledger.database(), "PRAGMA quick_check");
  std::string findings;
  while (check.executeStep()) {
    const std::string line = check.getColumn(0).getString();
    // A sound store yields the single row "ok"; otherwise each row describes a problem, and they
    // are joined with "; " into one message.
    if (line == "ok") continue;
    findings += (findings.empty() ? "" : "; ") + line;
  }
  if (!findings.empty()) throw std::runtime_error(findings);
  return ledger;
}

std::string setStoreAside(const std::string& path, const std::string& stamp) {
  namespace fs = std::filesystem;
  std::string base = path + ".broken-" + stamp;
  std::error_code error;
  // With stamp "S" the names tried end in ".broken-S", ".broken-S-2", ".broken-S-3".
  // symlink_status does not follow links, so a dangling link also counts as taken.
  for (int n = 2; fs::symlink_status(base, error).type() != fs::file_type::not_found; ++n) {
    base = path + ".broken-" + stamp + "-" + std::to_string(n);
  }
  fs::rename(path, base);
  // The journal of the set-aside store goes with it: a new store must not take it for its own.
  for (const char* journal : {"-wal", "-shm", "-journal"}) {
    const std::string file = path + journal;
    if (fs::symlink_status(file, error).type() != fs::file_type::not_found) {
      // The suffix goes after the new name, as in "vantle.sqlite.broken-S-wal", so SQLite still
      // finds the journal when the set-aside store is opened.
      fs::rename(file, base + journal);
    }
  }
  return base;
}

}  // namespace vantle
