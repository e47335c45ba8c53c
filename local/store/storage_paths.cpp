#include "local/store/storage_paths.h"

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
  std::filesystem::create_directories(folder);
  co_return folder.string() + "/" + kDatabaseFileName;
}

}  // namespace vantle
