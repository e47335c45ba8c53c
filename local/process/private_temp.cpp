#include "local/process/private_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "local/process/file_descriptor.h"
#include "local/process/run_identity.h"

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

// mkdtemp's six characters.
constexpr std::size_t kRandomLength = 6;

// Who made a folder.
using Owner = RunIdentity;

std::string ownerTag(const Owner& owner) {
  return "pid" + std::to_string(owner.pid) + "-" + std::to_string(owner.startTime) + "-";
}

// Takes the decimal number at the end of `text` off it; none when there is none.
std::optional<unsigned long long> takeTrailingNumber(std::string_view& text) {
  const auto digits = text.find_last_not_of("0123456789") + 1;
  if (digits == text.size()) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data() + digits, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  text.remove_suffix(text.size() - digits);
  return value;
}

bool takeSuffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

// The owner named by a makePrivateTempDir name, read from its end: "pid<id>-<start>-<six>".
std::optional<Owner> ownerOf(std::string_view name) {
  if (name.size() < kRandomLength) return std::nullopt;
  const std::string_view random = name.substr(name.size() - kRandomLength);
  auto plain = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (!std::all_of(random.begin(), random.end(), plain)) return std::nullopt;
  name.remove_suffix(kRandomLength);
  if (!takeSuffix(name, "-")) return std::nullopt;
  const auto start = takeTrailingNumber(name);
  if (!start || !takeSuffix(name, "-")) return std::nullopt;
  const auto pid = takeTrailingNumber(name);
  if (!pid || *pid == 0 || *pid > 4194304 || !takeSuffix(name, "pid")) return std::nullopt;
  return Owner{static_cast<pid_t>(*pid), *start};
}

// A real folder (not a link) of this user.
bool isOurFolder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

std::once_flag gSweep;

}  // namespace

void removeFoldersOfEndedRuns(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> ended;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const auto owner = ownerOf(it->path().filename().string());
    if (owner && hasEnded(*owner) && isOurFolder(it->path())) ended.push_back(it->path());
  }
  for (const auto& path : ended) std::filesystem::remove_all(path, error);
}

void sweepPrivateTempOnce() {
  std::call_once(gSweep, [] {
    const auto folder = baseFolder();
    try {
      checkOwned(folder);
    } catch (const PrivateTempError&) {
      return;  // not there yet (nothing to sweep), or not trusted: its first real use says why
    }
    removeFoldersOfEndedRuns(folder);
  });
}

std::filesystem::path privateTempFolder() {
  auto folder = baseFolder();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw PrivateTempError("cannot create " + folder.string() + ": " + systemMessage());
  }
  checkOwned(folder);
  sweepPrivateTempOnce();
  return folder;
}

std::filesystem::path makePrivateTempDir(const std::string& prefix) {
  if (prefix.find('/') != std::string::npos) {
    throw PrivateTempError("a temporary folder prefix names no folder: " + prefix);
  }
  const auto base = privateTempFolder();
  std::string pattern = (base / (prefix + ownerTag(thisRun()) + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw PrivateTempError("cannot create a folder in " + base.string() + ": " + systemMessage());
  }
  return std::filesystem::path(buffer.data());
}

}  // namespace vantle
