#pragma once

// What the tests of the built terminal programs share: running vantle_api and helper programs as
// children, files, clips made by ffmpeg, job documents and a private environment for each test.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <utility>
#include <vector>

#include "local/channel/json.h"

namespace vantle::program_test {

inline constexpr const char* kProgram = VANTLE_BIN_DIR "/vantle_api";
inline constexpr int kWaitMs = 300000;  // a limit on a hung child, not an expectation of speed

using Variables = std::vector<std::pair<QString, QString>>;

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline void writeFile(const QString& path, const std::string& text) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.data(), static_cast<qint64>(text.size()));
}

inline std::string readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// Runs a helper program to its end; the standard output when it succeeded.
inline std::string runTool(const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.start(program, arguments);
  if (!tool.waitForFinished(kWaitMs) || tool.exitStatus() != QProcess::NormalExit ||
      tool.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString()
                  << " failed: " << tool.readAllStandardError().toStdString();
    return {};
  }
  return tool.readAllStandardOutput().toStdString();
}

// A moving test picture at 30 frames a second, with a tone when `sound`.
inline void makeClip(const QString& path, const QString& size, double seconds, bool sound) {
  const QString length = QString::number(seconds);
  QStringList arguments = {
      "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=30:d=" + length};
  if (sound) {
    arguments << "-f"
              << "lavfi"
              << "-i"
              << "sine=f=440:r=48000:d=" + length << "-c:a"
              << "aac";
  }
  arguments << "-c:v"
            << "libx264"
            << "-preset"
            << "ultrafast"
            << "-pix_fmt"
            << "yuv420p" << path;
  runTool("ffmpeg", arguments);
}

// The one line of a standard output as JSON (null when it is not exactly one line).
inline Json lineOf(const std::string& out) {
  const auto end = out.find('\n');
  EXPECT_EQ(end + 1, out.size()) << out;
  if (end == std::string::npos || end + 1 != out.size()) return nullptr;
  return Json::parse(out.substr(0, end), nullptr, false);
}

// A job document with one video per source, rendered as 9:16 into "out" beside the job file.
inline std::string jobOf(const std::vector<std::string>& sources,
                         const std::string& quality = "medium") {
  Json job = {{"schema_version", 1}, {"videos", Json::array()}};
  for (const auto& source : sources) job["videos"].push_back({{"source", source}});
  job["render"] = {{"aspect", "r9x16"}, {"quality", quality}};
  job["output"] = {{"directory", "out"}};
  job["text_generation"] = {{"mode", "factual"}};
  return job.dump();
}

// No display, no session bus (so no keyring of the user's), no variable of the terminal's own
// but the `extra` ones, and every per-user folder inside `root`.
inline QProcessEnvironment privateEnvironment(const QDir& root, const Variables& extra = {}) {
  QProcessEnvironment vars = QProcessEnvironment::systemEnvironment();
  for (const QString& name : vars.keys()) {
    if (name.startsWith("VT_")) vars.remove(name);
  }
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                           "DBUS_SESSION_BUS_ADDRESS", "TOGETHER_API_KEY"}) {
    vars.remove(name);
  }
  vars.insert("HOME", root.filePath("home"));
  vars.insert("VANTLE_DATA_DIR", root.filePath("data"));
  vars.insert("XDG_DATA_HOME", root.filePath("home/.local/share"));
  vars.insert("XDG_CONFIG_HOME", root.filePath("home/.config"));
  vars.insert("XDG_CACHE_HOME", root.filePath("home/.cache"));
  for (const auto& [name, value] : extra) vars.insert(name, value);
  return vars;
}

// Runs a started child to its end; exit code -1 when it hung or crashed.
inline Outcome finish(QProcess& process) {
  Outcome result;
  if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished();
    return result;
  }
  result.exitCode = process.exitCode();
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

// A test of the built programs in a root of its own: home, data folder, current folder ("work"),
// job folder and a ".env" that sends the configuration's output to settings/movies.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_root.isValid());
    for (const char* folder : {"home", "data", "work", "jobs"}) {
      ASSERT_TRUE(QDir().mkpath(path(folder)));
    }
    writeFile(env(), "VT_OUTPUT_DIR=movies\n");
  }

  QString path(const QString& relative) const { return _root.filePath(relative); }
  QString env() const { return path("settings/.env"); }
  QString jobs() const { return path("jobs"); }
  QString out() const { return path("jobs/out"); }

  // The private environment of this test's root, with `extra` on top.
  QProcessEnvironment environmentWith(const Variables& extra) const {
    return privateEnvironment(QDir(_root.path()), extra);
  }

 private:
  QTemporaryDir _root;
};

// A test that runs the built program as "--serve" on a port the system chooses, with the private
// environment of its root and a runtime folder in its home.
class ServiceProgramTest : public ProgramTest {
 protected:
  void TearDown() override {
    if (_service.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(_service.processId()), SIGTERM);
      if (!_service.waitForFinished(kWaitMs)) _service.kill();
      _service.waitForFinished();
    }
  }

  // The test's own per-user folders, a runtime folder among them.
  QProcessEnvironment environment(const Variables& extra = {}) const {
    Variables all = {{"XDG_RUNTIME_DIR", path("home/.runtime")}};
    all.insert(all.end(), extra.begin(), extra.end());
    return environmentWith(all);
  }

  // Starts the service and reads its "listening" line.
  Json serve() {
    QDir().mkpath(path("home/.runtime"));
    QFile::setPermissions(path("home/.runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    _service.setProcessEnvironment(environment());
    _service.setWorkingDirectory(path("work"));
    _service.start(kProgram, {"--serve", "--port", "0", "--env", env()});
    std::string line;
    const QDeadlineTimer deadline(kWaitMs);
    while (line.find('\n') == std::string::npos && !deadline.hasExpired()) {
      if (_service.state() == QProcess::NotRunning) break;
      _service.waitForReadyRead(100);
      line += _service.readAllStandardOutput().toStdString();
    }
    const Json listening = lineOf(line);
    EXPECT_TRUE(listening.is_object()) << line << _service.readAllStandardError().toStdString();
    return listening.is_object() ? listening : Json::object();
  }

  // Waits until the service has written `text` to its standard error.
  bool serviceSaid(const std::string& text) {
    const QDeadlineTimer deadline(kWaitMs);
    while (_serviceErr.find(text) == std::string::npos) {
      if (deadline.hasExpired() || _service.state() == QProcess::NotRunning) return false;
      _service.waitForReadyRead(100);
      _serviceErr += _service.readAllStandardError().toStdString();
    }
    return true;
  }

  // Ends the service with SIGTERM; its exit code, or -1 when it did not end on its own.
  int stopService() {
    ::kill(static_cast<pid_t>(_service.processId()), SIGTERM);
    if (!_service.waitForFinished(kWaitMs) || _service.exitStatus() != QProcess::NormalExit) {
      return -1;
    }
    _serviceErr += _service.readAllStandardError().toStdString();
    return _service.exitCode();
  }

  QProcess _service;
  std::string _serviceErr;
};

}  // namespace vantle::program_test
