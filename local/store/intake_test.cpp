/*
 * Checks how Intake keeps the clips of the open batch: adding uploads, reordering them, clearing
 * dropped ones and listing batches. Most tests change the store through Intake and then read it
 * back both through Intake and with plain SQL, because positions and byte counts are checked in
 * the tables. The first upload opens the batch the others rely on, so tests without one cover the
 * case of no open batch. Each test runs on a file store and on a memory store.
 */
#include "local/store/intake.h"

#include <gtest/gtest.h>

#include "local/store/intake_test_support.h"

namespace vantle {
namespace {

using testing::codeOf;
using testing::IntakeStoreTest;
using testing::StoreKind;

class IntakeClipsTest : public IntakeStoreTest {};

// Adding the first clip creates the batch too. With no link and no failure, source_url and
// drop_code stay NULL, and the declared size is also recorded as the stored size.
TEST_P(IntakeClipsTest, FirstUploadOpensABatchAtPositionZero) {
  EXPECT_TRUE(intake().items().empty());
  const auto asset = intake().addUpload(1234, "Holiday.MOV", "/videos/holiday.mov");
  EXPECT_EQ(asset.source, "upload");
  EXPECT_EQ(asset.status, "accepted");
  EXPECT_EQ(asset.name, "Holiday.MOV");
  EXPECT_EQ(asset.objectKey, "/videos/holiday.mov");
  EXPECT_EQ(intake().items(), std::vector<StoredAsset>{asset});

  SQLite::Statement row(db(),
                        "SELECT position, declared_bytes, stored_bytes, source_url, drop_code "
                        "FROM assets");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getInt64(), 0);
  EXPECT_EQ(row.getColumn(1).getInt64(), 1234);
  EXPECT_EQ(row.getColumn(2).getInt64(), 1234);
  EXPECT_TRUE(row.getColumn(3).isNull());
  EXPECT_TRUE(row.getColumn(4).isNull());

  const auto batches = intake().batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].status, "open");
  EXPECT_FALSE(batches[0].encoderMode);
  EXPECT_EQ(intake().batchItems(batches[0].id), intake().items());
}

TEST_P(IntakeClipsTest, UploadWithoutAFileReferenceKeepsNone) {
  EXPECT_FALSE(intake().addUpload(5, "picked.webm", std::nullopt).objectKey);
  EXPECT_FALSE(intake().items()[0].objectKey);
}

