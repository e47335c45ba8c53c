/*
 * Runs saveSpec and submit against real SQLite stores, on file and in memory, and reads the tables
 * directly to see what was written. The helpers at the top rebuild the render record independently
 * of Intake, so a change in its layout shows up as a difference in the stored text. The
 * IntakeSubmitTest cases follow one path: upload clips, set mode and captions, save the document,
 * submit, then compare the job rows. SubmitRefusalTest instead sets up a new store for each
 * refusal and checks that nothing was left half done.
 */
#include <gtest/gtest.h>

#include <functional>

#include "local/render/caption_document.h"
#include "local/render/studio_document.h"
#include "local/store/intake.h"
#include "local/store/intake_test_support.h"

namespace vantle {
namespace {

using testing::codeOf;
using testing::IntakeStoreTest;
using testing::StoreKind;

// The length is passed because the text contains zero bytes; built from the pointer alone, the
// string would end after 8 of its 16 bytes.
const std::string kPngBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// A valid studio document with the given caption texts.
Json document(const std::vector<std::string>& captions, bool merge = false) {
  // Starts from the default document and replaces only the texts and the merge switch, so the
  // other settings stay valid.
  Json doc = Json::parse(defaultCaptionSpec());
  doc["texts"] = Json::array();
  for (const auto& caption : captions) doc["texts"].push_back(captionDocument(caption, "outline"));
  doc["merge"]["enabled"] = merge;
  return doc;
}

// The expected record of one clip, or of a shared merge: "spec" is encoded text, and there is no
// "clips" key. The individual merge test adds that key itself.
Json record(const Json& spec, bool individual, Json segments = Json::array()) {
  Json out = Json::object();
  out["spec"] = encodeJson(spec);
  out["individual"] = individual;
  out["segments"] = std::move(segments);
  return out;
}

// Takes the document by value, so a test can derive several variants from one stored spec.
Json withTexts(Json doc, Json texts) {
  doc["texts"] = std::move(texts);
  return doc;
}

const Json kSegments = Json::parse(R"([{"start":0,"end":1.25,"text":"Hello there"},
                                        {"start":1.25,"end":2,"text":"General"}])");

// The expected segments of a speech caption: those of kSegments in the same order, each with the
// whole style entry added.
Json styled(const Json& style) {
  Json out = Json::array();
  for (Json segment : kSegments) {
    segment["style"] = style;
    out.push_back(std::move(segment));
  }
  return out;
}

class IntakeSubmitTest : public IntakeStoreTest {
 protected:
  // Accepts both states, so it works before and after submit. It reads the first matching row,
  // which is enough because these tests keep to one batch.
  std::string storedSpecText() {
    return db()
        .execAndGet("SELECT spec FROM batches WHERE status IN ('open', 'submitted')")
        .getString();
  }
  Json storedSpec() { return Json::parse(storedSpecText()); }

  // Keeps the record both as stored text and parsed, since expectRecord compares the two forms.
  struct JobRow {
    std::optional<std::string> clipId;
    std::string state;
    std::string createdAt;
    std::string text;
    Json record;
  };
  // Sorted by rowid alone, so the tests see the order in which submit inserted the jobs.
  std::vector<JobRow> jobRows() {
    SQLite::Statement row(db(),
                          "SELECT asset_id, state, created_at, updated_at, render_spec FROM jobs "
                          "ORDER BY rowid");
    std::vector<JobRow> rows;
    while (row.executeStep()) {
      // A new job has not been updated yet, so both times must be the same.
      EXPECT_EQ(row.getColumn(2).getString(), row.getColumn(3).getString());
      rows.push_back(JobRow{
          row.getColumn(0).isNull() ? std::nullopt : std::optional(row.getColumn(0).getString()),
          row.getColumn(1).getString(), row.getColumn(2).getString(), row.getColumn(4).getString(),
          Json::parse(row.getColumn(4).getString())});
    }
    return rows;
  }

