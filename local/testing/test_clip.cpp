/*
 * Puts fixed ffmpeg options before the caller's arguments and the output path after them, then
 * waits for the run's result.
 */
#include "local/testing/test_clip.h"

#include <utility>

namespace vantle::testing {

ProcessResult makeClip(const std::filesystem::path& path, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-nostdin", "-v", "error", "-y"});
  arguments.push_back(path.string());
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = std::move(arguments);
  return runProcessSync(request);
}

}  // namespace vantle::testing
