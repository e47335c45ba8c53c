#include "local/store/storage_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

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
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path());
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
  if (answer && answer->is_string() && !answer->get_ref<const std::string&>().empty()) {
    co_return answer->get<std::string>() + "/" + kDatabaseFileName;
  }
  const auto folder = fallbackFolder();
  makeDataFolder(folder);
  co_return folder.string() + "/" + kDatabaseFileName;
}

}  // namespace vantle
