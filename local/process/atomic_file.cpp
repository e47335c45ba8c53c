#include "local/process/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "local/process/file_descriptor.h"

namespace vantle {

namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(errno, std::generic_category()));
}

// Removes the temporary file on every way out but the rename.
struct Leftover {
  const std::string& path;
  bool renamed = false;
  ~Leftover() {
    if (!renamed) ::unlink(path.c_str());
  }
};

}  // namespace

void writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                         FileKeeping keeping) {
  const std::string writing = path + ".writing";
  // No following of links: a link left at the temporary name must not redirect the write.
  FileDescriptor file(
      ::open(writing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.open()) fail("cannot create file", writing);
  Leftover leftover{writing};
  // A file left over from an earlier run keeps its old mode through O_TRUNC, and a new one has
  // the umask's.
  if (::fchmod(file.get(), mode) != 0) fail("cannot set file mode", writing);
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("cannot write file", writing);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (keeping == FileKeeping::durable && ::fsync(file.get()) != 0) {
    fail("cannot flush file", writing);
  }
  if (::close(file.release()) != 0) fail("cannot close file", writing);
  if (std::rename(writing.c_str(), path.c_str()) != 0) fail("cannot rename file", path);
  leftover.renamed = true;
}

}  // namespace vantle