  // The record as stored must be the canonical text of the expected one, keys in order.
  void expectRecord(const JobRow& job, const Json& expected) {
    EXPECT_EQ(job.record, expected);
    EXPECT_EQ(job.text, encodeJson(expected));
  }
};

// The input lists "texts" first and contains line breaks, while the stored text must begin with
// "aspect": what is kept is the validator's output, not the caller's text.
TEST_P(IntakeSubmitTest, SaveSpecStoresTheCanonicalDocumentAndMergeFlag) {
  upload();
  const std::string text = R"({"texts":[],"logo":null,"locale":"en","quality":"high",
    "aspect":"r1x1","design":{"border":"solid","borderWidth":0.02,"background":"none","blur":4.0,
    "borderColor":{"r":1,"g":2,"b":3},"logoOpacity":1,"logoBackground":"none",
    "logoBackgroundOpacity":0,"logoBackgroundColor":{"r":0,"g":0,"b":0}},
    "merge":{"enabled":true,"trimStartSec":1.0,"trimEndSec":0,"transition":"fade",
    "transitionDurationSec":0.5}})";
  intake().saveSpec(text);
  EXPECT_EQ(storedSpecText(), validateSpec(text, false, {}).json);
  EXPECT_TRUE(storedSpecText().starts_with(R"({"aspect":"r1x1","quality":"high")"));
  EXPECT_EQ(count("SELECT merge_enabled FROM batches"), 1);
}

TEST_P(IntakeSubmitTest, SaveSpecRefusals) {
  // Nothing has been uploaded yet, so there is no open batch to save into.
  EXPECT_EQ(codeOf([&] { intake().saveSpec(encodeJson(document({"Hi"}))); }), "batch_closed");
  upload();
  intake().saveSpec(encodeJson(document({"Hi"}, true)));
  const auto saved = storedSpecText();

  // Three texts are one too many here; a document with two is saved in
  // IndividualModeGivesEachClipItsOwnCaption.
  Json three = document({"a", "b", "c"});
  Json unknownMark = document({"a"});
  unknownMark["logo"] = Json::parse(R"({"kind":"png_transparent","assetId":"nope",
    "buttonPreset":null,"buttonLabel":null,"removeBackground":false,
    "placement":{"x":0.1,"y":0.1,"width":0.2,"height":0.1}})");
  for (const std::string& bad :
       {std::string("not json"), encodeJson(three), encodeJson(unknownMark), std::string("[]")}) {
    // The earlier save had merge on, so a refused document that still wrote its own flag of 0
    // would be noticed.
    EXPECT_EQ(codeOf([&] { intake().saveSpec(bad); }), "invalid_spec");
    EXPECT_EQ(storedSpecText(), saved);
    EXPECT_EQ(count("SELECT merge_enabled FROM batches"), 1);
  }

  // Nothing visible: the stored document goes too, so a later submit cannot use it.
  EXPECT_EQ(codeOf([&] { intake().saveSpec(encodeJson(document({}, true))); }), "empty_mark");
  // One count checks both columns: the merge flag has to be reset along with the document.
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches WHERE spec IS NULL AND merge_enabled = 0"), 1);
}

// A logo is accepted only if its id belongs to a ready mark and its kind fits that mark.
TEST_P(IntakeSubmitTest, SaveSpecChecksLogosAgainstTheReadyMarks) {
  const auto path = scratch() / "logo.png";
  testing::writeFile(path, kPngBytes);
  upload();
  const auto mark = intake().addMark(16, "logo.png", path.string());
  Json doc = document({});
  doc["logo"] = Json::parse(R"({"kind":"png_transparent","assetId":"","buttonPreset":null,
    "buttonLabel":null,"removeBackground":false,
    "placement":{"x":0.1,"y":0.1,"width":0.2,"height":0.1}})");
  // The id is known only once the mark has been added, so it is filled in afterwards.
  doc["logo"]["assetId"] = mark.id;
  EXPECT_EQ(codeOf([&] { intake().saveSpec(encodeJson(doc)); }), "");
  // The id stays the same and only the kind changes, so the refusal cannot come from an unknown
  // mark.
  doc["logo"]["kind"] = "video_overlay";
  EXPECT_EQ(codeOf([&] { intake().saveSpec(encodeJson(doc)); }), "invalid_spec");
}

