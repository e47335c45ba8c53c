/*
 * Looks for a file among the open descriptors of running processes by following each entry of
 * /proc/<pid>/fd to the file behind it. Device and inode decide the match, so a file opened under
 * another hard link is found too.
 */
#include "local/process/open_files.h"

#include <sys/stat.h>

#include <cctype>
#include <string>
#include <system_error>

namespace vantle {

bool heldOpenByAProcess(const std::filesystem::path& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return false;
  std::error_code error;
  for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) continue;
    // Kept apart from `error`, so a process whose descriptors cannot be listed is skipped without
    // ending the outer walk.
    std::error_code unreadable;
    for (std::filesystem::directory_iterator fd(process->path() / "fd", unreadable), last;
         !unreadable && fd != last; fd.increment(unreadable)) {
      struct stat held {};
      if (::stat(fd->path().c_str(), &held) == 0 && held.st_dev == file.st_dev &&
          held.st_ino == file.st_ino) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vantle
