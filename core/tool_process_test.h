// Runs the built vantle-core as a child process for the tests, the way the application does.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace core::testing {

struct ToolRun {
  QByteArray out;
  QByteArray err;
  int status = -1;
};

inline QString toolPath() { return QStringLiteral(VANTLE_BIN_DIR "/vantle-core"); }
inline QString fixturePath(const QString& relative) {
  return QStringLiteral(VANTLE_SOURCE_DIR "/tests/fixtures/") + relative;
}

// Runs a program to its end with `input` on its standard input.
inline ToolRun runProgram(
    const QString& program, const QStringList& args, const QByteArray& input = {},
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, args);
  ToolRun run;
  if (!process.waitForStarted(10000)) return run;
  process.write(input);
  process.closeWriteChannel();
  process.waitForFinished(60000);
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return run;
}

inline ToolRun runTool(const QStringList& args, const QByteArray& input = {},
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  return runProgram(toolPath(), args, input, env);
}

}  // namespace core::testing
