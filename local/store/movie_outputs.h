#pragma once

// The finished movies of a batch, and handing them to the app host to be saved where the user
// chooses. The movies stay in the application's storage; the host owns the save dialog.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/store/ledger.h"

namespace vantle {

// One finished movie.
struct MovieOutput {
  std::string jobId;
  std::string path;   // the rendered movie file
  std::string title;  // of the movie's description, "Vantle movie" without one

  bool operator==(const MovieOutput&) const = default;
};

// The ready jobs that have a movie file, newest first: those of `batchId` (none matches nothing),
// or, when `jobIds` is given, those among it (an empty list reads nothing).
std::vector<MovieOutput> movieOutputs(
    Ledger& ledger, const std::optional<std::string>& batchId,
    const std::optional<std::vector<std::string>>& jobIds = std::nullopt);

// The file name the save dialog suggests: "Vantle-" and the first group of the job id.
std::string suggestedMovieName(const std::string& jobId);

// Asks the host to save the movies: "saveMovie" for one, "saveMovies" for several, in list order.
// Gives the saved location the host names, or none when there was nothing to save or the user
// cancelled. Host errors (HostError, MissingMethod) reach the caller. The channel must outlive the
// task.
QCoro::Task<std::optional<std::string>> saveProcessedMovies(HostChannel& channel,
                                                            std::vector<MovieOutput> movies);

}  // namespace vantle
