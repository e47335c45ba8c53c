#include "host/startup.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

// An unset and an empty variable mean the same here, as the XDG rules say for their variables.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> homeFolder() {
  if (auto home = variable("HOME")) return home;
  // A service manager may start us without HOME; the account database still knows the folder.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// Read at each call, not at start, so the answer follows the process's environment.
std::optional<std::string> dataFolder() {
  if (auto folder = variable("VANTLE_DATA_DIR")) return folder;
  // The XDG rules make a relative XDG_DATA_HOME invalid: it would depend on the working folder.
  if (auto xdg = variable("XDG_DATA_HOME"); xdg && xdg->front() == '/') return *xdg + "/vantle";
  if (auto home = homeFolder()) return *home + "/.local/share/vantle";
  return std::nullopt;
}

Json databaseDirectory() {
  auto folder = dataFolder();
  return folder ? Json(*folder) : Json(nullptr);
}

Json terminalArguments(const HostLaunch& launch) {
  if (!launch.terminalArguments) return nullptr;
  auto folder = dataFolder();
  return Json{{"arguments", *launch.terminalArguments},
              {"guiDatabase", folder ? *folder + "/vantle.sqlite" : std::string()}};
}

}  // namespace

void addStartupMethods(HostMethods& methods, const HostLaunch& launch) {
  methods.add("terminalArguments",
              [launch](Json) -> QCoro::Task<Json> { co_return terminalArguments(launch); });
  methods.add("databaseDirectory",
              [](Json) -> QCoro::Task<Json> { co_return databaseDirectory(); });
}

}  // namespace vantle
