/*
 * Reads finished movies from the ledger and asks the host to save them. movieOutputs builds one
 * query whose condition depends on whether job ids or a batch were given, and fills in a default
 * title where no description matches. saveProcessedMovies turns such a list into a single host
 * call, with file names from suggestedMovieName.
 */
#include "local/store/movie_outputs.h"

#include <SQLiteCpp/Statement.h>

#include <cstddef>

#include "local/text/utf8.h"

namespace vantle {

namespace {

constexpr const char* kDefaultTitle = "Vantle movie";
constexpr std::size_t kIdGroupLength = 8;

// A clip's description belongs to that clip's job; the batch's description without a clip
// belongs to the merge job, which has no clip either.
constexpr const char* kSelect =
    "SELECT j.id, j.output_path, d.title FROM jobs j "
    "LEFT JOIN descriptions d ON d.batch_id = j.batch_id "
    "AND (d.asset_id = j.asset_id OR (d.asset_id IS NULL AND j.asset_id IS NULL)) "
    "WHERE j.state = 'ready' AND j.output_path IS NOT NULL AND ";

// One mark per value to bind, so a count of 3 gives "?,?,?". The ids themselves never enter the
// SQL text.
std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

Json savedMovie(const MovieOutput& movie) {
  // The host gets the stored path and a suggested name; the title is not sent.
  return Json{{"path", movie.path}, {"name", suggestedMovieName(movie.jobId)}};
}

Json savedMovies(const std::vector<MovieOutput>& movies) {
  Json list = Json::array();
  for (const auto& movie : movies) list.push_back(savedMovie(movie));
  return Json{{"movies", std::move(list)}};
}

}  // namespace

std::vector<MovieOutput> movieOutputs(Ledger& ledger, const std::optional<std::string>& batchId,
                                      const std::optional<std::vector<std::string>>& jobIds) {
  // Returns before the query is built, since there would be no ids to put between the brackets.
  if (jobIds && jobIds->empty()) return {};
  const std::string condition =
      jobIds ? "j.id IN (" + placeholders(jobIds->size()) + ")" : "j.batch_id = ?";
  SQLite::Statement row(ledger.database(),
                        std::string(kSelect) + condition + " ORDER BY j.updated_at DESC");
  if (jobIds) {
    for (std::size_t i = 0; i < jobIds->size(); ++i) {
      // SQLite numbers its parameters from 1, the vector from 0.
      row.bind(static_cast<int>(i + 1), (*jobIds)[i]);
    }
  } else if (batchId) {
    row.bind(1, *batchId);
  } else {
    row.bind(1);  // null: equal to no batch
  }
  std::vector<MovieOutput> out;
  while (row.executeStep()) {
    // The left join keeps a job without a matching description and leaves this column null.
    const auto title = row.getColumn(2);
    out.push_back({row.getColumn(0).getString(), row.getColumn(1).getString(),
                   title.isNull() ? kDefaultTitle : title.getString()});
  }
  return out;
}

std::string suggestedMovieName(const std::string& jobId) {
  return "Vantle-" + truncateCodePoints(jobId, kIdGroupLength) + ".mp4";
}

QCoro::Task<std::optional<std::string>> saveProcessedMovies(HostChannel& channel,
                                                            std::vector<MovieOutput> movies) {
  if (movies.empty()) co_return std::nullopt;
  std::string method = movies.size() == 1 ? "saveMovie" : "saveMovies";
  Json arguments = movies.size() == 1 ? savedMovie(movies.front()) : savedMovies(movies);
  const Json reply = co_await channel.invoke(std::move(method), std::move(arguments));
  // A reply that is not a string, such as null after a cancelled dialog, counts as no location.
  if (reply.is_string()) co_return reply.get<std::string>();
  co_return std::nullopt;
}

}  // namespace vantle
