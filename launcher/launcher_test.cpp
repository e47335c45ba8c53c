// The launcher as users start it: a copy of the built vantle_api, reached through a symbolic link
// in another folder, with a stand-in host beside it that prints what it was given.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <string>

namespace vantle {
namespace {

constexpr int kCannotStartHost = 69;

// Prints its own path, then each argument, one per line.
constexpr const char* kStandInHost = "#!/bin/sh\nprintf '%s\\n' \"$0\"\nprintf '%s\\n' \"$@\"\n";

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

Outcome run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  Outcome result;
  if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit) {
    return result;
  }
  result.exitCode = process.exitCode();
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

// Folder A holds the copied launcher (and, when asked, the stand-in host); folder B holds only a
// link "vt" to A's launcher.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_root.isValid());
    _a = QFileInfo(_root.filePath("a")).absoluteFilePath();
    ASSERT_TRUE(QDir().mkpath(_a));
    ASSERT_TRUE(QDir().mkpath(_root.filePath("b")));
    ASSERT_TRUE(QFile::copy(VANTLE_BIN_DIR "/vantle_api", _a + "/vantle_api"));
    _link = _root.filePath("b/vt");
    ASSERT_TRUE(QFile::link(_a + "/vantle_api", _link));
  }

  void placeStandIn(const QString& folder) {
    QFile host(folder + "/vantle_api_host");
    ASSERT_TRUE(host.open(QIODevice::WriteOnly));
    host.write(kStandInHost);
    host.close();
    ASSERT_TRUE(host.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner));
  }

  std::string canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath().toStdString();
  }

  QTemporaryDir _root;
  QString _a;
  QString _link;
};

TEST_F(LauncherTest, ExecsTheHostBesideTheResolvedLauncherWithTheFlagFirst) {
  placeStandIn(_a);
  // A host in the link's folder must never be the one that runs.
  placeStandIn(_root.filePath("b"));
  const std::string host = canonical(_a + "/vantle_api_host");
  struct Case {
    QStringList arguments;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {{}, host + "\n--vantle-api\n"},
      {{"--run", "my job.json", "", "--vantle-api"},
       host + "\n--vantle-api\n--run\nmy job.json\n\n--vantle-api\n"},
  };
  for (const auto& c : cases) {
    Outcome result = run(_link, c.arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.printed);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(LauncherTest, MissingHostIsReportedWithExit69) {
  Outcome result = run(_link, {"--run", "job.json"});
  EXPECT_EQ(result.exitCode, kCannotStartHost);
  EXPECT_EQ(result.err, std::string("Vantle terminal host: ") + std::strerror(ENOENT) + "\n");
  EXPECT_EQ(result.out, "");
}

// The host path has 2048 bytes with its ending zero. One byte more must not become a cut path
// (it would name another file); it is refused without exec and without a message.
TEST_F(LauncherTest, HostPathLongerThanTheBufferIsRefusedNeverCut) {
  const QString base = QFileInfo(_root.path()).canonicalFilePath() + "/long";
  const int hostName = int(std::strlen("/vantle_api_host"));
  for (int folderLength : {2047 - hostName, 2048 - hostName}) {
    // A folder path of exactly folderLength characters; no name may pass 255 bytes.
    QString folder = base + QString::number(folderLength);
    while (folderLength - folder.size() > 201) folder += "/" + QString(100, QChar('d'));
    folder += "/" + QString(folderLength - folder.size() - 1, QChar('e'));
    ASSERT_EQ(folder.size(), folderLength);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(VANTLE_BIN_DIR "/vantle_api", folder + "/vantle_api"));
    placeStandIn(folder);

    Outcome result = run(folder + "/vantle_api", {"x"});
    if (folderLength + hostName < 2048) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(result.out, (folder + "/vantle_api_host\n--vantle-api\nx\n").toStdString());
    } else {
      EXPECT_EQ(result.exitCode, kCannotStartHost);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "");
    }
  }
}

// The built launcher and the built host together, without any display.
TEST(LauncherProgramTest, StartsTheRealHostInTerminalMode) {
  QProcess launcher;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  launcher.setProcessEnvironment(env);
  launcher.start(VANTLE_BIN_DIR "/vantle_api", {"--no-such-option"});
  ASSERT_TRUE(launcher.waitForFinished(20000));
  EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(launcher.exitCode(), 64) << launcher.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace vantle
