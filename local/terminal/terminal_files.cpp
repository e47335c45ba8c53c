#include "local/terminal/terminal_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "local/process/child_process.h"
#include "local/terminal/terminal_failure.h"

namespace vantle {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Owns the temporary file until it has been renamed into place; removes it on any other way out.
class WritingFile {
 public:
  explicit WritingFile(std::string path) : _path(std::move(path)) {
    // No following of links: a link left at the temporary name must not redirect the write.
    _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (_fd < 0) fail("cannot create file", _path);
    // A file left over from an earlier run keeps its old mode through O_TRUNC.
    if (::fchmod(_fd, 0600) != 0) fail("cannot set file mode", _path);
  }
  ~WritingFile() {
    if (_fd >= 0) ::close(_fd);
    if (!_renamed) ::unlink(_path.c_str());
  }
  WritingFile(const WritingFile&) = delete;
  WritingFile& operator=(const WritingFile&) = delete;

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(_fd, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) fail("cannot write file", _path);
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(_fd) != 0) fail("cannot flush file", _path);
    const int fd = _fd;
    _fd = -1;
    if (::close(fd) != 0) fail("cannot close file", _path);
  }

  void renameTo(const std::string& target) {
    if (std::rename(_path.c_str(), target.c_str()) != 0) fail("cannot rename file", target);
    _renamed = true;
  }

 private:
  std::string _path;
  int _fd = -1;
  bool _renamed = false;
};

}  // namespace

void terminalWriteJson(const std::string& file, const Json& value) {
  WritingFile writing(file + ".writing");
  writing.write(value.dump(2) + "\n");
  writing.renameTo(file);
}

void terminalPrivate(const std::string& folder) {
  ProcessRequest request;
  request.program = "/bin/chmod";
  request.arguments = {"700", fs::absolute(folder).string()};
  request.timeLimit = std::chrono::seconds(10);
  request.outputCap = 4096;
  request.errorCap = 4096;
  if (!runProcessSync(request).succeeded()) throw TerminalFailure("output_permissions");
}

}  // namespace vantle