// In individual mode the captions can supply the visible text, so a document with neither texts
// nor logo is no "empty_mark".
TEST_P(IntakeSubmitTest, IndividualModeAcceptsADocumentWithoutVisibleMarks) {
  upload();
  intake().captionSettings().setMode("individual");
  EXPECT_EQ(codeOf([&] { intake().saveSpec(encodeJson(document({}))); }), "");
}

TEST_P(IntakeSubmitTest, SharedModeGivesEveryClipTheDocumentInPositionOrder) {
  const auto a = upload("a.mp4");
  const auto b = upload("b.mp4");
  const auto c = upload("c.mp4");
  // The new order differs from the upload order, so jobs created in upload order would fail the
  // checks below.
  intake().reorder({c, a, b});
  // A speech caption with segments would change the record in individual mode; here the record
  // must show no trace of it.
  intake().captionSettings().save(a, "ignored in shared mode", "speech", kSegments);
  intake().saveSpec(encodeJson(document({"Shared"})));
  intake().submit();

  const auto jobs = jobRows();
  ASSERT_EQ(jobs.size(), 3u);
  const std::vector<std::string> order = {c, a, b};
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].clipId, order[i]);
    EXPECT_EQ(jobs[i].state, "accepted");
    EXPECT_EQ(jobs[i].createdAt, jobs[0].createdAt);
    expectRecord(jobs[i], record(storedSpec(), false));
  }
  const auto listed = intake().jobs();
  ASSERT_EQ(listed.size(), 3u);
  std::vector<std::string> queued;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].clipId, order[i]);
    queued.push_back(listed[i].id);
  }
  // Every job was just accepted by this run, so the queued ids must equal the full list, order
  // included.
  EXPECT_EQ(intake().queuedJobIds(), queued);

  SQLite::Statement batch(db(), "SELECT status, submitted_at FROM batches");
  ASSERT_TRUE(batch.executeStep());
  EXPECT_EQ(batch.getColumn(0).getString(), "submitted");
  EXPECT_EQ(batch.getColumn(1).getString(), jobs[0].createdAt);
  // After submit no batch is open, and items() has nothing to list.
  EXPECT_TRUE(intake().items().empty());
}

// One clip for each way a caption can turn out: speech, typed text, no caption row and a blank
// caption.
TEST_P(IntakeSubmitTest, IndividualModeGivesEachClipItsOwnCaption) {
  const auto speech = upload("speech.mp4");
  const auto manual = upload("manual.mp4");
  const auto bare = upload("bare.mp4");
  const auto blank = upload("blank.mp4");
  auto& captions = intake().captionSettings();
  captions.setMode("individual");
  captions.save(speech, "Hello there General", "speech", kSegments);
  // The text ends in a character outside ASCII, so trimming only ASCII blanks would not give "Bye
  // now".
  captions.save(manual, " \t Bye now \xE2\x80\xA8");
  captions.save(blank, "   ");
  intake().saveSpec(encodeJson(document({"Shared one", "Shared two"})));
  intake().submit();

  const Json spec = storedSpec();
  // A typed caption takes over the look of the first shared text; the second shared text
  // disappears from that clip.
  Json byeEntry = spec["texts"][0];
  byeEntry["value"] = "Bye now";
  const auto jobs = jobRows();
  ASSERT_EQ(jobs.size(), 4u);
  expectRecord(jobs[0], record(withTexts(spec, Json::array()), true, styled(spec["texts"][0])));
  expectRecord(jobs[1], record(withTexts(spec, Json::array({byeEntry})), true));
  expectRecord(jobs[2], record(spec, true));  // no caption row: the document as it is
  // Unlike the clip without a caption row, the blank one loses the shared texts.
  expectRecord(jobs[3], record(withTexts(spec, Json::array()), true));
}

