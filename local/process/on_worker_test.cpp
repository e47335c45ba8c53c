/*
 * Checks that onWorker keeps the event loop turning while the work runs on another thread, and
 * that an exception from the work leaves the awaited task with its type and contents intact.
 */
#include "local/process/on_worker.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <string>

#include "local/channel/host_channel.h"
#include "local/channel/run_to_end.h"

namespace vantle {
namespace {

TEST(OnWorker, TheWorkRunsOffTheLoopWhileTheLoopGoesOn) {
  QThread* loopThread = QThread::currentThread();
  // Set on the loop's thread and read on the worker's, hence atomic; `ticks` stays on the loop's
  // thread.
  std::atomic<bool> release{false};
  int ticks = 0;
  QTimer ticker;
  // With no interval the timer fires on each turn of the loop.
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    // The work waits for the loop: it ends only because the loop turns meanwhile.
    if (++ticks == 3) release = true;
  });
  ticker.start();
  const std::string answer = runToEnd(onWorker([&release, loopThread] {
    while (!release) QThread::yieldCurrentThread();
    return std::string(QThread::currentThread() == loopThread ? "on the loop" : "on a worker");
  }));
  EXPECT_EQ(answer, "on a worker");
  EXPECT_GE(ticks, 3);
}

TEST(OnWorker, WhatTheWorkThrowsReachesTheCaller) {
  try {
    runToEnd(onWorker([]() -> int { throw HostError("save_failed", "disk full"); }));
    // Without this, work that failed to throw would pass unnoticed.
    ADD_FAILURE() << "nothing thrown";
  } catch (const HostError& error) {
    EXPECT_EQ(error.code(), "save_failed");
    EXPECT_EQ(error.message(), "disk full");
  }
  EXPECT_THROW(runToEnd(onWorker([]() -> int { throw std::runtime_error("x"); })),
               std::runtime_error);
}

}  // namespace
}  // namespace vantle
