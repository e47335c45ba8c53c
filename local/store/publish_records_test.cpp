/*
 * Checks the publishing queries and the paired status and log writes on both a file and a memory
 * store. The fixture prepares one batch with two clips and a description of the first; each test
 * adds its own targets, accounts or jobs through PublishRows. Results are read through
 * PublishRecords, and after a mark also directly from the tables, so a write is not judged by the
 * class alone.
 */
#include "local/store/publish_records.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "local/store/intake_test_support.h"
#include "local/store/publish_test_rows.h"

namespace vantle {
namespace {

using testing::PublishRows;
using testing::StoreKind;

class PublishRecordsTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // Members are initialized in the order of their declaration, which is why `_dir` stands before
  // `_ledger` and both before the two users of the ledger. Destruction runs the other way, so the
  // ledger goes before its temporary directory is removed.
  PublishRecordsTest()
      : _ledger(GetParam() == StoreKind::file
                    ? Ledger::file(_dir.filePath("store/vantle.sqlite").toStdString())
                    : Ledger::memory()),
        records(_ledger),
        rows(_ledger.database()) {
    rows.batch("b1");
    rows.clip("c1", "b1");
    rows.clip("c2", "b1");
    rows.description("d1", "b1", "c1", "Clip one");
  }

 private:
  QTemporaryDir _dir;
  Ledger _ledger;

 protected:
  PublishRecords records;
  PublishRows rows;
};

// The expected value when no account row counts, in the order of kPublishPlatforms. Tests change
// single entries by index.
PlatformAccounts allSignedOut() {
  return {{"youtube", false}, {"instagram", false}, {"threads", false}, {"x", false},
          {"tiktok", false},  {"rutube", false},    {"dzen", false}};
}

TEST_P(PublishRecordsTest, EmptyTablesListNoTargetAndEveryPlatformSignedOut) {
  EXPECT_TRUE(records.targets().empty());
  EXPECT_EQ(records.accounts(), allSignedOut());
}

TEST_P(PublishRecordsTest, OnlyASignedInOfOneCountsAndUnknownPlatformsAreLeftOut) {
  rows.account("instagram", 1);
  rows.account("x", 0);
  // Any value but 1 means signed out, even a non-zero one.
  rows.account("tiktok", 2);
  // Not in kPublishPlatforms, so this signed-in row must not add an entry.
  rows.account("vimeo", 1);
  rows.account("dzen", 1);
  PlatformAccounts expected = allSignedOut();
  // Index 1 is "instagram" and index 6 is "dzen".
  expected[1].second = true;
  expected[6].second = true;
  EXPECT_EQ(records.accounts(), expected);
}

TEST_P(PublishRecordsTest, TargetsListByScheduledTimeThenCreationTime) {
  // Rows go in exactly opposite to the expected order. The two ties share a scheduled time and are
  // separated by creation on the 2nd and the 3rd of January.
  rows.target("late", "d1", "x", "2026-03-02T00:00:00.000000Z", "2026-01-01T00:00:00.000000Z");
  rows.target("tie-second", "d1", "youtube", "2026-03-01T00:00:00.000000Z",
              "2026-01-03T00:00:00.000000Z", "failed", 3, "offline");
  rows.target("tie-first", "d1", "dzen", "2026-03-01T00:00:00.000000Z",
              "2026-01-02T00:00:00.000000Z", "published");
  const std::vector<PublishTarget> expected = {
      {"tie-first", "dzen", "local 2026-03-01T00:00:00.000000Z", "2026-03-01T00:00:00.000000Z",
       "published", std::nullopt},
      {"tie-second", "youtube", "local 2026-03-01T00:00:00.000000Z", "2026-03-01T00:00:00.000000Z",
       "failed", "offline"},
      {"late", "x", "local 2026-03-02T00:00:00.000000Z", "2026-03-02T00:00:00.000000Z", "scheduled",
       std::nullopt}};
  EXPECT_EQ(records.targets(), expected);
}

TEST_P(PublishRecordsTest, DueTargetsAreScheduledOnesNotLaterThanNowInListOrder) {
  const std::string now = "2026-03-01T12:00:00.000000Z";
  // One microsecond after `now`, the smallest step the stored form can show.
  rows.target("future", "d1", "x", "2026-03-01T12:00:00.000001Z", "2026-01-01");
  rows.target("exactly-now", "d1", "x", now, "2026-01-02");
  // Inserted after "exactly-now" and created later, yet listed first, because the scheduled time
  // is the leading sort key.
  rows.target("earlier", "d1", "x", "2026-02-01T00:00:00.000000Z", "2026-01-03");
  // This target and the next are overdue as well, so their status alone keeps them out.
  rows.target("waiting", "d1", "x", "2026-02-01T00:00:00.000000Z", "2026-01-04", "needs_human");
  rows.target("running", "d1", "x", "2026-02-01T00:00:00.000000Z", "2026-01-05", "running");
  EXPECT_EQ(records.dueTargetIds(now), (std::vector<std::string>{"earlier", "exactly-now"}));
}

TEST_P(PublishRecordsTest, TheMovieIsTheNewestOfTheSameClipWithAPath) {
  // Each job but "new" is wrong in one way: "old" is older, two later ones have an empty or null
  // path, and the last two, newest of all, belong to another clip or to the whole batch.
  rows.job("old", "b1", "c1", "2026-01-02", "/movies/old.mp4");
  rows.job("newest-empty", "b1", "c1", "2026-01-05", "");
  rows.job("newest-null", "b1", "c1", "2026-01-06", std::nullopt);
  rows.job("new", "b1", "c1", "2026-01-03", "/movies/new.mp4");
  rows.job("other-clip", "b1", "c2", "2026-01-09", "/movies/other.mp4");
  rows.job("merge", "b1", std::nullopt, "2026-01-09", "/movies/merge.mp4");
  const auto movie = records.movieFor("d1");
  ASSERT_TRUE(movie);
  EXPECT_EQ(movie->filePath, "/movies/new.mp4");
  EXPECT_EQ(movie->title, "Clip one");
  EXPECT_EQ(movie->summary, "Summary of Clip one");
  EXPECT_EQ(movie->tags, (std::vector<std::string>{"one", "two"}));

  // A description of the whole batch takes the merged movie, never a clip's.
  rows.description("whole", "b1", std::nullopt, "Whole", R"({"not":"a list"})");
  const auto merged = records.movieFor("whole");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->filePath, "/movies/merge.mp4");
  EXPECT_TRUE(merged->tags.empty());
}

