#pragma once

// How far an export has come, as the window shows it while the movies render.

#include <cstddef>
#include <optional>
#include <string>

namespace vantle {

struct ExportProgress {
  std::string batchId;                  // the batch of the movie that renders
  std::optional<std::string> clipName;  // its clip's name; none for a merged movie
  std::size_t movie = 1;                // which movie renders, from 1
  std::size_t movies = 1;               // how many the export renders
  double fraction = 0.0;                // how far that movie is, from 0 to 1

  // The whole export from 0 to 1: the movies done and the running one's share.
  double overall() const {
    if (movies == 0) return 0.0;
    return (static_cast<double>(movie - 1) + fraction) / static_cast<double>(movies);
  }

  bool operator==(const ExportProgress&) const = default;
};

}  // namespace vantle
