/*
 * Checks which jobs are listed as movies, under what titles and in what order, and what the host
 * is asked when they are saved. The listing tests share the rows made by fill and run on both a
 * file and a memory store. The saving tests need no store: they prepare answers in a FakeHost,
 * drive the task with runToEnd and then inspect the recorded calls.
 */
#include "local/store/movie_outputs.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/store/intake_test_support.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

using testing::FakeHost;
using testing::IntakeStoreTest;
using testing::StoreKind;

using Text = std::optional<std::string>;

class MovieOutputsTest : public IntakeStoreTest {
 protected:
  // Runs one statement with its values bound in order, an empty optional as SQL null. The helpers
  // below rely on this to make rows without a clip or an output path.
  void exec(const std::string& sql, const std::vector<Text>& values) {
    SQLite::Statement statement(db(), sql);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      if (values[i]) {
        statement.bind(index, *values[i]);
      } else {
        statement.bind(index);
      }
    }
    statement.exec();
  }

  void batch(const std::string& id) {
    exec("INSERT INTO batches (id, status, created_at) VALUES (?, 'ready', '2024')", {id});
  }
  // The position is passed as text, because exec takes one kind of value.
  void clip(const std::string& id, const std::string& batchId, int position) {
    exec(
        "INSERT INTO assets (id, batch_id, position, source, status, created_at) "
        "VALUES (?, ?, ?, 'upload', 'ready', '2024')",
        {id, batchId, std::to_string(position)});
  }
  // Without `clipId` the row is a merge job; without `output` it is a job that has no movie file.
  // `updatedAt` decides its place in the listing.
  void job(const std::string& id, const std::string& batchId, const Text& clipId,
           const std::string& state, const Text& output, const std::string& updatedAt) {
    exec(
        "INSERT INTO jobs (id, batch_id, asset_id, state, created_at, updated_at, output_path) "
        "VALUES (?, ?, ?, ?, '2024', ?, ?)",
        {id, batchId, clipId, state, updatedAt, output});
  }
  // Without `clipId` the description belongs to the whole batch, so its title goes to the merge
  // job.
  void description(const std::string& id, const std::string& batchId, const Text& clipId,
                   const std::string& title) {
    exec(
        "INSERT INTO descriptions (id, batch_id, asset_id, locale, title, summary, tags, "
        "provider, word_count, created_at) VALUES (?, ?, ?, 'en', ?, 's', '[]', 'factual', 1, "
        "'2024')",
        {id, batchId, clipId, title});
  }

  // Batch b1: two clip jobs and the merge job ready, plus jobs that are not finished movies;
  // batch b2 holds one more ready movie and its own merged movie's description.
  void fill() {
    batch("b1");
    batch("b2");
    clip("c1", "b1", 0);
    clip("c2", "b1", 1);
    clip("c3", "b1", 2);
    clip("c9", "b2", 0);
    // The three finished jobs of b1 are updated at seconds 2, 3 and 1, so newest first gives
    // clip2, clip1, merge. That differs from the order of insertion, which therefore cannot pass
    // by chance.
    job("j-clip1", "b1", "c1", "ready", "/m/clip1.mp4", "2024-01-01T00:00:02.000000Z");
    job("j-clip2", "b1", "c2", "ready", "/m/clip2.mp4", "2024-01-01T00:00:03.000000Z");
    job("j-merge", "b1", std::nullopt, "ready", "/m/merge.mp4", "2024-01-01T00:00:01.000000Z");
    // The next three jobs carry the latest times in b1, seconds 9, 8 and 7. If the path or state
    // condition let one through, it would head the list.
    job("j-nopath", "b1", "c3", "ready", std::nullopt, "2024-01-01T00:00:09.000000Z");
    job("j-failed", "b1", "c3", "failed", "/m/failed.mp4", "2024-01-01T00:00:08.000000Z");
    job("j-render", "b1", "c3", "rendering", "/m/render.mp4", "2024-01-01T00:00:07.000000Z");
    job("j-other", "b2", "c9", "ready", "/m/other.mp4", "2024-01-01T00:00:05.000000Z");
    // Clip c2 gets no description, so its movie must fall back to the default title.
    description("d1", "b1", "c1", "Clip one");
    description("dm", "b1", std::nullopt, "Merged");
    // The one job of b2 has a clip, so this batch description must not lend it a title.
    description("d9", "b2", std::nullopt, "Other merged");
  }

  FakeHost host;
};

// Also shows that the batch description reaches the merge job without replacing the missing title
// of clip2.
TEST_P(MovieOutputsTest, ListsTheBatchsReadyMoviesNewestFirstWithTheirOwnTitles) {
  fill();
  const std::vector<MovieOutput> expected = {
      {"j-clip2", "/m/clip2.mp4", "Vantle movie"},
      {"j-clip1", "/m/clip1.mp4", "Clip one"},
      {"j-merge", "/m/merge.mp4", "Merged"},
  };
  EXPECT_EQ(movieOutputs(ledger(), "b1"), expected);
  EXPECT_EQ(movieOutputs(ledger(), "b2"),
            (std::vector<MovieOutput>{{"j-other", "/m/other.mp4", "Vantle movie"}}));
}

