#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "local/process/child_process.h"

namespace vantle::testing {

// Makes the clip `path` with the real ffmpeg from `arguments` (its inputs and encoder settings),
// quietly, over any file already there and never reading standard input. ffmpeg's own words on a
// failure are in the result's standard error.
ProcessResult makeClip(const std::filesystem::path& path, std::vector<std::string> arguments);

}  // namespace vantle::testing
