/*
 * Opens local files for import and wraps a path as a MediaSource, whose two callbacks look the
 * file up anew on each call. openRead builds on openRegularFile and hands the checked descriptor
 * to a QFile.
 */
#include "local/store/media_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <filesystem>
#include <system_error>

namespace vantle {

FileDescriptor openRegularFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat facts {};
  if (!file.open() || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return {};
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return file;
}

MediaSource fileMediaSource(std::string name, std::string path) {
  MediaSource source;
  source.name = std::move(name);
  source.length = [path]() -> QCoro::Task<std::int64_t> {
    // With an error code a missing file does not throw; the failure becomes -1.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    co_return error ? -1 : static_cast<std::int64_t>(size);
  };
  source.openRead = [path]() -> std::unique_ptr<QIODevice> {
    FileDescriptor opened = openRegularFile(path);
    if (!opened.open()) return nullptr;
    auto file = std::make_unique<QFile>();
    // After release nothing closes the descriptor automatically until QFile has opened it, so the
    // failure branch must close it.
    const int fd = opened.release();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      return nullptr;
    }
    return file;
  };
  return source;
}

}  // namespace vantle
