/*
 * Raises real signals in the test process and checks that a watcher delivers them through the
 * event loop in order, refuses a second watcher for the same signal, and gives back the earlier
 * handler.
 */
#include "local/process/signal_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QEventLoop>
#include <QTimer>
#include <stdexcept>
#include <vector>

namespace vantle {
namespace {

std::vector<int> receivedWhile(SignalWatcher& watcher, const std::vector<int>& raised) {
  std::vector<int> got;
  QEventLoop loop;
  QObject::connect(&watcher, &SignalWatcher::received, &loop, [&](int signalNumber) {
    got.push_back(signalNumber);
    if (got.size() == raised.size()) loop.quit();
  });
  // Bounds the wait: if a signal is lost, the loop ends after two seconds and the shorter list
  // fails the caller's comparison instead of hanging.
  QTimer::singleShot(2000, &loop, &QEventLoop::quit);
  for (int s : raised) ::raise(s);
  loop.exec();
  return got;
}

TEST(SignalWatcherTest, SignalsArriveOnTheEventLoopInOrder) {
  SignalWatcher watcher({SIGUSR1, SIGUSR2});
  EXPECT_EQ(receivedWhile(watcher, {SIGUSR1, SIGUSR2, SIGUSR1}),
            (std::vector<int>{SIGUSR1, SIGUSR2, SIGUSR1}));
}

TEST(SignalWatcherTest, OneWatcherPerSignalAndThePreviousHandlerComesBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGUSR1, &ignore, &before);
  {
    SignalWatcher watcher({SIGUSR1});
    EXPECT_THROW(SignalWatcher second({SIGUSR1}), std::logic_error);
    EXPECT_EQ(receivedWhile(watcher, {SIGUSR1}), std::vector<int>{SIGUSR1});
  }
  // The call below puts back the test's starting handler and reports the one it replaces.
  struct sigaction after {};
  ::sigaction(SIGUSR1, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  SignalWatcher again({SIGUSR1});  // free once the first one went
}

}  // namespace
}  // namespace vantle