// With no text in the document to copy a look from, typed captions and speech segments fall back
// on captionDocument.
TEST_P(IntakeSubmitTest, IndividualCaptionsWithoutDocumentTextsUseTheDefaultLook) {
  const auto speech = upload("speech.mp4");
  const auto manual = upload("manual.mp4");
  auto& captions = intake().captionSettings();
  captions.setMode("individual");
  captions.save(speech, "", "speech", std::nullopt);
  captions.save(manual, "Own words");
  const auto other = upload("other.mp4");
  captions.save(other, "x", "speech", kSegments);
  intake().saveSpec(encodeJson(document({})));
  intake().submit();

  const Json spec = storedSpec();
  const auto jobs = jobRows();
  ASSERT_EQ(jobs.size(), 3u);
  expectRecord(jobs[0], record(spec, true));  // speech without segments: none to draw
  expectRecord(jobs[1], record(withTexts(spec, Json::array({captionDocument("Own words")})), true));
  // The fallback style comes from an empty caption, as the words are in each segment's own "text".
  expectRecord(jobs[2], record(spec, true, styled(captionDocument(""))));
}

TEST_P(IntakeSubmitTest, MergeInIndividualModeCarriesEveryClipsRecord) {
  const auto first = upload("first.mp4");
  const auto second = upload("second.mp4");
  const auto dropped = upload("dropped.mp4");
  // Dropped before submit, so the "clips" list must have two records and not three.
  setStatus(dropped, "dropped");
  auto& captions = intake().captionSettings();
  captions.setMode("individual");
  captions.save(first, "Opening");
  captions.save(second, "spoken", "speech", kSegments);
  intake().saveSpec(encodeJson(document({"Title"}, true)));
  intake().submit();

  const Json spec = storedSpec();
  Json opening = spec["texts"][0];
  opening["value"] = "Opening";
  // The outer document loses "Title", because each clip's record already carries its own caption.
  Json expected = record(withTexts(spec, Json::array()), true);
  expected["clips"] =
      Json::array({record(withTexts(spec, Json::array({opening})), true),
                   record(withTexts(spec, Json::array()), true, styled(spec["texts"][0]))});
  const auto jobs = jobRows();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(jobs[0].clipId);
  expectRecord(jobs[0], expected);
  EXPECT_EQ(intake().jobs(), (std::vector<StoredJob>{{intake().queuedJobIds()[0], std::nullopt}}));
}

// In shared mode the merged document keeps its "Title", and the record has no "clips" key at all.
TEST_P(IntakeSubmitTest, MergeInSharedModeHasNoClipRecords) {
  upload("first.mp4");
  upload("second.mp4");
  intake().saveSpec(encodeJson(document({"Title"}, true)));
  intake().submit();
  const auto jobs = jobRows();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(jobs[0].clipId);
  expectRecord(jobs[0], record(storedSpec(), false));
}

// A job holds a full copy of what it renders, taken at submit. Changing the caption and the
// batch's document afterwards must leave that text as it was.
TEST_P(IntakeSubmitTest, LaterEditsDoNotChangeQueuedJobs) {
  const auto clip = upload();
  intake().captionSettings().setMode("individual");
  intake().captionSettings().save(clip, "Before");
  intake().saveSpec(encodeJson(document({"Shared"})));
  intake().submit();
  const auto before = jobRows()[0].text;
  // Written straight to the tables, since saveSpec refuses once the batch is submitted.
  db().exec("UPDATE asset_captions SET value = 'After'");
  db().exec("UPDATE batches SET spec = NULL");
  EXPECT_EQ(jobRows()[0].text, before);
}

