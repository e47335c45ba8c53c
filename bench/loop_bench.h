#pragma once

// What the benchmarks of work on the window's event loop share: an offscreen application, and how
// long the work took with the longest time the loop was held up meanwhile.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "bench/figures.h"
#include "local/channel/run_to_end.h"

namespace vantle::bench {

struct LoopRun {
  double seconds = 0;
  double longestStallMs = 0;
};

// Runs `work` to its end: how long it took and the longest time the loop was held up.
inline LoopRun timeOnTheLoop(const std::function<QCoro::Task<>()>& work) {
  // A 1 ms ticker: the longest gap between two ticks, less the tick, is the longest stall.
  QElapsedTimer sinceTick;
  qint64 longest = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, sinceTick.nsecsElapsed());
    sinceTick.restart();
  });
  ticker.start();
  sinceTick.start();
  const auto start = Clock::now();
  runToEnd(work());
  const double taken = seconds(Clock::now() - start);
  ticker.stop();
  return {taken, std::max(0.0, static_cast<double>(longest) / 1e6 - 1.0)};
}

// The benchmark's `run` with the bench's own arguments, under an offscreen application that is
// given none of them.
inline int runOffscreen(int argc, char** argv, int (*run)(int, char**)) {
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(qtArgc, qtArgv);
  return run(argc, argv);
}

}  // namespace vantle::bench
