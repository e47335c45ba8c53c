#pragma once

#include <QCoro/QCoroTask>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/host_launch.h"
#include "host/host_methods.h"
#include "local/channel/json.h"

namespace vantle {

// The outside programs and the folder the media methods work with. The host's own table uses the
// programs and the caption fonts ("fonts") beside the executable; tests build their own, with the
// programs on the search path.
struct MediaTools {
  std::string ffmpeg = "ffmpeg";
  std::string ffprobe = "ffprobe";
  std::filesystem::path fontsFolder;
};

// The tools of this process: <executable folder>/ffmpeg, /ffprobe and /fonts. A program missing
// there is not looked for elsewhere: its runs fail as those of an absent program.
MediaTools hostMediaTools();

// What ffprobe tells about one media file. Width and height are as the file will be decoded,
// rotation already applied (ffmpeg rotates on decode), so they are the picture's real shape.
struct MediaFacts {
  double durationSec = 0.0;
  bool hasVideo = false;
  bool hasAudio = false;
  int width = 0;
  int height = 0;
  std::string videoCodec;         // ffprobe's name of the first video stream's codec, e.g. "h264"
  double videoDurationSec = 0.0;  // that stream's own length; 0 when the file does not say
};

// Reads ffprobe's JSON answer (from mediaProbeArguments); nullopt when it is not one.
std::optional<MediaFacts> parseMediaProbe(const std::string& ffprobeJson);

// ffprobe's arguments for the facts of `path`.
std::vector<std::string> mediaProbeArguments(const std::string& path);

// ffprobe on `path`; nullopt when the program fails or its answer is unusable. What it learns
// is kept for the life of the process and answered again without ffprobe while the file keeps
// its path, size and modification time (and the same ffprobe program asks).
QCoro::Task<std::optional<MediaFacts>> probeMedia(MediaTools tools, std::string path);

// The kept facts of `path`, if the file is still the one they were learnt from.
std::optional<MediaFacts> knownMediaFacts(const MediaTools& tools, const std::string& path);

// Keeps `facts` for `path` as it is now, for a file whose facts are known without probing it
// again (a movie just checked under another name and moved into place).
void rememberMediaFacts(const MediaTools& tools, const std::string& path, const MediaFacts& facts);

// "durationMs": {"path"} -> integer milliseconds above 0, else HostError "unsupported_media".
QCoro::Task<Json> durationMs(MediaTools tools, Json arguments);

// "sampleFrame": {"path"} -> the path of a PNG holding one frame of the video, written into
// `cacheFolder`; HostError "unsupported_media" when no frame can be taken.
QCoro::Task<Json> sampleFrame(MediaTools tools, std::filesystem::path cacheFolder, Json arguments);

// "terminalEvidence": {"path": movie} -> a list of "data:image/png;base64,..." addresses of a few
// frames spread over the movie, also left beside it as movie path + ".evidence-N.png" (N from 1).
// Any failure gives the frames made so far, usually an empty list; it never throws.
QCoro::Task<Json> terminalEvidence(MediaTools tools, Json arguments);

// The part of ffmpeg's error output worth showing in a failure: its last non-empty lines.
std::string lastErrorLines(const std::string& standardError, std::size_t lines = 6);

// Registers "durationMs", "sampleFrame", "terminalEvidence", "renderVideo" and "renderProgress".
void addMediaMethods(HostMethods& methods, const HostLaunch& launch);

}  // namespace vantle
