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
  // Arguments Qt would take for itself stay the user's: they must not pick a platform plugin, and
  // terminal mode reads them as its own (here: not a command it knows).
  struct Case {
    QStringList arguments;
    int status;
    std::string firstLine;
  };
  const std::vector<Case> cases = {
      {{"--vantle-api"}, 0, "Vantle terminal API"},
      {{"--vantle-api", "-platform", "xcb", "--no-such-option"},
       64,
       "{\"status\":\"failed\",\"error\":\"invalid_arguments\"}"},
  };
  for (const auto& c : cases) {
    QProcess host;
    host.setProcessEnvironment(withoutDisplay());
    host.start(VANTLE_BIN_DIR "/vantle_api_host", c.arguments);
    ASSERT_TRUE(host.waitForFinished(20000)) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    const std::string errors = host.readAllStandardError().toStdString();
    EXPECT_EQ(host.exitCode(), c.status) << errors;
    const std::string out = host.readAllStandardOutput().toStdString();
    EXPECT_EQ(out.substr(0, out.find('\n')), c.firstLine) << errors;
  }
}

}  // namespace
}  // namespace vantle
