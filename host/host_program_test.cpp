// The real host programs, started as the launcher starts them.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace vantle {
namespace {

// An environment with no display of any kind, and no platform chosen for the host.
QProcessEnvironment withoutDisplay() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  return env;
}

TEST(HostProgramTest, TerminalModeStartsWithoutADisplay) {
  // Arguments Qt would take for itself stay the user's: they must not pick a platform plugin.
  const std::vector<QStringList> cases = {
      {"--vantle-api"},
      {"--vantle-api", "-platform", "xcb", "--no-such-option"},
  };
  for (const auto& arguments : cases) {
    QProcess host;
    host.setProcessEnvironment(withoutDisplay());
    host.start(VANTLE_BIN_DIR "/vantle_api_host", arguments);
    ASSERT_TRUE(host.waitForFinished(20000)) << arguments.join(' ').toStdString();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    const std::string errors = host.readAllStandardError().toStdString();
    EXPECT_EQ(host.exitCode(), 64) << errors;
    EXPECT_EQ(errors, "vantle: terminal mode is not built yet\n");
    EXPECT_EQ(host.readAllStandardOutput().toStdString(), "");
  }
}

}  // namespace
}  // namespace vantle
