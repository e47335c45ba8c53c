#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "local/channel/run_to_end.h"
#include "local/render/caption_document.h"
#include "local/render/studio_document.h"
#include "local/store/intake.h"
#include "local/store/intake_rows.h"
#include "local/store/intake_test_support.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

using testing::codeOf;
using testing::IntakeStoreTest;
using testing::StoreKind;

// Starts from the default caption spec, so the parts not set here keep their defaults. With merge
// on, a submitted batch yields one job for all its clips instead of one for each.
Json document(const std::string& locale, const std::string& aspect,
              const std::vector<std::string>& captions, bool merge = false) {
  Json doc = Json::parse(defaultCaptionSpec());
  doc["locale"] = locale;
  doc["aspect"] = aspect;
  doc["texts"] = Json::array();
  for (const auto& caption : captions) doc["texts"].push_back(captionDocument(caption));
  doc["merge"]["enabled"] = merge;
  return doc;
}

class IntakeDescriptionsTest : public IntakeStoreTest {
 protected:
  // Each length the host is asked for is 4000 ms, hence the "4 seconds" of merged clips. Clip jobs
  // do not ask; they use the seconds given to describe.
  IntakeDescriptionsTest() { host.answer("durationMs", 4000); }

  // Submits a batch of clips (with files that are no video: the stand-in host measures them).
  std::string submit(const std::vector<std::string>& names, const Json& doc) {
    for (const auto& name : names) {
      const auto file = scratch() / name;
      testing::writeFile(file, "video");
      // The 5 is the byte length of the text "video" written just before.
      intake().addUpload(5, name, file.string());
    }
    intake().saveSpec(encodeJson(doc));
    intake().submit();
    // The newest batch stands first, so this is the one just submitted.
    return intake().batches().front().id;
  }

  // Runs the coroutine to its end, so what it throws reaches codeOf in the calling test.
  void describe(const std::string& jobId, double seconds) {
    runToEnd(intake().describeReady(host, jobId, seconds));
  }

  // A column name cannot be bound as a parameter, so it is joined into the SQL; pass fixed names
  // only. The id must belong to an existing row. "<null>" keeps NULL apart from an empty string.
  std::string column(const std::string& id, const std::string& name) {
    SQLite::Statement row(db(), "SELECT " + name + " FROM descriptions WHERE id = ?");
    row.bind(1, id);
    row.executeStep();
    return row.getColumn(0).isNull() ? "<null>" : row.getColumn(0).getString();
  }

  testing::FakeHost host;
};

TEST_P(IntakeDescriptionsTest, ClipJobGetsItsFactualDraft) {
  const auto batch = submit({"beach.mov"}, document("es", "r9x16", {"Día de sol"}));
  const auto job = intake().jobs().at(0).id;
  describe(job, 12.5);

  const auto stored = intake().descriptions(batch);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].title, "beach");
  // The 12.5 seconds are rounded to 13. The text counts nine words, with the number as one of
  // them, which is the word_count expected below.
  EXPECT_EQ(stored[0].summary, "beach. 13 segundos, marco vertical. Textos: Día de sol.");
  // The frame comes first, then words of the caption; the short "de" is left out.
  EXPECT_EQ(stored[0].tags, (std::vector<std::string>{"vertical", "Día", "sol"}));
  EXPECT_EQ(column(stored[0].id, "provider"), "factual");
  EXPECT_EQ(column(stored[0].id, "locale"), "es");
  EXPECT_EQ(column(stored[0].id, "word_count"), "9");
  EXPECT_EQ(column(stored[0].id, "asset_id"), intake().jobs().at(0).clipId);
  EXPECT_EQ(column(stored[0].id, "edited_at"), "<null>");
}

TEST_P(IntakeDescriptionsTest, FirstDescriptionStays) {
  submit({"beach.mov"}, document("en", "r1x1", {"Hello"}));
  const auto job = intake().jobs().at(0).id;
  describe(job, 3);
  // The second run ends without an error yet changes nothing, so the summary still tells of 3
  // seconds and not 9.
  describe(job, 9);
  const auto stored = intake().descriptions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].summary, "beach. 3 seconds, frame square. Captions: Hello.");
  EXPECT_EQ(codeOf([&] { describe("no-such-job", 1); }), "not_found");
}

TEST_P(IntakeDescriptionsTest, MergeJobDescribesEachClipWithItsLength) {
  submit({"one.mp4", "two.mp4"}, document("en", "r16x9", {"Go"}, true));
  // The 7 must not show up in the summary: both clips carry the length the host reports.
  describe(intake().jobs().at(0).id, 7);
  const auto stored = intake().descriptions();
  ASSERT_EQ(stored.size(), 1u);
  // A merged movie takes its title from its first clip.
  EXPECT_EQ(stored[0].title, "one");
  EXPECT_EQ(stored[0].summary,
            "one. 4 seconds, frame landscape. Captions: Go.\n"
            "two. 4 seconds, frame landscape. Captions: Go.");
  EXPECT_EQ(column(stored[0].id, "asset_id"), "<null>");
}

