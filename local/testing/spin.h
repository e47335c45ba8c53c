#pragma once

// Lets the event loop run for a while in a test, so that late answers and timers get their turn.

#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace vantle::testing {

inline void spin(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace vantle::testing
