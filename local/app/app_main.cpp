#include "local/app/app_main.h"

#include <QCloseEvent>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

#include "local/terminal/terminal_main.h"

namespace vantle {
namespace {

// The stand-in main window: it tells its entry when the user closes it.
class PlaceholderWindow : public QWidget {
  Q_OBJECT

 public:
  PlaceholderWindow() {
    setObjectName("vantleMainWindow");
    setWindowTitle("Vantle");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Vantle", this));
  }

 signals:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (event->isAccepted()) emit closed();
  }
};

QCoro::Task<int> windowMain() {
  // Deleted by Qt after the close has been handled, never inside its own closeEvent.
  auto* window = new PlaceholderWindow;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  co_await qCoro(window, &PlaceholderWindow::closed);
  co_return 0;
}

}  // namespace

QCoro::Task<int> appMain(HostChannel& host) {
  Json terminal = co_await host.invoke("terminalArguments");
  if (!terminal.is_null()) {
    // Nothing of window mode runs in terminal mode: no store, no view.
    auto status = co_await terminalMain(host, std::move(terminal));
    co_return status;
  }
  co_return co_await windowMain();
}

}  // namespace vantle

#include "app_main.moc"