TEST_P(IntakeDescriptionsTest, FactsComeFromTheRecordElseTheBatch) {
  struct Case {
    std::optional<std::string> record;
    std::string summary;
  };
  // In the second case "fr" falls back to English, and the empty and the numeric text are skipped,
  // leaving "Rec". In the third the batch's Russian document must not step in for the unreadable
  // record.
  const std::vector<Case> cases = {
      // No record: the batch's document (Russian, captions "Батч").
      {std::nullopt, "a. 2 с, кадр вертикальный. Подписи: Батч."},
      // A record whose document differs from the batch's.
      {R"({"spec":"{\"locale\":\"fr\",\"aspect\":\"r1x1\",\"texts\":[{\"value\":\"Rec\"},)"
       R"({\"value\":\"\"},{\"value\":3}]}"})",
       "a. 2 seconds, frame square. Captions: Rec."},
      // A record that cannot be read: the fixed defaults.
      {"not json", "a. 2 seconds, frame landscape. Captions: none."},
  };
  for (const auto& c : cases) {
    submit({"a.mp4"}, document("ru", "r9x16", {"Батч"}));
    const auto job = intake().queuedJobIds().at(0);
    // Setting the state takes this job out of the queue, so that in the next round
    // queuedJobIds().at(0) is the new batch's job.
    SQLite::Statement update(db(), "UPDATE jobs SET render_spec = ?, state = 'ready' WHERE id = ?");
    intake_rows::bindText(update, 1, c.record);
    update.bind(2, job);
    update.exec();
    describe(job, 2);
    EXPECT_EQ(intake().descriptions(intake().batches().front().id).at(0).summary, c.summary);
  }
}

TEST_P(IntakeDescriptionsTest, ListIsInClipOrderAndDecodesTags) {
  const auto first = submit({"b.mp4", "a.mp4"}, document("en", "r9x16", {"Hi"}));
  const auto jobs = intake().jobs();
  // Described in reverse, and named so that the alphabet disagrees too: only ordering by clip
  // position gives "b", "a".
  describe(jobs[1].id, 1);
  describe(jobs[0].id, 1);
  const auto second = submit({"c.mp4"}, document("en", "r9x16", {"Hi"}));
  describe(intake().jobs().at(2).id, 1);
  // Written past tagsJson, since that would store strings only and the decoding of other JSON
  // types would go untested.
  db().exec("UPDATE descriptions SET tags = '[1, \"x\", true, null]' WHERE title = 'c'");

  std::vector<std::string> titles;
  for (const auto& d : intake().descriptions(first)) titles.push_back(d.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(intake().descriptions(second).at(0).tags,
            (std::vector<std::string>{"1", "x", "true", "null"}));
  EXPECT_EQ(intake().descriptions().size(), 3u);
  EXPECT_TRUE(intake().descriptions("no-such-batch").empty());
}

TEST_P(IntakeDescriptionsTest, SaveDescriptionChecksTitleAndSummary) {
  submit({"a.mp4"}, document("en", "r9x16", {"Hi"}));
  describe(intake().jobs().at(0).id, 1);
  const auto id = intake().descriptions().at(0).id;
  std::string eighty;
  // Each "é" takes two bytes in UTF-8, so this title is 160 bytes long and passes only when code
  // points are counted.
  for (int i = 0; i < 80; ++i) eighty += "é";
  struct Case {
    std::string title;
    std::string summary;
    std::string code;
  };
  // An empty code means the save succeeds. The second title has 83 code points and passes because
  // the outer spaces are trimmed; U+3000 is white space outside ASCII, so that title counts as
  // empty.
  const std::vector<Case> cases = {
      {eighty, "Fine words", ""},
      {"  " + eighty + " ", "Fine words", ""},
      {eighty + "é", "Fine words", "invalid_spec"},
      {" \u3000 ", "Fine words", "invalid_spec"},
      {"Title", " \n ", "invalid_spec"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codeOf([&] {
                intake().saveDescription(id, c.title, c.summary, {"a", "b"});
              }),
              c.code)
        << c.title;
  }
  EXPECT_EQ(codeOf([&] { intake().saveDescription("missing", "T", "S", {}); }), "not_found");

  // The table above checks codes only; this save checks what is stored, including the recount to
  // three words and the edit time.
  intake().saveDescription(id, "New title", "Three new words", {"one", "two"});
  const auto stored = intake().descriptions().at(0);
  EXPECT_EQ(stored, (StoredDescription{id, "New title", "Three new words", {"one", "two"}}));
  EXPECT_EQ(column(id, "word_count"), "3");
  EXPECT_EQ(column(id, "tags"), R"(["one","two"])");
  EXPECT_NE(column(id, "edited_at"), "<null>");
}

TEST_P(IntakeDescriptionsTest, OneDescriptionCarriesItsProviderAndLocale) {
  submit({"a.mp4"}, document("ru", "r9x16", {"Hi"}));
  describe(intake().jobs().at(0).id, 1);
  const auto listed = intake().descriptions().at(0);
  const auto found = intake().description(listed.id);
  ASSERT_TRUE(found);
  // Comparing with the listed entry shows that the list and the single read agree on all shared
  // fields.
  EXPECT_EQ(*found, (MovieDescription{listed, "factual", "ru"}));
  EXPECT_EQ(intake().description("missing"), std::nullopt);
}

TEST_P(IntakeDescriptionsTest, LatestDescriptionIsThatOfTheJobsMovie) {
  // Clip jobs of one batch and the merged movies of two more: every job finds its own.
  std::vector<std::string> batches{submit({"a.mp4", "b.mp4"}, document("en", "r16x9", {"Go"}))};
  // The loop variable is a std::string, not a const char*, so that + can join the suffixes to it.
  for (const std::string locale : {"es", "ru"}) {
    batches.push_back(
        submit({locale + "-1.mp4", locale + "-2.mp4"}, document(locale, "r16x9", {"Go"}, true)));
  }
  const auto jobs = intake().jobs();
  // Two jobs for the clips of the first batch and one for each of the two merged batches.
  ASSERT_EQ(jobs.size(), 4u);
  // Before any describe, a known job gives nullopt, unlike the unknown job at the end, which
  // throws.
  for (const auto& job : jobs) EXPECT_EQ(intake().latestDescription(job.id), std::nullopt);
  for (const auto& job : jobs) describe(job.id, 2);

  const std::vector<std::string> locales = {"en", "en", "es", "ru"};
  // Maps each job to its index in batches: the first two jobs share batch 0.
  const std::vector<std::size_t> batchOf = {0, 0, 1, 2};
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto latest = intake().latestDescription(jobs[i].id);
    ASSERT_TRUE(latest) << i;
    EXPECT_EQ(latest->locale, locales[i]) << i;
    EXPECT_EQ(latest->provider, "factual");
    // For a merged movie clipId is empty, and "<null>" is what column() returns for its NULL
    // asset_id.
    EXPECT_EQ(column(latest->description.id, "asset_id"), jobs[i].clipId.value_or("<null>")) << i;
    EXPECT_EQ(column(latest->description.id, "batch_id"), batches[batchOf[i]]) << i;
  }
  EXPECT_EQ(codeOf([&] { intake().latestDescription("no-such-job"); }), "not_found");
}

