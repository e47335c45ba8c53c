#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vantle {

// The per-user folder for every temporary file and folder of the application.
// Linux's /tmp is shared by all users, so fixed names there ("vantle-media", ...) would let another
// user plant files or links for us to read or overwrite. This folder is "$XDG_RUNTIME_DIR/vantle"
// when that variable is set, else "/tmp/vantle-<uid>"; it is created with mode 700 and refused
// when it is a symbolic link, not a folder, or not owned by the user.
class PrivateTempError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the folder when needed and returns it; throws PrivateTempError when it cannot be trusted.
std::filesystem::path privateTempFolder();

// A new, uniquely named folder inside privateTempFolder() (mkdtemp, mode 700), named prefix + random.
std::filesystem::path makePrivateTempDir(const std::string& prefix);

}  // namespace vantle
