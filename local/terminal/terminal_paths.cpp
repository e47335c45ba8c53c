#include "local/terminal/terminal_paths.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <filesystem>

#include "local/terminal/terminal_failure.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

std::string withoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string normalised(const fs::path& path) {
  return withoutTrailingSeparator(fs::absolute(path).lexically_normal().string());
}

// A "file:" URI names a local file only without a host (or with "localhost"). The path is taken
// from its percent-encoded form so that file names that are not UTF-8 keep their bytes.
std::string fileUriPath(const std::string& uri) {
  const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != "file") throw TerminalFailure("invalid_path");
  if (!url.host().isEmpty() && url.host() != "localhost") throw TerminalFailure("invalid_path");
  const QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
  const std::string path = QByteArray::fromPercentEncoding(encoded).toStdString();
  // "%00" would smuggle a NUL past the check on the raw text.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    throw TerminalFailure("invalid_path");
  }
  return normalised(path);
}

}  // namespace

std::string terminalPath(const std::string& path, const std::string& base) {
  if (path.empty() || path.find('\0') != std::string::npos) throw TerminalFailure("invalid_path");
  if (path.starts_with("file:")) return fileUriPath(path);
  if (path.front() == '/') return normalised(path);
  return normalised(fs::path(base) / path);
}

}  // namespace vantle