TEST_P(IntakeDescriptionsTest, AiAnswerWritersOfTheDesktopAndOfTerminalJobs) {
  struct Case {
    bool desktop;
    std::string title;
    bool edited;
  };
  // The title and summary need trimming. Of the five tags "#Sun" loses its mark, "sun" repeats it,
  // the empty one and "a#b" are dropped, so "Sun" and "beach" remain.
  const AiAnswerTexts answer{"  Answer title \n",
                             "  Two words \n",
                             {"#Sun", "sun", " beach ", "", "a#b"},
                             "some/model",
                             "medium"};
  // For the desktop the title stays "beach" and the edit time is set; for a terminal job the title
  // is replaced and the edit time stays NULL.
  for (const Case& c : {Case{true, "beach", true}, Case{false, "Answer title", false}}) {
    submit({"beach.mp4"}, document("en", "r9x16", {"Hi"}));
    // The second round adds its job behind the first one's, so back() is the job just submitted.
    const auto job = intake().jobs().back().id;
    describe(job, 1);
    const auto id = intake().latestDescription(job)->description.id;
    if (c.desktop) {
      intake().storeDesktopAiAnswer(id, answer);
    } else {
      intake().storeTerminalAiAnswer(id, answer);
    }
    const auto stored = intake().description(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->description, (StoredDescription{id, c.title, "Two words", {"Sun", "beach"}}))
        << c.desktop;
    EXPECT_EQ(stored->provider, "together");
    EXPECT_EQ(column(id, "tags"), R"(["Sun","beach"])");
    EXPECT_EQ(column(id, "word_count"), "2");
    EXPECT_EQ(column(id, "model_id"), "some/model");
    EXPECT_EQ(column(id, "length_preset"), "medium");
    EXPECT_EQ(column(id, "edited_at") != "<null>", c.edited) << c.desktop;
  }
  EXPECT_EQ(codeOf([&] { intake().storeDesktopAiAnswer("missing", answer); }), "not_found");
  EXPECT_EQ(codeOf([&] { intake().storeTerminalAiAnswer("missing", answer); }), "not_found");
}

TEST_P(IntakeDescriptionsTest, RenamedClipGivesItsDescriptionItsName) {
  submit({"a.mp4"}, document("en", "r9x16", {"Hi"}));
  const auto clip = *intake().jobs().at(0).clipId;
  // The rename has to come before describe, because the draft takes the clip's name from the
  // assets table at that moment.
  intake().renameClip(clip, "Holiday");
  EXPECT_EQ(intake().batchItems(intake().batches().front().id).at(0).name, "Holiday");
  describe(intake().jobs().at(0).id, 1);
  EXPECT_EQ(intake().descriptions().at(0).title, "Holiday");
  EXPECT_EQ(codeOf([&] { intake().renameClip("missing", "x"); }), "not_found");
}

// Tests written with TEST_P run only through an instantiation; this one runs each of them on both
// store kinds.
INSTANTIATE_TEST_SUITE_P(Stores, IntakeDescriptionsTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

}  // namespace
}  // namespace vantle
