#include "host/file_dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QGuiApplication>
#include <QObject>
#include <cstdlib>
#include <memory>
#include <utility>

#include "local/channel/host_channel.h"

namespace vantle {
namespace {

// The dialog goes through the event loop: the finished signal that woke us is still being
// delivered when the coroutine resumes.
struct LaterDelete {
  void operator()(QObject* object) const { object->deleteLater(); }
};

std::unique_ptr<QFileDialog, LaterDelete> makeDialog(const FileDialogSetup& setup) {
  std::unique_ptr<QFileDialog, LaterDelete> dialog(new QFileDialog(nullptr, setup.title));
  dialog->setFileMode(setup.mode);
  dialog->setAcceptMode(setup.accept);
  dialog->setOption(QFileDialog::DontUseNativeDialog, !useNativeFileDialogs());
  if (setup.mode == QFileDialog::Directory) dialog->setOption(QFileDialog::ShowDirsOnly, true);
  if (!setup.filters.isEmpty()) dialog->setNameFilters(setup.filters);
  if (!setup.folder.isEmpty()) dialog->setDirectory(setup.folder);
  if (!setup.defaultSuffix.isEmpty()) dialog->setDefaultSuffix(setup.defaultSuffix);
  if (!setup.suggestedName.isEmpty()) dialog->selectFile(setup.suggestedName);
  return dialog;
}

}  // namespace

bool useNativeFileDialogs() {
  if (std::getenv("VANTLE_TEST_HARNESS") != nullptr) return false;
  return QGuiApplication::platformName() != QStringLiteral("offscreen");
}

QCoro::Task<std::optional<QStringList>> runFileDialog(FileDialogSetup setup) {
  // A widget without a widget application aborts the process.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    throw HostError("picker_unavailable");
  }
  auto dialog = makeDialog(setup);
  // open(), not exec(): a nested loop would run every other coroutine of the process inside
  // this call.
  dialog->open();
  co_await qCoro(dialog.get(), &QDialog::finished);
  if (dialog->result() != QDialog::Accepted) co_return std::nullopt;
  QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) co_return std::nullopt;
  co_return chosen;
}

}  // namespace vantle
