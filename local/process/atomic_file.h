#pragma once

// Whole files that readers (ffmpeg, another process, a later run) must never see half written.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vantle {

// Writes `bytes` to `path` + ".writing" (created with exactly `mode`, never through a link, an
// older file there truncated), syncs it and renames it over `path`. The ".writing" file is removed
// on every failure. Failures are std::filesystem::filesystem_error naming the path.
void writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace vantle
