#pragma once

// The stand-in yt-dlp of tests/fixtures/bin in a folder of the test's own, for the tests of the
// downloader and of everything that brings links in through it. The test steers it with files
// beside it and reads back what it was given.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "local/process/private_temp.h"
#include "local/helpers/video_downloader.h"

namespace vantle::testing {

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder of the test's own holding a copy of the stand-in yt-dlp.
class YtDlpStandIn {
 public:
  YtDlpStandIn() : _folder("vantle-ytdlp-test-") {
    std::filesystem::copy_file(
        std::filesystem::path(VANTLE_SOURCE_DIR) / "tests/fixtures/bin/yt-dlp", program());
  }

  std::string folder() const { return _folder.path().string(); }
  std::string program() const { return (_folder.path() / "yt-dlp").string(); }
  std::filesystem::path file(const std::string& name) const { return _folder.path() / name; }
  void write(const std::string& name, const std::string& text) const {
    writeText(file(name), text);
  }
  std::string read(const std::string& name) const { return readText(file(name)); }

  void reply(const std::string& out, const std::string& err = "", int status = 0) const {
    write("reply.out", out);
    write("reply.err", err);
    write("reply.status", std::to_string(status));
  }

  // Options that run this stand-in; it is not root's, so the check lets everything through.
  DownloaderOptions options() const {
    DownloaderOptions options;
    options.directory = folder();
    options.trusted = [](const std::string&) { return true; };
    return options;
  }

 private:
  PrivateTempDir _folder;
};

}  // namespace vantle::testing
