// The merge rule (do the trims leave room for the transitions?) and the ffmpeg filter graph that
// joins the trimmed clips with their transitions and puts the overlay image on top.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core::merge {

// True when some clip, after both trims, is strictly shorter than the transitions it takes part
// in (one for the first and the last clip, two for those between; none for a lone clip).
bool blocks_merge(const std::vector<double>& durations, double trim_start, double trim_end,
                  double transition_duration);

// The filter graph, or nullopt ("invalid_spec") for an unknown transition or fewer than 2 clips.
std::optional<std::string> merge_graph(const std::vector<double>& durations,
                                       const std::string& transition, std::int64_t width,
                                       std::int64_t height, std::int64_t mark_input,
                                       double trim_start, double trim_end,
                                       double transition_duration);

}  // namespace core::merge
