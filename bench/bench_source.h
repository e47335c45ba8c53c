#pragma once

// The source clip of the render benchmarks: a moving test picture with a tone, encoded as a
// camera would (H.264 at high quality, AAC).

#include <cstdio>
#include <filesystem>
#include <string>

#include "local/process/child_process.h"

namespace vantle::bench {

// A `seconds`-long `width` x `height` clip at 30 frames a second; false (with ffmpeg's words on
// standard error) when it could not be made.
inline bool makeSource(const std::filesystem::path& path, int width, int height, double seconds) {
  const std::string length = std::to_string(seconds);
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = {
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=30:d=" + length,
      "-f",
      "lavfi",
      "-i",
      "sine=f=440:d=" + length,
      "-c:v",
      "libx264",
      "-preset",
      "veryfast",
      "-crf",
      "18",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-b:a",
      "128k",
      "-shortest",
      path.string()};
  const ProcessResult result = runProcessSync(request);
  if (!result.succeeded()) std::fprintf(stderr, "source: %s\n", result.standardError.c_str());
  return result.succeeded();
}

}  // namespace vantle::bench
