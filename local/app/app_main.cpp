#include "local/app/app_main.h"

#include <unistd.h>

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QLocale>
#include <QLockFile>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "local/app/pages/theme.h"
#include "local/app/pages/vantle_app.h"
#include "local/app/pages/wheel_guard.h"
#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"
#include "local/process/entry_guard.h"
#include "local/services/youtube_session.h"
#include "local/store/device_probe.h"
#include "local/store/intake.h"
#include "local/store/ledger.h"
#include "local/store/storage_paths.h"
#include "local/terminal/terminal_main.h"

namespace vantle {
namespace {

// The data folder can be written, or the user was told why not.
bool writableFolder(const std::filesystem::path& folder, const Copy& copy,
                    const StartDialogs& dialogs) {
  try {
    makeDataFolder(folder);
  } catch (const std::filesystem::filesystem_error& failure) {
    dialogs.readOnly(copy, folder.string(), failure.code().message());
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    dialogs.readOnly(copy, folder.string(), std::strerror(errno));
    return false;
  }
  return true;
}

// The store, or none when the user chose to quit over one that cannot be opened. A store set
// aside stays on disk beside the new one.
std::optional<Ledger> openStore(const std::string& path, const Copy& copy,
                                const StartDialogs& dialogs) {
  std::string reason;
  for (;;) {
    try {
      return openCheckedStore(path);
    } catch (const std::exception& failure) {
      reason = failure.what();
    }
    if (dialogs.brokenStore(copy, path, reason) != StoreChoice::setAside) return std::nullopt;
    try {
      const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
      setStoreAside(path, stamp.toStdString());
    } catch (const std::exception& failure) {
      reason = failure.what();
      if (dialogs.brokenStore(copy, path, reason) != StoreChoice::setAside) return std::nullopt;
    }
  }
}

QCoro::Task<int> windowMain(HostChannel& host, StartDialogs dialogs) {
  const std::string path = std::filesystem::absolute(co_await databasePath(host)).string();
  const std::string language = windowLanguage(systemLanguageCode());
  const Copy& copy = copyFor(language);
  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    applyTheme(*application, vantleDesktopTheme());
    installWheelGuard(*application);
  }
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!writableFolder(folder, copy, dialogs)) co_return 1;
  // One window per data folder: two would render the same jobs into the same files. A lock whose
  // process has ended is taken over; one never goes stale while its window runs.
  QLockFile lock(QString::fromStdString((folder / kLockFileName).string()));
  lock.setStaleLockTime(0);
  if (!lock.tryLock(0)) {
    if (lock.error() == QLockFile::LockFailedError) {
      dialogs.alreadyOpen(copy, folder.string());
      co_return 0;
    }
    dialogs.readOnly(copy, folder.string(), std::strerror(EACCES));
    co_return 1;
  }
  std::optional<Ledger> opened = openStore(path, copy, dialogs);
  if (!opened) co_return 1;
  Ledger& ledger = *opened;
  std::vector<std::string> resumed;
  {
    // Movies an earlier run finished in the temporary folder move into "exports" before any
    // view lists them; an export an ended run did not finish is taken up again, and what
    // ended runs left half-written goes.
    Intake starting(ledger);
    starting.retainCompletedMovies();
    resumed = starting.requeueInterrupted();
    starting.removeLeftovers();
  }
  auto session = std::make_unique<YouTubeSession>(host);
  DownloaderOptions downloader;
  downloader.cookies = session->lender();
  EntitlementController controller(host, ledger, deviceProbe(std::move(downloader)),
                                   std::move(session));

  // Deleted by Qt after the close has been handled, never inside its own closeEvent. The window
  // starts the launch work itself.
  auto* window = new VantleApp(language, controller);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->resize(1280, 800);
  window->show();
  detach(controller.resumeExport(std::move(resumed)), "resume export");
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

QCoro::Task<int> appMain(HostChannel& host, StartDialogs dialogs) {
  Json terminal = co_await host.invoke("terminalArguments");
  if (!terminal.is_null()) {
    // Nothing of window mode runs in terminal mode: no store, no view.
    auto status = co_await terminalMain(host, std::move(terminal));
    co_return status;
  }
  co_return co_await windowMain(host, std::move(dialogs));
}

}  // namespace vantle
