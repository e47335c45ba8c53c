#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantle {

// The per-user folder for every temporary file and folder of the application.
// Linux's /tmp is shared by all users, so fixed names there ("vantle-media", ...) would let another
// user plant files or links for us to read or overwrite. This folder is "$XDG_RUNTIME_DIR/vantle"
// when that variable holds an absolute path, else "/tmp/vantle-<uid>"; it is created with mode 700
// (an existing one is set back to 700) and refused when it is a symbolic link, not a folder, or not
// owned by the user.
class PrivateTempError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the folder when needed and returns it; throws PrivateTempError when it cannot be trusted.
std::filesystem::path privateTempFolder();

// A new, uniquely named folder inside privateTempFolder() (mkdtemp, mode 700), named prefix + six
// random characters. A prefix with a "/" is refused (PrivateTempError).
std::filesystem::path makePrivateTempDir(const std::string& prefix);

// A folder from makePrivateTempDir that is removed with all it holds when the guard goes, on every
// path out of the step that made it.
class PrivateTempDir {
 public:
  explicit PrivateTempDir(const std::string& prefix) : _path(makePrivateTempDir(prefix)) {}
  ~PrivateTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

}  // namespace vantle
