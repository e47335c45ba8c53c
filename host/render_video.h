#pragma once

#include <QCoro/QCoroTask>
#include <string>

#include "host/media.h"
#include "host/render_graph.h"
#include "local/channel/json.h"

namespace vantle {

// "renderVideo": composes and encodes the movie the render map describes with one ffmpeg run.
// The movie is written beside "dest" under a temporary name and renamed to "dest" only when
// ffmpeg ended well (exit 0, no failed write on its error output) and ffprobe finds the movie
// planned in the file: H.264 video, sound when a source has sound, and the planned length give or
// take half a second. So "dest" never holds a partial movie. Answers {"mode", "backend"}
// ("hardware"/"h264_vaapi" or "software"/"libx264"); every failure is HostError "render_failed"
// whose message is the end of ffmpeg's error output (or what else went wrong).
QCoro::Task<Json> renderVideo(MediaTools tools, Json renderMap);

// "renderProgress": how far the render of {"dest"} has come, as a fraction of its planned length
// from 0 to 1 that never goes back; null when no render of that movie runs in this process. It is
// read from ffmpeg's progress output when asked, so a render nobody asks about pays nothing.
Json renderProgress(const Json& arguments);

// The encoder of this process: VAAPI when a one-frame h264_vaapi encode on the render node
// works, else libx264. Probed on first use and kept for the life of the process.
QCoro::Task<VideoEncoder> chosenEncoder(MediaTools tools);

// The reply for an encoder.
Json encoderReply(VideoEncoder encoder);

// What ffmpeg's -progress output says: whether its last block was the final one, and how much
// of the movie was done (microseconds; -1 when it never said).
struct RenderProgress {
  bool ended = false;
  long long outTimeUs = -1;
};
RenderProgress parseProgress(const std::string& progressOutput);

// Draws a gradient border band picture; false when it cannot be written.
bool drawBorderBand(const BorderBand& band);

}  // namespace vantle
