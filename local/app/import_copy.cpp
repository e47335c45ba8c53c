#include "local/app/import_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/process/file_descriptor.h"

namespace vantle {
namespace {

[[noreturn]] void failImport() { throw QuotaException("file_import_failed"); }

void writeAll(int fd, const char* data, std::int64_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, static_cast<std::size_t>(size));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) failImport();
    data += written;
    size -= written;
  }
}

// How much of the copy may wait unwritten in memory. The disk write of each chunk starts as soon
// as it is written, and the copy waits only for data this far behind, so the disk stays busy
// while the next chunks are read and the system's own limit on unwritten data (which would stop
// the writer, and with it the window) is not reached.
constexpr std::int64_t kUnwrittenBytes = 256LL * 1024 * 1024;

// Starts the disk write of [offset, end) and waits for everything up to the window behind it;
// `waited` is how far the disk has confirmed.
void writeBack(int fd, std::int64_t offset, std::int64_t end, std::int64_t& waited,
               std::int64_t window) {
  if (end > offset && ::sync_file_range(fd, offset, end - offset, SYNC_FILE_RANGE_WRITE) != 0) {
    failImport();
  }
  const std::int64_t upTo = end - window;
  if (upTo <= waited) return;
  const unsigned int wait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (::sync_file_range(fd, waited, upTo - waited, wait) != 0) failImport();
  waited = upTo;
}

// The partial file until it is renamed: removed on every way out but success.
class PartialFile {
 public:
  explicit PartialFile(std::string path) : _path(std::move(path)) {
    _fd = FileDescriptor(
        ::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!_fd.open()) failImport();
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    _fd.reset();
    if (!_kept) ::unlink(_path.c_str());
  }

  int fd() const { return _fd.get(); }

  // The data itself was written and waited for; the last sync writes the file's size and
  // whatever the file system keeps with it. That can wait for the file system's journal, which
  // other files share, so it runs on a worker and the window stays responsive meanwhile.
  QCoro::Task<> commit(std::string target) {
    const int fd = _fd.get();
    const int synced = co_await QtConcurrent::run([fd] { return ::fdatasync(fd); });
    if (synced != 0) failImport();
    if (::close(_fd.release()) != 0) failImport();
    if (::rename(_path.c_str(), target.c_str()) != 0) failImport();
    _kept = true;
  }

 private:
  std::string _path;
  FileDescriptor _fd;
  bool _kept = false;
};

}  // namespace

QCoro::Task<std::int64_t> copyIntoFile(std::unique_ptr<QIODevice> source, std::string target) {
  if (source == nullptr || !source->isReadable()) failImport();
  PartialFile partial(target + ".importing");
  std::vector<char> buffer(static_cast<std::size_t>(kImportChunkBytes));
  std::int64_t total = 0;
  std::int64_t waited = 0;
  for (;;) {
    const qint64 read = source->read(buffer.data(), kImportChunkBytes);
    if (read < 0) failImport();
    if (read == 0) break;
    writeAll(partial.fd(), buffer.data(), read);
    writeBack(partial.fd(), total, total + read, waited, kUnwrittenBytes);
    total += read;
    // The window stays responsive while a large file is copied.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  }
  // What is still unwritten is waited for a chunk at a time, so the loop keeps running.
  while (waited < total) {
    const std::int64_t upTo = std::min(total, waited + kImportChunkBytes);
    writeBack(partial.fd(), upTo, upTo, waited, 0);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  }
  co_await partial.commit(target);
  co_return total;
}

}  // namespace vantle
