// The one main of every test binary: a QApplication on the offscreen platform, so widgets, fonts,
// timers, child processes and sockets all work without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Code that behaves differently for a real launch (the background hand-over) stays quiet.
  setenv("VANTLE_TEST_HARNESS", "1", 1);
  QTemporaryDir runtime(QDir::tempPath() + "/vantle-test-runtime-XXXXXX");
  if (!std::getenv("XDG_RUNTIME_DIR") && runtime.isValid()) {
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  }
  // The host keeps its data (the store, the browser profile of the YouTube sign-in) in the data
  // folder: a test that reaches the real host without a folder of its own writes into this one,
  // never into the user's home.
  QTemporaryDir data(QDir::tempPath() + "/vantle-test-data-XXXXXX");
  if (!std::getenv("VANTLE_DATA_DIR") && data.isValid()) {
    setenv("VANTLE_DATA_DIR", data.path().toLocal8Bit().constData(), 1);
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
