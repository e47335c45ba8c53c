#include "local/helpers/core_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/text/real_text.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

bool isFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The document file handed to the tool. It is removed when this goes out of scope, so no path
// (answer, no answer, exception) leaves it behind.
class DocumentFile {
 public:
  // Creates the file exclusively (never an existing file or link) and writes the text into it;
  // ok() is false when that failed.
  explicit DocumentFile(const std::string& text) {
    try {
      _path = privateTempFolder() / fileName();
    } catch (const PrivateTempError&) {
      return;
    }
    const int fd =
        ::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      _path.clear();  // not ours: never remove a file another run made
      return;
    }
    _ok = writeAll(fd, text);
    _ok = ::close(fd) == 0 && _ok;
  }
  ~DocumentFile() {
    if (_path.empty()) return;
    std::error_code ignored;
    fs::remove(_path, ignored);
  }
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;

  bool ok() const { return _ok; }
  const fs::path& path() const { return _path; }

 private:
  static std::string fileName() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return "vantle-core-" + std::to_string(::getpid()) + "-" + std::to_string(micros) + ".txt";
  }
  static bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  fs::path _path;
  bool _ok = false;
};

// Standard output of a run that exited with status 0 and wrote well-formed UTF-8; none otherwise.
// A tool file that is there but cannot be started is no answer to fall back from: its start
// error (ProcessStartError) passes to the caller, so a broken installation shows instead of
// being papered over by the application's own rules.
std::optional<std::string> ask(std::vector<std::string> arguments) {
  const auto program = CoreHost::executable();
  if (!program) return std::nullopt;
  ProcessRequest request;
  request.program = *program;
  request.arguments = std::move(arguments);
  const ProcessResult result = runProcessSync(request);
  throwIfNotStarted(request, result);
  if (!result.succeeded() || !isValidUtf8(result.standardOutput)) return std::nullopt;
  return result.standardOutput;
}

std::optional<bool> yesOrNo(const std::optional<std::string>& output) {
  if (!output) return std::nullopt;
  const std::string answer = trimUnicodeWhiteSpace(*output);
  if (answer == "true") return true;
  if (answer == "false") return false;
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

std::vector<std::string> lines(const std::string& output) {
  std::string text;
  text.reserve(output.size());
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
    text += output[i];
  }
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<std::pair<std::string, std::string>> readValidateAnswer(const std::string& output) {
  const std::vector<std::string> parts = lines(output);
  if (parts.size() < 2) return std::nullopt;
  if (parts[0] == "OK") {
    std::string document;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (i > 1) document += '\n';
      document += parts[i];
    }
    // The tool's canonical text as it wrote it; validateSpec decides whether it is a document
    // ("invalid_spec" when it is not an object).
    return std::make_pair(std::string("OK"), trimUnicodeWhiteSpace(document));
  }
  // The second line is the tool's code, whatever it says.
  if (parts[0] == "ERR") return std::make_pair(trimUnicodeWhiteSpace(parts[1]), std::string());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CoreHost::executable() {
  // Only these two places: a folder the user happens to stand in must never choose the program.
  const char* configured = std::getenv("VT_CORE");
  if (configured != nullptr && *configured != '\0' && isFile(configured)) {
    std::error_code error;
    const fs::path absolute = fs::absolute(configured, error);
    if (!error) return absolute.string();
  }
  if (QCoreApplication::instance() == nullptr) return std::nullopt;
  const std::string beside = QCoreApplication::applicationDirPath().toStdString() + "/vantle-core";
  if (isFile(beside)) return beside;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> CoreHost::validate(const MarkKinds& marks,
                                                                      const std::string& text) {
  if (!executable()) return std::nullopt;
  std::vector<std::string> pairs;
  pairs.reserve(marks.size());
  for (const auto& [id, kind] : marks) pairs.push_back(id + "=" + kind);

  const DocumentFile document(text);
  if (!document.ok()) return std::nullopt;
  const auto output = ask({"validate", joined(pairs), document.path().string()});
  if (!output) return std::nullopt;
  return readValidateAnswer(*output);
}

std::optional<bool> CoreHost::order(const std::vector<std::string>& current,
                                    const std::vector<std::string>& requested) {
  return yesOrNo(ask({"order", joined(current), joined(requested)}));
}

std::optional<bool> CoreHost::blocks(const std::vector<double>& durations, double trimStart,
                                     double trimEnd, double transitionDuration) {
  std::vector<std::string> lengths;
  lengths.reserve(durations.size());
  for (double duration : durations) lengths.push_back(writeReal(duration));
  return yesOrNo(ask({"blocks", joined(lengths), writeReal(trimStart), writeReal(trimEnd),
                      writeReal(transitionDuration)}));
}

}  // namespace vantle