INSTANTIATE_TEST_SUITE_P(Stores, IntakeSubmitTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

// Each refusal on a fresh store: the code, the batch still open and unsubmitted, and no job.
class SubmitRefusalTest : public ::testing::TestWithParam<StoreKind> {};

TEST_P(SubmitRefusalTest, EveryRefusalLeavesTheBatchOpenWithoutJobs) {
  const std::string shared = encodeJson(document({"Shared"}));
  // Each setUp brings the store to the point just before submit; the loop below makes the call
  // that must fail.
  const struct {
    std::string name;
    std::function<void(Intake&, SQLite::Database&)> setUp;
    std::string code;  // "" for an SQLite failure
  } cases[] = {
      {"nothing open", [](Intake&, SQLite::Database&) {}, "empty_batch"},
      {"only dropped clips",
       [&](Intake& intake, SQLite::Database& db) {
         // The document is saved while the clip is live, so the dropped clip is the only reason
         // for the refusal.
         intake.addUpload(1, "a.mp4", "/a.mp4");
         intake.saveSpec(shared);
         db.exec("UPDATE assets SET status = 'dropped'");
       },
       "empty_batch"},
      {"link not downloaded",
       [&](Intake& intake, SQLite::Database&) {
         intake.addUpload(1, "a.mp4", "/a.mp4");
         // The upload is complete, yet one link without a file is enough to hold back the whole
         // batch.
         intake.addLinks("https://youtu.be/abc");
         intake.saveSpec(shared);
       },
       "upload_incomplete"},
      {"link with an empty file reference",
       [&](Intake& intake, SQLite::Database& db) {
         intake.addLinks("https://youtu.be/abc");
         // An empty reference instead of NULL, which reaches the second half of the check in
         // submit.
         db.exec("UPDATE assets SET object_key = ''");
         intake.saveSpec(shared);
       },
       "upload_incomplete"},
      {"no document",
       [](Intake& intake, SQLite::Database&) { intake.addUpload(1, "a.mp4", "/a.mp4"); },
       "empty_mark"},
      {"empty document text",
       [](Intake& intake, SQLite::Database& db) {
         intake.addUpload(1, "a.mp4", "/a.mp4");
         db.exec("UPDATE batches SET spec = ''");
       },
       "empty_mark"},
      {"document no longer valid",
       [](Intake& intake, SQLite::Database& db) {
         intake.addUpload(1, "a.mp4", "/a.mp4");
         // Written past saveSpec, so only the validation inside submit can catch it.
         db.exec("UPDATE batches SET spec = '{\"aspect\":\"r4x3\"}'");
       },
       "invalid_spec"},
      {"mode changed to shared with nothing visible",
       [](Intake& intake, SQLite::Database&) {
         intake.addUpload(1, "a.mp4", "/a.mp4");
         intake.captionSettings().setMode("individual");
         intake.saveSpec(encodeJson(document({})));
         // The document was valid when saved; changing the mode afterwards takes away its only
         // excuse for showing nothing.
         intake.captionSettings().setMode("shared");
       },
       "empty_mark"},
      {"merge of one clip",
       [](Intake& intake, SQLite::Database&) {
         intake.addUpload(1, "a.mp4", "/a.mp4");
         intake.saveSpec(encodeJson(document({"x"}, true)));
       },
       "empty_merge"},
      {"job insert fails after the batch was closed",
       [&](Intake& intake, SQLite::Database& db) {
         intake.addUpload(1, "a.mp4", "/a.mp4");
         intake.addUpload(1, "b.mp4", "/b.mp4");
         intake.saveSpec(shared);
         // The first insert finds 0 jobs and passes, the second finds 1 and aborts. By then the
         // batch is closed and a job exists, so the rollback has both to undo.
         db.exec(
             "CREATE TEMP TRIGGER refuse_second_job BEFORE INSERT ON jobs "
             "WHEN (SELECT COUNT(*) FROM jobs) >= 1 BEGIN SELECT RAISE(ABORT, 'refused'); END");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the ledger, so the ledger is destroyed first and its file is closed before
    // the directory is removed.
    QTemporaryDir dir;
    auto ledger = GetParam() == StoreKind::file
                      ? Ledger::file(dir.filePath("vantle.sqlite").toStdString())
                      : Ledger::memory();
    Intake intake(ledger);
    auto& db = ledger.database();
    c.setUp(intake, db);
    // 0 for "nothing open" and 1 for the other cases, so the number is measured rather than fixed.
    const auto openBefore =
        db.execAndGet("SELECT COUNT(*) FROM batches WHERE status = 'open'").getInt64();
    if (c.code.empty()) {
      EXPECT_THROW(intake.submit(), SQLite::Exception);
    } else {
      EXPECT_EQ(codeOf([&] { intake.submit(); }), c.code);
    }
    // Also requires submitted_at to be NULL, which catches a batch that is open again but still
    // has the time of the failed submit.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM batches WHERE status = 'open' AND "
                            "submitted_at IS NULL")
                  .getInt64(),
              openBefore);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM batches WHERE status <> 'open'").getInt64(), 0);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM jobs").getInt64(), 0);
    EXPECT_TRUE(intake.queuedJobIds().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, SubmitRefusalTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

}  // namespace
}  // namespace vantle
