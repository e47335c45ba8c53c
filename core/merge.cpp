/*
 * Builds the text of an ffmpeg filter graph that trims clips, brings them to one size, joins them
 * with crossfades and lays a mark over the result. Each clip gets a segment labelled v0, v1 and so
 * on; each join then takes the output of the join before it and the next clip. A separate check
 * tells whether trimmed clips are too short for their transitions; the graph builder does not call
 * it.
 */
#include "core/merge.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace core::merge {
namespace {

// The name goes into the graph as it stands, so matching a whole entry here also keeps characters
// with a meaning in filter syntax out of it.
constexpr std::string_view kTransitions[] = {"fade",     "wipeleft",  "wiperight",  "wipeup",
                                             "wipedown", "slideleft", "slideright", "circlecrop",
                                             "radial",   "smoothleft"};

// Seconds with three decimals, rounded the way the C library's "%.3f" rounds (exact value, ties to
// even), so the graph's digits never depend on a hand-written rounding rule.
std::string seconds(double value) {
  // The first call only measures. 1.5 gives "1.500", size 5; the buffer has a sixth byte for the
  // NUL, which is cut off again.
  const int size = std::snprintf(nullptr, 0, "%.3f", value);
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.3f", value);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::string clip_segment(std::size_t i, double duration, std::int64_t width, std::int64_t height,
                         double trim_start, double trim_end) {
  const auto w = std::to_string(width);
  const auto h = std::to_string(height);
  const auto n = std::to_string(i);
  // The end is a time in the source clip: 10 seconds with trims of 1 and 2 give
  // start=1.000:end=8.000. Timestamps then restart at zero, since the crossfade offsets count from
  // there. The same rate, size and pixel format are needed because xfade refuses inputs that
  // differ.
  return "[" + n + ":v]trim=start=" + seconds(trim_start) + ":end=" + seconds(duration - trim_end) +
         ",setpts=PTS-STARTPTS,fps=30,scale=" + w + ":" + h +
         ":force_original_aspect_ratio=decrease,pad=" + w + ":" + h +
         ":(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,format=yuv420p[v" + n + "]";
}

}  // namespace

bool blocks_merge(const std::vector<double>& durations, double trim_start, double trim_end,
                  double transition_duration) {
  const std::size_t n = durations.size();
  for (std::size_t k = 0; k < n; ++k) {
    const double kept = (durations[k] - trim_start) - trim_end;
    // A clip in the middle takes part in two transitions, the first and last in one, a single clip
    // in none. With transitions of 1 second, a middle clip that keeps 1.5 blocks, and one that
    // keeps exactly 2 does not.
    const double hosted = n == 1 ? 0 : (k == 0 || k + 1 == n) ? 1 : 2;
    // NaN compares false, so a value that is not a number never blocks.
    if (kept < transition_duration * hosted) return true;
  }
  return false;
}

std::optional<std::string> merge_graph(const std::vector<double>& durations,
                                       const std::string& transition, std::int64_t width,
                                       std::int64_t height, std::int64_t mark_input,
                                       double trim_start, double trim_end,
                                       double transition_duration) {
  if (std::find(std::begin(kTransitions), std::end(kTransitions), transition) ==
          std::end(kTransitions) ||
      durations.size() < 2) {
    return std::nullopt;
  }
  std::vector<std::string> segments;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    segments.push_back(clip_segment(i, durations[i], width, height, trim_start, trim_end));
  }
  std::string current = "v0";
  // The length of the joined video so far; the check above guarantees a first clip.
  double accumulated = (durations[0] - trim_end) - trim_start;
  for (std::size_t j = 1; j < durations.size(); ++j) {
    // The transition must end where the joined video ends. Untrimmed clips of 5, 4 and 3 seconds
    // with 1-second transitions give offsets 4 and 7 and a total of 10, as each overlap is counted
    // once.
    const double offset = accumulated - transition_duration;
    const auto label = "vx" + std::to_string(j);
    segments.push_back("[" + current + "][v" + std::to_string(j) + "]xfade=transition=" +
                       transition + ":duration=" + seconds(transition_duration) +
                       ":offset=" + seconds(offset) + "[" + label + "]");
    current = label;
    accumulated = accumulated + ((durations[j] - trim_end) - trim_start) - transition_duration;
  }
  segments.push_back("[" + std::to_string(mark_input) + ":v]format=rgba[mark]");
  segments.push_back("[" + current + "][mark]overlay=0:0:format=auto[out]");
  std::string graph;
  for (const auto& segment : segments) {
    if (!graph.empty()) graph += ';';
    graph += segment;
  }
  return graph;
}

}  // namespace core::merge
