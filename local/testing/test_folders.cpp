/*
 * Gives a process a folder named after its id, first sweeping out folders whose process no longer
 * exists.
 */
#include "local/testing/test_folders.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vantle::testing {
namespace {

constexpr const char* kPrefix = "run-";

bool processGone(const std::string& name) {
  try {
    pid_t pid = static_cast<pid_t>(std::stol(name.substr(std::char_traits<char>::length(kPrefix))));
    // Signal 0 delivers nothing and only looks the process up. EPERM would mean it lives under
    // another user, so only ESRCH counts as gone.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
  } catch (const std::exception&) {
    // A name such as "run-old" makes stol throw, and its folder is kept.
    return false;
  }
}

}  // namespace

std::filesystem::path processFolder(const std::filesystem::path& base) {
  std::error_code ignored;
  std::filesystem::create_directories(base, ignored);
  for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) == 0 && processGone(name)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
  auto folder = base / (kPrefix + std::to_string(::getpid()));
  // An id can be reused, so an old folder may already bear ours.
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace vantle::testing
