#include "local/app/app_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "local/channel/run_to_end.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

TEST(AppMainTest, TerminalAnswerRunsNoWindowAndEndsWithUsageStatus) {
  testing::FakeHost host;
  host.answer("terminalArguments", Json{{"arguments", Json::array()}, {"guiDatabase", "/x"}});

  ::testing::internal::CaptureStderr();
  int status = runToEnd(appMain(host));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vantle: terminal mode is not built yet\n");
  EXPECT_EQ(status, 64);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST(AppMainTest, WindowAnswerShowsMainWindowUntilItCloses) {
  testing::FakeHost host;
  host.answer("terminalArguments", nullptr);

  QString title;
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "vantleMainWindow" && widget->isVisible()) {
        title = widget->windowTitle();
        widget->close();
      }
    }
  });
  // Should the window not be found, close whatever is open so the test fails instead of hanging.
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
  });
  rescue.start(5000);
  EXPECT_EQ(runToEnd(appMain(host)), 0);
  EXPECT_EQ(title, "Vantle");
}

TEST(AppMainTest, MissingTerminalArgumentsFailsStartUp) {
  testing::FakeHost host;
  EXPECT_THROW(runToEnd(appMain(host)), MissingMethod);
}

}  // namespace
}  // namespace vantle