TEST_P(IntakeClipsTest, RefusedUploadsChangeNothing) {
  // An extension counts only in the last path segment, so "dir.mp4\clip" has none, and "clip." has
  // an empty one. A negative size is refused as "file_too_large" although the name is fine.
  const struct {
    std::int64_t bytes;
    std::string name;
    std::string code;
  } cases[] = {
      {10, "clip", "unsupported_media"},     {10, "clip.", "unsupported_media"},
      {10, "clip.avi", "unsupported_media"}, {10, "dir.mp4\\clip", "unsupported_media"},
      {10, "", "unsupported_media"},         {-1, "clip.mp4", "file_too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codeOf([&] { intake().addUpload(c.bytes, c.name, "/x"); }), c.code);
  }
  // A refused first upload must not leave an empty batch behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);
}

TEST_P(IntakeClipsTest, ExtensionsAreReadFromTheLastPathSegment) {
  // Covers both kinds of slash, capital letters, blanks around the name and several dots, of which
  // the last one counts: "d.tar.mov" is read as mov.
  for (const std::string name :
       {"C:\\videos\\a.MKV", "folder/b.WebM", "  c.mp4 \t", "d.tar.mov", "0.mp4"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(codeOf([&] { intake().addUpload(0, name, std::nullopt); }), "");
  }
  EXPECT_EQ(intake().items().size(), 5u);
}

// Zero is the lowest size accepted; -1 is refused above.
TEST_P(IntakeClipsTest, ZeroByteUploadIsRecorded) {
  EXPECT_EQ(codeOf([&] { intake().addUpload(0, "empty.mp4", std::nullopt); }), "");
}

TEST_P(IntakeClipsTest, ReorderSetsTheNewOrder) {
  const auto a = upload("a.mp4");
  const auto b = upload("b.mp4");
  const auto c = upload("c.mp4");
  intake().reorder({c, a, b});
  EXPECT_EQ(ids(intake().items()), (std::vector<std::string>{c, a, b}));
  // Three clips end up at positions 0 to 2, without gaps.
  EXPECT_EQ(count("SELECT MAX(position) FROM assets"), 2);
}

TEST_P(IntakeClipsTest, ReorderThatLeavesOutRepeatsOrAddsAnIdChangesNothing) {
  const auto a = upload("a.mp4");
  const auto b = upload("b.mp4");
  const auto c = upload("c.mp4");
  const auto before = positions();
  // {a, a, b} and {a, b, "other"} have the right length, so comparing counts alone would let them
  // through.
  const std::vector<std::vector<std::string>> bad = {{a, b},          {a, a, b}, {a, b, c, "other"},
                                                     {a, b, "other"}, {},        {a, b, c, c}};
  for (const auto& order : bad) {
    EXPECT_EQ(codeOf([&] { intake().reorder(order); }), "order_mismatch");
    EXPECT_EQ(positions(), before);
  }
}

// An empty order would match an empty list, but the missing batch is reported first.
TEST_P(IntakeClipsTest, ReorderWithoutAnOpenBatchIsRefused) {
  EXPECT_EQ(codeOf([&] { intake().reorder({}); }), "batch_closed");
}

// The shift of every position by one million used to collide whenever a dropped clip already sat
// one million above a live one: after one reorder with a dropped clip between two live ones, the
// second reorder failed on UNIQUE (batch, position).
TEST_P(IntakeClipsTest, ReorderTwiceWithADroppedClipBetweenLiveOnes) {
  const auto a = upload("a.mp4");
  const auto dropped = upload("dropped.mp4");
  const auto b = upload("b.mp4");
  setStatus(dropped, "dropped");

  intake().reorder({b, a});
  intake().reorder({a, b});
  intake().reorder({b, a});

  // Dropped clips are still listed, after the live ones.
  EXPECT_EQ(ids(intake().items()), (std::vector<std::string>{b, a, dropped}));
  SQLite::Statement position(db(), "SELECT position FROM assets WHERE id = ?");
  position.bind(1, dropped);
  ASSERT_TRUE(position.executeStep());
  // The dropped clip starts at position 1 and moves up one million with each of the three
  // reorders, while the live clips go back to 0 and 1.
  EXPECT_EQ(position.getColumn(0).getInt64(), 3 * 1000000 + 1);

  // The next clip goes after the dropped one.
  const auto next = upload("next.mp4");
  EXPECT_EQ(ids(intake().items()).back(), next);
  EXPECT_EQ(count("SELECT MAX(position) FROM assets"), 3 * 1000000 + 2);
}

// The link serves as the label only if the clip is dropped and the link is not empty; otherwise
// the name is used.
TEST_P(IntakeClipsTest, DroppedClipsAreLabelledByTheirLink) {
  StoredAsset asset{"id", "Title", std::nullopt, "remote", "dropped", "https://youtu.be/a", "x"};
  EXPECT_EQ(asset.label(), "https://youtu.be/a");
  asset.sourceUrl = "";
  EXPECT_EQ(asset.label(), "Title");
  asset.sourceUrl = "https://youtu.be/a";
  asset.status = "accepted";
  EXPECT_EQ(asset.label(), "Title");
}

TEST_P(IntakeClipsTest, ClearIntakeErrorsRemovesUnreferencedDroppedClipsAndTheirCaptions) {
  const auto keep = upload("keep.mp4");
  const auto gone = upload("gone.mp4");
  const auto referenced = upload("referenced.mp4");
  for (const auto& id : {keep, gone, referenced}) intake().captionSettings().save(id, "hi");
  setStatus(gone, "dropped");
  setStatus(referenced, "dropped");
  // The row is inserted directly, because submit would close the batch and create no job for a
  // dropped clip.
  SQLite::Statement job(db(),
                        "INSERT INTO jobs (id, batch_id, asset_id, state, created_at, updated_at) "
                        "SELECT 'job', batch_id, id, 'failed', 't', 't' FROM assets WHERE id = ?");
  job.bind(1, referenced);
  job.exec();

  intake().clearIntakeErrors();

  EXPECT_EQ(ids(intake().items()), (std::vector<std::string>{keep, referenced}));
  // Three captions were saved; only that of the removed clip may go.
  EXPECT_EQ(count("SELECT COUNT(*) FROM asset_captions"), 2);
  EXPECT_FALSE(intake().captionSettings().clip(gone));
}

TEST_P(IntakeClipsTest, ClearIntakeErrorsWithoutAnOpenBatchDoesNothing) {
  EXPECT_NO_THROW(intake().clearIntakeErrors());
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 0);
}

TEST_P(IntakeClipsTest, BatchesAreListedNewestFirst) {
  upload();
  // With the first batch no longer open, the next upload has to open a second one.
  db().exec("UPDATE batches SET status = 'submitted'");
  upload();
  const auto batches = intake().batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].status, "open");
  EXPECT_EQ(batches[1].status, "submitted");
}

INSTANTIATE_TEST_SUITE_P(Stores, IntakeClipsTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

}  // namespace
}  // namespace vantle
