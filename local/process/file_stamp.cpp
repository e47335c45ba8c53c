/*
 * Reads size and modification time in two separate calls and gives no stamp when either fails, as
 * for a missing file.
 */
#include "local/process/file_stamp.h"

#include <system_error>

namespace vantle {

std::optional<FileStamp> fileStamp(const std::string& path) {
  std::error_code error;
  FileStamp stamp;
  stamp.size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  stamp.modified = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return stamp;
}

}  // namespace vantle
