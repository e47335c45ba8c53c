#pragma once

// Keeps a picture of a widget as the tests left it, for a person to look at after the run:
// <test output folder>/screenshots/<name>.png.

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace vantle::testing {

// The path written, or an empty text when the picture could not be saved.
inline QString saveScreenshot(QWidget& widget, const QString& name) {
  const QString folder = QStringLiteral(VANTLE_TEST_OUTPUT_DIR "/screenshots");
  if (!QDir().mkpath(folder)) return {};
  const QString path = folder + "/" + name + ".png";
  return widget.grab().save(path, "PNG") ? path : QString();
}

}  // namespace vantle::testing