TEST_P(PublishRecordsTest, NoMovieWithoutAJobWithAPath) {
  rows.job("empty", "b1", "c1", "2026-01-05", "");
  // A usable movie of another clip in the same batch is no substitute.
  rows.job("other-clip", "b1", "c2", "2026-01-09", "/movies/other.mp4");
  EXPECT_EQ(records.movieFor("d1"), std::nullopt);
  EXPECT_EQ(records.movieFor("no-such-description"), std::nullopt);
}

TEST_P(PublishRecordsTest, MarkChangesTheTargetAndLogsTheChange) {
  rows.target("t", "d1", "x", "2026-02-01", "2026-01-01");
  // The times are plain labels, because mark stores `at` without reading it.
  records.mark("t", "running", std::nullopt, 0, "T1");
  records.mark("t", "scheduled", "offline", 1, "T2");
  // The second mark has replaced the status, failure and count of the first, while the log below
  // still shows both, with "-" for no failure.
  EXPECT_EQ(rows.state("t"), "scheduled offline 1");
  EXPECT_EQ(rows.log("t"), "running:-@T1 scheduled:offline@T2");
  const auto target = records.target("t");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->descriptionId, "d1");
  EXPECT_EQ(target->platform, "x");
  EXPECT_EQ(target->status, "scheduled");
  EXPECT_EQ(target->failure, "offline");
  EXPECT_EQ(target->retries, 1);
  EXPECT_EQ(records.target("none"), std::nullopt);
}

TEST_P(PublishRecordsTest, AStatusTheStoreRefusesChangesNothingAndLogsNothing) {
  rows.target("t", "d1", "x", "2026-02-01", "2026-01-01");
  // The table does not take the status "lost", so the update itself throws and the log insert is
  // never reached.
  EXPECT_THROW(records.mark("t", "lost", "why", 5, "T1"), SQLite::Exception);
  EXPECT_EQ(rows.state("t"), "scheduled - 0");
  EXPECT_EQ(rows.log("t"), "");
}

TEST_P(PublishRecordsTest, AChangeWhoseLogCannotBeWrittenIsNotMade) {
  rows.target("t", "d1", "x", "2026-02-01", "2026-01-01");
  // Here the update succeeds and the insert after it fails, so the unchanged state below proves
  // that the transaction takes the update back.
  rows.refuseAttempts();
  EXPECT_THROW(records.mark("t", "running", std::nullopt, 0, "T1"), SQLite::Exception);
  EXPECT_EQ(rows.state("t"), "scheduled - 0");
}

// Runs every test above once per kind of store; the fixture constructor reads the kind with
// GetParam.
INSTANTIATE_TEST_SUITE_P(Stores, PublishRecordsTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

}  // namespace
}  // namespace vantle
