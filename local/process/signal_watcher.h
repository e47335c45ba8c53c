#pragma once

// Brings SIGINT, SIGTERM (or other asynchronous signals) to the event loop. The handler only
// writes the signal number to a pipe (async-signal-safe); a socket notifier reads it on the loop
// and emits received(). No Qt code ever runs inside the handler.

#include <QObject>
#include <csignal>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace vantle {

class SignalWatcher : public QObject {
  Q_OBJECT

 public:
  // Installs handlers for the signals; the previous handlers come back when the watcher goes.
  // Only one watcher may hold a given signal at a time (std::logic_error otherwise).
  explicit SignalWatcher(std::vector<int> signalNumbers = {SIGINT, SIGTERM},
                         QObject* parent = nullptr);
  ~SignalWatcher() override;

  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 signals:
  void received(int signalNumber);

 private:
  void _drain();

  std::vector<int> _signals;
  std::vector<struct sigaction> _previous;
  int _readEnd = -1;
  int _writeEnd = -1;
  QSocketNotifier* _notifier = nullptr;
};

}  // namespace vantle
