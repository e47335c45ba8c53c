#include "local/app/app_main.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QLocale>
#include <memory>
#include <utility>

#include "local/app/entitlement_controller.h"
#include "local/app/theme.h"
#include "local/app/vantle_app.h"
#include "local/app/wheel_guard.h"
#include "local/services/youtube_session.h"
#include "local/store/device_probe.h"
#include "local/store/intake.h"
#include "local/store/ledger.h"
#include "local/store/storage_paths.h"
#include "local/terminal/terminal_main.h"

namespace vantle {
namespace {

QCoro::Task<int> windowMain(HostChannel& host) {
  const std::string path = co_await databasePath(host);
  Ledger ledger = Ledger::file(path);
  {
    // Movies an earlier run finished in the temporary folder move into "exports" before any
    // view lists them.
    Intake retaining(ledger);
    retaining.retainCompletedMovies();
  }
  auto session = std::make_unique<YouTubeSession>(host);
  DownloaderOptions downloader;
  downloader.cookies = session->lender();
  EntitlementController controller(host, ledger, deviceProbe(std::move(downloader)),
                                   std::move(session));
  const std::string language = windowLanguage(systemLanguageCode());

  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    applyTheme(*application, vantleDesktopTheme());
    installWheelGuard(*application);
  }
  // Deleted by Qt after the close has been handled, never inside its own closeEvent. The window
  // starts the launch work itself.
  auto* window = new VantleApp(language, controller);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->resize(1280, 800);
  window->show();
  co_await qCoro(window, &VantleApp::closed);
  co_return 0;
}

}  // namespace

std::string systemLanguageCode() {
  return QLocale::languageToCode(QLocale::system().language()).toStdString();
}

std::string windowLanguage(const std::string& code) {
  return code == "es" || code == "ru" ? code : "en";
}

QCoro::Task<int> appMain(HostChannel& host) {
  Json terminal = co_await host.invoke("terminalArguments");
  if (!terminal.is_null()) {
    // Nothing of window mode runs in terminal mode: no store, no view.
    auto status = co_await terminalMain(host, std::move(terminal));
    co_return status;
  }
  co_return co_await windowMain(host);
}

}  // namespace vantle
