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

// A new, uniquely named folder inside privateTempFolder() (mkdtemp, mode 700), named
// prefix + "pid" + process id + "-" + process start time + "-" + six random characters, so that a
// later run can tell whether the run that made it is still alive (the start time, in clock ticks
// since boot as /proc gives it, tells a reused process id apart; 0 when it could not be read).
// A prefix with a "/" is refused (PrivateTempError).
std::filesystem::path makePrivateTempDir(const std::string& prefix);

// A run that is killed leaves its folders behind. This removes, from `folder`, every folder named
// as makePrivateTempDir names them whose run has ended: its process is gone, or its process id now
// belongs to a process that started at another time. Anything else (other names, files, links,
// entries of another user, folders of live runs) is left alone. Never throws: what cannot be
// removed stays for the next run.
void removeFoldersOfEndedRuns(const std::filesystem::path& folder);

// removeFoldersOfEndedRuns on the private folder, once per process (later calls do nothing).
// privateTempFolder() runs it on its first use; programs also call it as they start, so that a
// run that never needs the folder still clears what a killed run left.
void sweepPrivateTempOnce();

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
