#pragma once

// Whole files that readers (ffmpeg, another process, a later run) must never see half written.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vantle {

// Whether the file must outlive a crash of the machine. A scratch file (a picture a render reads
// and the job deletes afterwards) is still never seen half written, but is not waited for on the
// disk: a busy disk can take half a second to sync a few kilobytes.
enum class FileKeeping { durable, scratch };

// Writes `bytes` to `path` + ".writing" (created with exactly `mode`, never through a link, an
// older file there truncated), syncs it unless it is scratch, and renames it over `path`. The
// ".writing" file is removed on every failure. Failures are std::filesystem::filesystem_error
// naming the path.
void writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644,
                         FileKeeping keeping = FileKeeping::durable);

}  // namespace vantle
