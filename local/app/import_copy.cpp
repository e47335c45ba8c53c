#include "local/app/import_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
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

// How far the disk has confirmed the copy, or that the disk refused it.
struct WriteBack {
  bool written = true;
  std::int64_t waited = 0;
};

// Starts the disk write of [offset, end) and waits for everything up to the window behind it.
// The waits follow the disk, which can pause for the file system's journal for a tenth of a
// second, so this runs on a worker while the event loop goes on.
WriteBack writeBack(int fd, std::int64_t offset, std::int64_t end, std::int64_t waited,
                    std::int64_t window) {
  if (end > offset && ::sync_file_range(fd, offset, end - offset, SYNC_FILE_RANGE_WRITE) != 0) {
    return {false, waited};
  }
  const std::int64_t upTo = end - window;
  if (upTo <= waited) return {true, waited};
  const unsigned int wait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (::sync_file_range(fd, waited, upTo - waited, wait) != 0) return {false, waited};
  return {true, upTo};
}

// writeBack on a worker; the event loop runs until it is done.
QCoro::Task<std::int64_t> writeBackAside(int fd, std::int64_t offset, std::int64_t end,
                                         std::int64_t waited, std::int64_t window) {
  QFuture<WriteBack> running =
      QtConcurrent::run([=] { return writeBack(fd, offset, end, waited, window); });
  const WriteBack done = co_await running;
  if (!done.written) failImport();
  co_return done.waited;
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
  // The close and the rename go with it: both can wait for the journal as well.
  QCoro::Task<> commit(std::string target) {
    const int fd = _fd.release();
    QFuture<bool> running = QtConcurrent::run([fd, from = _path, to = std::move(target)] {
      const bool synced = ::fdatasync(fd) == 0;
      const bool closed = ::close(fd) == 0;
      return synced && closed && ::rename(from.c_str(), to.c_str()) == 0;
    });
    const bool committed = co_await running;
    if (!committed) failImport();
    _kept = true;
  }

 private:
  std::string _path;
  FileDescriptor _fd;
  bool _kept = false;
};

}  // namespace

QCoro::Task<std::int64_t> copyIntoFile(std::unique_ptr<QIODevice> source, std::string target,
                                       std::function<void(std::int64_t)> copied) {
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
    waited = co_await writeBackAside(partial.fd(), total, total + read, waited, kUnwrittenBytes);
    total += read;
    if (copied) copied(total);
    // The window stays responsive while a large file is copied.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  }
  // What is still unwritten the last sync waits for, on the worker.
  co_await partial.commit(target);
  co_return total;
}

}  // namespace vantle
