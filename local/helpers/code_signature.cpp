/*
 * Looks for codesign on every call and takes the outcome of its run as the answer; when the lookup
 * finds none, the file's type, owner and mode bits decide.
 */
#include "local/helpers/code_signature.h"

#include <sys/stat.h>

#include <QStandardPaths>
#include <filesystem>
#include <system_error>

#include "local/process/child_process.h"

namespace vantle {

bool systemInstalledProgram(const std::string& path) {
  std::error_code error;
  // A missing file or dangling link fails here, and the error_code overload turns that into false
  // instead of an exception.
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return false;
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) return false;
  // One execute bit of the three is enough: 0755 passes both mode tests, 0644 fails this one, 0775
  // fails the next.
  const bool executable = (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return S_ISREG(info.st_mode) && executable && info.st_uid == 0 && !othersMayWrite;
}

bool codesignTrusted(const std::string& path) {
  const QString verifier = QStandardPaths::findExecutable(QStringLiteral("codesign"));
  if (verifier.isEmpty()) return systemInstalledProgram(path);
  ProcessRequest request;
  request.program = verifier.toStdString();
  request.arguments = {"--verify", "--strict", path};
  // A verifier that cannot be started vouches for nothing.
  return runProcessSync(request).succeeded();
}

}  // namespace vantle
