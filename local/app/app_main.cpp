#include "local/app/app_main.h"

#include <QCloseEvent>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <utility>

#include "local/app/copy.h"
#include "local/app/entitlement_controller.h"
#include "local/process/entry_guard.h"
#include "local/services/youtube_session.h"
#include "local/store/device_probe.h"
#include "local/store/intake.h"
#include "local/store/ledger.h"
#include "local/store/storage_paths.h"
#include "local/terminal/terminal_main.h"

namespace vantle {
namespace {

// The first main window: what the controller holds, until the real views stand on it. It tells
// its entry when the user closes it.
class StateWindow : public QWidget {
  Q_OBJECT

 public:
  StateWindow(EntitlementController& controller, std::string language)
      : _controller(&controller), _language(std::move(language)) {
    setObjectName("vantleMainWindow");
    setWindowTitle("Vantle");
    auto* layout = new QVBoxLayout(this);
    _state = new QLabel(this);
    _state->setObjectName("vantleState");
    _state->setTextFormat(Qt::PlainText);
    layout->addWidget(_state);
    connect(_controller, &EntitlementController::changed, this, &StateWindow::_show);
    _show();
  }

  const std::string& language() const { return _language; }

 signals:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (event->isAccepted()) emit closed();
  }

 private:
  void _show() {
    const Copy& copy = copyFor(_language);
    QString text = QString("Vantle\nclips: %1\nbatches: %2")
                       .arg(_controller->items().size())
                       .arg(_controller->batches().size());
    if (const auto& notice = _controller->notice()) {
      if (const auto words = copy.noticeFor(*notice)) text += "\n" + QString::fromStdString(*words);
    }
    _state->setText(text);
  }

  QPointer<EntitlementController> _controller;
  std::string _language;
  QLabel* _state;
};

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

  // Deleted by Qt after the close has been handled, never inside its own closeEvent.
  auto* window = new StateWindow(controller, language);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  detach(controller.onLaunch(), "launch");
  co_await qCoro(window, &StateWindow::closed);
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

#include "app_main.moc"
