#pragma once

// What the window's view tests share: the whole window over a file store in a temporary data
// folder, on the offscreen platform, with whichever host the test gives (a scripted FakeHost or
// the real one).
//
//   testing::FakeHost host;
//   testing::WindowHarness harness(host, "ru");
//   harness.show({1280, 800});
//   harness.cabinet().showPage(Page::library);

#include <QCoreApplication>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <utility>

#include "local/app/pages/cabinet_screen.h"
#include "local/app/pages/vantle_app.h"
#include "local/app/state/entitlement_controller.h"
#include "local/channel/host_channel.h"
#include "local/store/ledger.h"

namespace vantle::testing {

// A link probe that finds every link fetchable at once.
inline LinkProbe acceptingProbe() {
  return [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
    ProbeReport report;
    report.ok = true;
    co_return report;
  };
}

class WindowHarness {
 public:
  explicit WindowHarness(HostChannel& host, std::string language = "en",
                         ControllerOptions options = {}, LinkProbe probe = acceptingProbe())
      : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())) {
    controller = std::make_unique<EntitlementController>(
        host, ledger, std::move(probe), std::make_unique<YouTubeSession>(host), std::move(options));
    window = std::make_unique<VantleApp>(std::move(language), *controller);
  }
  ~WindowHarness() {
    window.reset();
    // Let tasks that were waiting on the window's turn end before the store goes.
    QCoreApplication::processEvents();
  }
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  // Shows the window at that size and waits until it is on the screen.
  bool show(QSize size) {
    window->resize(size);
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
  }
  // Lets queued view updates run.
  void settle() {
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  }

  CabinetScreen& cabinet() { return window->cabinet(); }
  std::string dataFolder() const { return dir.filePath("data").toStdString(); }

  QTemporaryDir dir;
  Ledger ledger;
  std::unique_ptr<EntitlementController> controller;
  std::unique_ptr<VantleApp> window;
};

}  // namespace vantle::testing
