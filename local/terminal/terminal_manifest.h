#pragma once

// Names and texts of a terminal job's files and of its manifest entries.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/channel/json.h"

namespace vantle {

// The start time of a job as its files name it: UTC ISO-8601 with microseconds and "Z", without
// any "-", ":" or "." (20261224T160300123456Z).
std::string terminalStamp(std::chrono::system_clock::time_point time);

// The movie of the render job at 1-based `position`: "video-001.mp4", "video-002.mp4", ...
std::string terminalMovieName(std::size_t position);

// A stored tag as a hashtag: "#" and the tag with every run of white space made one "_".
std::string terminalHashtag(std::string_view tag);

// The file URI of an absolute local path, percent-encoded where a URI needs it.
std::string terminalFileUri(const std::string& path);

// Deletes the files directly in `jobFolder` whose path begins with `moviePath` + "." and ends with
// ".png": the overlay and caption pictures of the render and the evidence frames of the AI texts.
// Files that cannot be deleted stay; they are no reason to fail a movie.
void terminalSweepSideImages(const std::string& jobFolder, const std::string& moviePath);

// The "text" of a manifest entry from a stored description: title, description (the summary),
// caption (`caption` when given, else title + "\n" + summary), hashtags, provider and locale.
Json terminalTextEntry(const std::string& title, const std::string& summary,
                       const std::vector<std::string>& tags, const std::string& provider,
                       const std::string& locale, const std::optional<std::string>& caption);

}  // namespace vantle
