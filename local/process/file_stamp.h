#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantle {

// What identifies the contents of a file without reading it: its size and modification time.
// Whatever was learnt of a file stays true while its stamp is unchanged.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path`, or none when it cannot be read.
std::optional<FileStamp> fileStamp(const std::string& path);

}  // namespace vantle
