#pragma once

#include <optional>
#include <string>

#include "host/media.h"

namespace vantle {

// The facts of a movie written by ffmpeg's mp4 muxer, read from its box headers in this process,
// as ffprobe (mediaProbeArguments, parseMediaProbe) would give them, to the last bit of each
// number. nullopt for any file whose header it does not fully understand or that is cut short:
// the caller asks ffprobe then. The media data itself is never read, only its length checked.
std::optional<MediaFacts> readMovieHeader(const std::string& path);

}  // namespace vantle
