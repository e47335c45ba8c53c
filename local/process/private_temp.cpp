#include "local/process/private_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "local/process/file_descriptor.h"

namespace vantle {
namespace {

std::string systemMessage() { return std::strerror(errno); }

// A relative XDG_RUNTIME_DIR is invalid by the XDG rules and is ignored like an unset one.
std::filesystem::path baseFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return std::filesystem::path(runtime) / "vantle";
  return std::filesystem::path("/tmp") / ("vantle-" + std::to_string(::getuid()));
}

// Checks the folder through one descriptor opened without following a link, so what is checked
// and what is made private are the same object.
void checkOwned(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      throw PrivateTempError(folder.string() + " is a symbolic link");
    }
    if (errno == ENOTDIR) throw PrivateTempError(folder.string() + " is not a folder");
    throw PrivateTempError("cannot open " + folder.string() + ": " + systemMessage());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    throw PrivateTempError("cannot inspect " + folder.string() + ": " + systemMessage());
  }
  if (info.st_uid != ::getuid()) {
    throw PrivateTempError(folder.string() + " is not owned by this user");
  }
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    throw PrivateTempError("cannot make " + folder.string() + " private: " + systemMessage());
  }
}

}  // namespace

std::filesystem::path privateTempFolder() {
  auto folder = baseFolder();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw PrivateTempError("cannot create " + folder.string() + ": " + systemMessage());
  }
  checkOwned(folder);
  return folder;
}

std::filesystem::path makePrivateTempDir(const std::string& prefix) {
  if (prefix.find('/') != std::string::npos) {
    throw PrivateTempError("a temporary folder prefix names no folder: " + prefix);
  }
  const auto base = privateTempFolder();
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw PrivateTempError("cannot create a folder in " + base.string() + ": " + systemMessage());
  }
  return std::filesystem::path(buffer.data());
}

}  // namespace vantle
