#pragma once

#include <QCoro/QCoroTask>
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <optional>

namespace vantle {

// What one file dialog asks the user for.
struct FileDialogSetup {
  QString title;
  QFileDialog::FileMode mode = QFileDialog::ExistingFile;
  QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
  // Name filters as QFileDialog reads them ("Videos (*.mp4 *.mov)"); none shows every file.
  QStringList filters;
  // The folder the dialog starts in; empty leaves it to Qt.
  QString folder;
  // The file name a save dialog proposes.
  QString suggestedName;
  // The suffix a save dialog adds to a name typed without one.
  QString defaultSuffix;
};

// The desktop's own dialog (a portal or the platform theme's) where there is one. The offscreen
// platform and the test harness get Qt's widget dialog, which a test can find and fill.
bool useNativeFileDialogs();

// Opens the dialog without a nested event loop and waits for the user. Gives the chosen paths,
// or none when the dialog was cancelled. Fails with HostError "picker_unavailable" when the
// process runs no widget application (terminal mode shows no windows).
QCoro::Task<std::optional<QStringList>> runFileDialog(FileDialogSetup setup);

}  // namespace vantle
