/*
 * Turns Unix signals into the Qt signal `received` by way of a pipe. The handler writes the signal
 * number as one byte, and a notifier on the read end calls _drain from the event loop, where
 * ordinary code may run. The handler finds its pipe through the global table, which the
 * constructor fills and the destructor clears.
 */
#include "local/process/signal_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vantle {
namespace {

// The write end of the pipe of the watcher that holds each signal, plus one; 0 when none does
// (so the zero-initialised table means "no watcher").
std::array<std::atomic<int>, NSIG> gPipeFor{};

// Async-signal-safe: one byte with the signal number, errno left as it was.
void onSignal(int signalNumber) {
  const int savedErrno = errno;
  const int fd = gPipeFor[signalNumber].load() - 1;
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // The pipe is non-blocking, so when it is full the byte is dropped and the handler does not
    // hang.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

SignalWatcher::SignalWatcher(std::vector<int> signalNumbers, QObject* parent)
    : QObject(parent), _signals(std::move(signalNumbers)) {
  // Checked before the pipe and handlers exist, so a throw here leaves nothing to undo.
  for (int s : _signals) {
    if (s <= 0 || s >= NSIG) throw std::logic_error("no such signal: " + std::to_string(s));
    if (gPipeFor[s].load() != 0) {
      throw std::logic_error("signal " + std::to_string(s) + " is already watched");
    }
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("cannot create the signal pipe: ") + std::strerror(errno));
  }
  _readEnd = fds[0];
  _writeEnd = fds[1];
  _notifier = new QSocketNotifier(_readEnd, QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, [this] { _drain(); });

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  _previous.resize(_signals.size());
  for (std::size_t i = 0; i < _signals.size(); ++i) {
    // Stored before the handler is installed, so the first signal already finds its pipe.
    gPipeFor[_signals[i]].store(_writeEnd + 1);
    ::sigaction(_signals[i], &action, &_previous[i]);
  }
}

SignalWatcher::~SignalWatcher() {
  // The previous handler returns before the table entry is cleared, and the pipe closes last.
  for (std::size_t i = 0; i < _signals.size(); ++i) {
    ::sigaction(_signals[i], &_previous[i], nullptr);
    gPipeFor[_signals[i]].store(0);
  }
  _notifier->setEnabled(false);
  ::close(_writeEnd);
  ::close(_readEnd);
}

void SignalWatcher::_drain() {
  unsigned char bytes[64];
  ssize_t got = 0;
  // Reads until the pipe is empty, when the non-blocking read fails and ends the loop.
  while ((got = ::read(_readEnd, bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < got; ++i) emit received(bytes[i]);
  }
}

}  // namespace vantle
