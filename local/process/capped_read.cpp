#include "local/process/capped_read.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "local/process/file_descriptor.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
}

enum class Step { ended, data, nothing };

// One open file and what has been read of it so far.
class CappedReader {
 public:
  CappedReader(std::string path, std::size_t cap) : _path(std::move(path)), _cap(cap) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    _fd = FileDescriptor(::open(_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!_fd.open()) fail("cannot open the file", _path, errno);
    struct stat facts {};
    if (::fstat(_fd.get(), &facts) != 0) fail("cannot read the file", _path, errno);
    // A folder opens like a file; it is none.
    if (S_ISDIR(facts.st_mode)) fail("not a file", _path, EISDIR);
    _pipe = S_ISFIFO(facts.st_mode);
  }

  int fd() const { return _fd.get(); }
  std::string take() { return std::move(_bytes); }

  // Reads all there is now.
  Step step() {
    Step result = Step::nothing;
    std::array<char, 64 * 1024> piece{};
    for (;;) {
      const ssize_t got = ::read(_fd.get(), piece.data(), piece.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return result;
      if (got < 0) fail("cannot read the file", _path, errno);
      // A pipe reads as ended at once only when nobody holds it open for writing: a FIFO that
      // nothing feeds would otherwise look like an empty file.
      if (got == 0 && _pipe && _first) fail("nobody writes to the pipe", _path, ENXIO);
      _first = false;
      if (got == 0) return Step::ended;
      const auto size = static_cast<std::size_t>(got);
      if (size > _cap - _bytes.size()) throw FileTooLarge("the file is larger than allowed");
      _bytes.append(piece.data(), size);
      result = Step::data;
    }
  }

 private:
  std::string _path;
  std::size_t _cap;
  FileDescriptor _fd;
  bool _pipe = false;
  bool _first = true;
  std::string _bytes;
};

// How long the next wait may last: the idle limit counted from the last data.
milliseconds waitLeft(SteadyClock::time_point lastData, milliseconds idle) {
  const auto left = std::chrono::ceil<milliseconds>(lastData + idle - SteadyClock::now());
  if (left <= milliseconds::zero()) throw FileStalled("no new data from the file");
  return left;
}

// Wakes the reading loop at most once per arm(), when the descriptor has something to read (data
// or its end) or the armed wait runs out. A coroutine's signal wait is a queued connection, so a
// second wake queued behind the first would reach a wait that is already over.
class ReadableWatch : public QObject {
  Q_OBJECT

 public:
  explicit ReadableWatch(int fd) : _notifier(fd, QSocketNotifier::Read) {
    _notifier.setEnabled(false);
    _timer.setSingleShot(true);
    connect(&_notifier, &QSocketNotifier::activated, this, &ReadableWatch::_wake);
    connect(&_timer, &QTimer::timeout, this, &ReadableWatch::_wake);
  }

  void arm(milliseconds wait) {
    _armed = true;
    _notifier.setEnabled(true);
    _timer.start(std::max(wait, milliseconds(1)));
  }

 signals:
  void woke();

 private:
  void _wake() {
    if (!_armed) return;
    _armed = false;
    _notifier.setEnabled(false);
    _timer.stop();
    emit woke();
  }

  QSocketNotifier _notifier;
  QTimer _timer;
  bool _armed = false;
};

}  // namespace

std::string readCappedFile(const std::string& path, CappedRead limits) {
  CappedReader reader(path, limits.cap);
  auto lastData = SteadyClock::now();
  for (Step step = reader.step(); step != Step::ended; step = reader.step()) {
    if (step == Step::data) lastData = SteadyClock::now();
    pollfd watched{reader.fd(), POLLIN, 0};
    const int ready =
        ::poll(&watched, 1, static_cast<int>(waitLeft(lastData, limits.idle).count()));
    if (ready < 0 && errno != EINTR) fail("cannot wait for the file", path, errno);
  }
  return reader.take();
}

QCoro::Task<std::string> readCappedFileOnLoop(std::string path, CappedRead limits) {
  CappedReader reader(path, limits.cap);
  ReadableWatch watch(reader.fd());
  auto lastData = SteadyClock::now();
  for (Step step = reader.step(); step != Step::ended; step = reader.step()) {
    if (step == Step::data) lastData = SteadyClock::now();
    watch.arm(waitLeft(lastData, limits.idle));
    co_await qCoro(&watch, &ReadableWatch::woke);
  }
  co_return reader.take();
}

}  // namespace vantle

#include "capped_read.moc"