TEST_P(MovieOutputsTest, WithoutABatchOrWithAnEmptyListNothingIsListed) {
  fill();
  // A missing batch is bound as null, and in SQL nothing equals null, so no row matches.
  EXPECT_TRUE(movieOutputs(ledger(), std::nullopt).empty());
  EXPECT_TRUE(movieOutputs(ledger(), "b9").empty());
  // The empty list decides even though b1 has movies.
  EXPECT_TRUE(movieOutputs(ledger(), "b1", std::vector<std::string>{}).empty());
}

TEST_P(MovieOutputsTest, GivenJobIdsListsThoseReadyMoviesOfAnyBatchNewestFirst) {
  fill();
  // Mixes both batches with a job without a path, a failed one and an unknown id. Just the three
  // finished movies may come back, by time and not in the order of this list.
  const std::vector<std::string> ids = {"j-merge",  "j-other", "j-nopath",
                                        "j-failed", "j-clip1", "j-unknown"};
  const std::vector<MovieOutput> expected = {
      {"j-other", "/m/other.mp4", "Vantle movie"},
      {"j-clip1", "/m/clip1.mp4", "Clip one"},
      {"j-merge", "/m/merge.mp4", "Merged"},
  };
  // The same result with b1 and with no batch shows that the batch is ignored once ids are given;
  // j-other belongs to b2.
  EXPECT_EQ(movieOutputs(ledger(), "b1", ids), expected);
  EXPECT_EQ(movieOutputs(ledger(), std::nullopt, ids), expected);
}

// Repeats every MovieOutputsTest case for each kind of store.
INSTANTIATE_TEST_SUITE_P(Stores, MovieOutputsTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

TEST(SuggestedMovieName, IsTheFirstGroupOfTheJobId) {
  EXPECT_EQ(suggestedMovieName("3f2a9c10-7b1e-4c55-9a0d-2e6f1b8c4d21"), "Vantle-3f2a9c10.mp4");
  // An id shorter than eight characters is used whole.
  EXPECT_EQ(suggestedMovieName("abc"), "Vantle-abc.mp4");
}

const MovieOutput kFirst{"3f2a9c10-7b1e-4c55-9a0d-2e6f1b8c4d21", "/m/one.mp4", "One"};
const MovieOutput kSecond{"0badf00d-0000-4000-8000-000000000000", "/m/two.mp4", "Two"};

TEST(SaveProcessedMovies, NothingToSaveAsksNoHost) {
  FakeHost host;
  // Both methods have an answer ready, so an unwanted call would succeed quietly and be caught by
  // the check of the recorded calls.
  host.answer("saveMovie", "/saved");
  host.answer("saveMovies", "/saved");
  EXPECT_EQ(runToEnd(saveProcessedMovies(host, {})), std::nullopt);
  EXPECT_TRUE(host.calls().empty());
}

TEST(SaveProcessedMovies, OneMovieGoesToSaveMovieAndItsReplyComesBack) {
  struct Case {
    const char* name;
    Json reply;
    Text expected;
  };
  const std::vector<Case> cases = {
      {"location", "/home/u/Vantle-3f2a9c10.mp4", "/home/u/Vantle-3f2a9c10.mp4"},
      {"cancelled", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new host for each case keeps the recorded calls of the previous one out of the comparison.
    FakeHost host;
    host.answer("saveMovie", c.reply);
    EXPECT_EQ(runToEnd(saveProcessedMovies(host, {kFirst})), c.expected) << c.name;
    // Comparing the whole list checks the arguments and also that there was exactly one call.
    EXPECT_EQ(host.callsOf("saveMovie"),
              (std::vector<Json>{{{"path", "/m/one.mp4"}, {"name", "Vantle-3f2a9c10.mp4"}}}))
        << c.name;
    EXPECT_TRUE(host.callsOf("saveMovies").empty()) << c.name;
  }
}

TEST(SaveProcessedMovies, SeveralMoviesGoToSaveMoviesInListOrder) {
  FakeHost host;
  host.answer("saveMovies", "/home/u/movies");
  // The movies are passed second before first, so a reordering on the way to the host would show.
  EXPECT_EQ(runToEnd(saveProcessedMovies(host, {kSecond, kFirst})), "/home/u/movies");
  const Json expected = {
      {"movies", Json::array({{{"path", "/m/two.mp4"}, {"name", "Vantle-0badf00d.mp4"}},
                              {{"path", "/m/one.mp4"}, {"name", "Vantle-3f2a9c10.mp4"}}})}};
  EXPECT_EQ(host.callsOf("saveMovies"), std::vector<Json>{expected});
  EXPECT_TRUE(host.callsOf("saveMovie").empty());
}

TEST(SaveProcessedMovies, HostFailuresReachTheCaller) {
  FakeHost host;
  host.fail("saveMovie", "copy_failed");
  try {
    runToEnd(saveProcessedMovies(host, {kFirst}));
    // Reached when nothing was thrown, which would otherwise let the test pass without checking
    // the error.
    FAIL() << "expected HostError";
  } catch (const HostError& error) {
    EXPECT_EQ(error.code(), "copy_failed");
    EXPECT_EQ(error.message(), std::nullopt);
  }
  // Two movies select "saveMovies", for which this host has neither an answer nor a failure, so
  // the call ends in MissingMethod.
  EXPECT_THROW(runToEnd(saveProcessedMovies(host, {kFirst, kSecond})), MissingMethod);
}

}  // namespace
}  // namespace vantle
