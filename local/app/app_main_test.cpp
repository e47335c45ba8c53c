#include "local/app/app_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/terminal/terminal_main.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

TEST(AppMainTest, TerminalAnswerRunsTerminalModeWithoutAWindow) {
  struct Case {
    Json arguments;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {Json::array(), 0, std::string(terminalUsage())},
      {Json::array({"--version"}), 0, "1.1.1+12\n"},
      {Json::array({"--env"}), 64, "{\"status\":\"failed\",\"error\":\"invalid_arguments\"}\n"},
  };
  for (const auto& c : cases) {
    testing::FakeHost host;
    host.answer("terminalArguments", Json{{"arguments", c.arguments}, {"guiDatabase", "/x"}});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = runToEnd(appMain(host));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, c.status);
    // Terminal mode asks the host for nothing more: no store path, no window.
    EXPECT_EQ(host.calls().size(), 1u);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
  }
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
