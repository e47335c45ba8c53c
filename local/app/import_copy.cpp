#include "local/app/import_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFileDevice>
#include <QFuture>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

[[noreturn]] void failImport() { throw QuotaException("file_import_failed"); }

bool writeAll(int fd, const char* data, std::int64_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, static_cast<std::size_t>(size));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Where the bytes come from. A file is read through its own descriptor, so the kernel moves the
// bytes from file to file without passing them through this program; any other stream is read
// through the device.
struct Source {
  QIODevice* device = nullptr;
  int fd = -1;
  std::int64_t offset = 0;
};

Source sourceOf(QIODevice* device) {
  auto* file = qobject_cast<QFileDevice*>(device);
  if (file == nullptr || file->handle() < 0 || file->isSequential()) return {device};
  return {device, file->handle(), file->pos()};
}

// What the worker tells the loop at the end.
struct Copied {
  bool kept = false;
  std::int64_t total = 0;
};

// The copy on the worker: the bytes go to `partial`, and only when every one of them is read,
// written and synced is the file renamed to `target`. On any failure the partial file is
// removed and nothing stays. `report` is told the count so far after each chunk. When `stop`
// turns true the copy ends after the chunk it is on, as a failure.
class Copy {
 public:
  Copy(Source source, std::string partial, std::string target,
       std::function<void(std::int64_t)> report, const std::atomic<bool>* stop)
      : _source(source),
        _partial(std::move(partial)),
        _target(std::move(target)),
        _report(std::move(report)),
        _stop(stop) {}

  Copied run() {
    _fd = ::open(_partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (_fd < 0) return {};
    if (!copyAll() || !commit()) {
      if (_fd >= 0) ::close(_fd);
      ::unlink(_partial.c_str());
      return {};
    }
    return {true, _total};
  }

 private:
  bool copyAll() {
    if (_source.fd >= 0) ::posix_fadvise(_source.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
      if (_stop->load()) return false;
      const std::int64_t moved = moveChunk();
      if (moved < 0) return false;
      if (moved == 0) return true;
      // The disk write starts at once, so the disk is busy while the next chunks are copied
      // and the last sync has little left to wait for.
      if (::sync_file_range(_fd, _total, moved, SYNC_FILE_RANGE_WRITE) != 0) return false;
      _total += moved;
      _report(_total);
    }
  }

  // Moves the next bytes to the end of the partial file: their count, 0 at the end of the
  // source, -1 on a failure.
  std::int64_t moveChunk() {
    if (_source.fd >= 0 && _inKernel) {
      loff_t from = _source.offset + _total;
      loff_t to = _total;
      const ssize_t moved = ::copy_file_range(_source.fd, &from, _fd, &to,
                                              static_cast<std::size_t>(kImportChunkBytes), 0);
      if (moved >= 0) return moved;
      if (errno == EINTR) return moveChunk();
      // File systems that cannot copy between these two files are read and written instead.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
      _inKernel = false;
    }
    if (_buffer.empty()) _buffer.resize(static_cast<std::size_t>(kImportChunkBytes));
    const std::int64_t read = readChunk();
    if (read <= 0) return read;
    return writeAll(_fd, _buffer.data(), read) ? read : -1;
  }

  std::int64_t readChunk() {
    if (_source.fd < 0) return _source.device->read(_buffer.data(), kImportChunkBytes);
    for (;;) {
      const ssize_t read = ::pread(_source.fd, _buffer.data(), _buffer.size(),
                                   static_cast<off_t>(_source.offset + _total));
      if (read >= 0 || errno != EINTR) return read;
    }
  }

  bool commit() {
    const bool synced = ::fdatasync(_fd) == 0;
    const bool closed = ::close(_fd) == 0;
    _fd = -1;
    return synced && closed && !_stop->load() && ::rename(_partial.c_str(), _target.c_str()) == 0;
  }

  Source _source;
  std::string _partial;
  std::string _target;
  std::function<void(std::int64_t)> _report;
  const std::atomic<bool>* _stop;
  int _fd = -1;
  std::int64_t _total = 0;
  bool _inKernel = true;
  std::vector<char> _buffer;
};

}  // namespace

QCoro::Task<std::int64_t> copyIntoFile(std::unique_ptr<QIODevice> source, std::string target,
                                       std::function<void(std::int64_t)> copied) {
  if (source == nullptr || !source->isReadable()) failImport();
  std::int64_t reported = 0;
  // The worker's counts reach the event loop through this; what it still holds when the copy
  // is over is dropped with it.
  QObject loop;
  auto report = [&loop, &copied, &reported](std::int64_t bytes) {
    QMetaObject::invokeMethod(
        &loop,
        [&copied, &reported, bytes] {
          reported = bytes;
          if (copied) copied(bytes);
        },
        Qt::QueuedConnection);
  };
  // When the program quits, the loop stops and this frame is never resumed: the copy stops at
  // once and removes its partial file rather than hold up the exit until the last byte.
  std::atomic<bool> quitting = false;
  if (auto* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, &loop, [&quitting] { quitting = true; });
  }
  // The whole copy, its last sync, the close and the rename wait for the disk, and the disk
  // can pause for the file system's journal, which other files share; so all of it runs on a
  // worker and the event loop goes on meanwhile. The source and this frame outlive the worker,
  // which is awaited here.
  QFuture<Copied> running =
      QtConcurrent::run([copy = Copy(sourceOf(source.get()), target + ".importing", target, report,
                                     &quitting)]() mutable { return copy.run(); });
  const Copied done = co_await running;
  if (!done.kept) failImport();
  if (copied && done.total != reported) copied(done.total);
  co_return done.total;
}

}  // namespace vantle
