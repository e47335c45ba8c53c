#include "local/process/private_temp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vantle {
namespace {

std::filesystem::path baseFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::filesystem::path(runtime) / "vantle";
  return std::filesystem::path("/tmp") / ("vantle-" + std::to_string(::getuid()));
}

void checkOwned(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    throw PrivateTempError("cannot inspect " + folder.string() + ": " + std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) throw PrivateTempError(folder.string() + " is a symbolic link");
  if (!S_ISDIR(info.st_mode)) throw PrivateTempError(folder.string() + " is not a folder");
  if (info.st_uid != ::getuid()) throw PrivateTempError(folder.string() + " is not ours");
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    throw PrivateTempError("cannot make " + folder.string() + " private");
  }
}

}  // namespace

std::filesystem::path privateTempFolder() {
  auto folder = baseFolder();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw PrivateTempError("cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  checkOwned(folder);
  return folder;
}

std::filesystem::path makePrivateTempDir(const std::string& prefix) {
  std::string pattern = (privateTempFolder() / (prefix + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw PrivateTempError("cannot create a folder in " + privateTempFolder().string() + ": " +
                           std::strerror(errno));
  }
  return std::filesystem::path(buffer.data());
}

}  // namespace vantle
