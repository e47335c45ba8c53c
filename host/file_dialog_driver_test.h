#pragma once

// Drives the host's file dialogs in tests: the host opens Qt's widget dialog (the test harness
// asks for it), the test finds it among the top-level widgets, fills it and closes it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QWidget>
#include <functional>
#include <utility>

#include "local/channel/json.h"
#include "local/channel/run_to_end.h"

namespace vantle::testing {

inline QFileDialog* openFileDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (dialog != nullptr && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Runs `task` (already started: it has opened its dialog), lets `drive` fill and close the dialog
// and gives the task's answer.
inline Json answerThroughDialog(QCoro::Task<Json> task,
                                const std::function<void(QFileDialog&)>& drive) {
  QFileDialog* dialog = openFileDialog();
  EXPECT_NE(dialog, nullptr) << "no file dialog is open";
  if (dialog != nullptr) {
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    drive(*dialog);
  }
  return runToEnd(std::move(task));
}

inline void choose(QFileDialog& dialog, const QString& path) {
  dialog.selectFile(path);
  // Through QDialog, where accept() is public; it still runs the file dialog's own checks.
  static_cast<QDialog&>(dialog).accept();
}

inline void cancel(QFileDialog& dialog) { dialog.reject(); }

}  // namespace vantle::testing
