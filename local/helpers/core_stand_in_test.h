#pragma once

// A stand-in core tool in a folder of the test's own, for the tests of the tool's client and of
// everything that asks the tool through it. While it lives, "VT_CORE" names it: a script that
// records its runs, its arguments and the document it was given, then prints a prepared answer
// and exits with a prepared status.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "local/process/private_temp.h"

namespace vantle::testing {

class CoreToolStandIn {
 public:
  // The folder's name must not start as the client's document files do ("vantle-core-"), so
  // leftoverCoreDocuments never counts it.
  CoreToolStandIn() : _folder("vantle-stand-in-core-") {
    if (const char* previous = std::getenv("VT_CORE")) _previous = previous;
    write("vantle-core", R"(#!/bin/sh
here=$(dirname "$0")
echo run >> "$here/runs"
: > "$here/args"
for a in "$@"; do printf '%s\n' "$a" >> "$here/args"; done
if [ "$1" = validate ]; then
  cat "$3" > "$here/document"
  printf '%s' "$3" > "$here/document-path"
fi
cat "$here/answer"
exit $(cat "$here/status")
)");
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
    answer("", 0);
    setenv("VT_CORE", program().c_str(), 1);
  }
  ~CoreToolStandIn() {
    if (_previous) {
      setenv("VT_CORE", _previous->c_str(), 1);
    } else {
      unsetenv("VT_CORE");
    }
  }
  CoreToolStandIn(const CoreToolStandIn&) = delete;
  CoreToolStandIn& operator=(const CoreToolStandIn&) = delete;

  const std::filesystem::path& folder() const { return _folder.path(); }
  std::filesystem::path program() const { return folder() / "vantle-core"; }

  // What the next runs print and the status they exit with.
  void answer(const std::string& output, int status = 0) const {
    write("answer", output);
    write("status", std::to_string(status));
  }
  int runs() const {
    const std::string log = read("runs");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  // The arguments of the last run.
  std::vector<std::string> arguments() const {
    std::vector<std::string> lines;
    std::istringstream in(read("args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The document the last "validate" was given, and the path it came under.
  std::string documentSeen() const { return read("document"); }
  std::filesystem::path documentPath() const { return read("document-path"); }

 private:
  std::string read(const std::string& name) const {
    std::ifstream in(folder() / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(folder() / name, std::ios::binary) << content;
  }

  PrivateTempDir _folder;
  std::optional<std::string> _previous;
};

// Every document file the client has left in the private temporary folder.
inline std::vector<std::filesystem::path> leftoverCoreDocuments() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(privateTempFolder())) {
    if (entry.path().filename().string().starts_with("vantle-core-")) found.push_back(entry.path());
  }
  return found;
}

}  // namespace vantle::testing
