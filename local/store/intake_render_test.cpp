#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <deque>
#include <filesystem>
#include <map>

#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/process/run_identity.h"
#include "local/render/caption_document.h"
#include "local/render/output_geometry.h"
#include "local/render/png_writer.h"
#include "local/render/studio_document.h"
#include "local/store/intake.h"
#include "local/store/intake_test_support.h"
#include "local/store/render_queue.h"
#include "local/testing/fake_host.h"
#include "local/testing/test_clip.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::codeOf;
using testing::IntakeStoreTest;
using testing::StoreKind;

// A valid studio document with one caption, small frames so the overlays are quick to draw.
Json document(bool merge = false) {
  Json doc = Json::parse(defaultCaptionSpec());
  doc["quality"] = "economy";
  doc["texts"] = Json::array({captionDocument("Sunny day", "outline")});
  doc["merge"]["enabled"] = merge;
  return doc;
}

struct Encoder {
  std::string mode;
  std::string backend;
};

class IntakeRenderTest : public IntakeStoreTest {
 protected:
  IntakeRenderTest() {
    // The stand-in host writes a few bytes where the movie goes and names the next encoder.
    host.answerWith("renderVideo", [this](const Json& map) -> Json {
      const std::string dest = map.at("dest").get<std::string>();
      const std::string source = map.at("sources").at(0).get<std::string>();
      // Thrown before the pictures are kept and the movie is written, so a failing render leaves
      // no entry in seen and no file at dest.
      if (source == failingSource) throw HostError("render_failed", "decode error");
      // The scratch pictures the host reads, as they were when it read them.
      auto keep = [this](const Json& path) {
        // Paths can be null, for instance videoLogo in a render without one, and those are
        // skipped.
        if (path.is_string())
          seen[path.get<std::string>()] = testing::readFile(path.get<std::string>());
      };
      keep(map.value("overlay", Json()));
      keep(map.value("videoLogo", Json()));
      for (const auto& clip : map.value("clipOverlays", Json::array()))
        keep(clip.value("overlay", Json()));
      testing::writeFile(dest, "movie");
      // Used when a test queued no encoder. Queued ones are taken from the front, so the first
      // render gets the first of them.
      Encoder next{"software", "libx264"};
      if (!encoders.empty()) {
        next = encoders.front();
        encoders.pop_front();
      }
      return Json{{"mode", next.mode}, {"backend", next.backend}};
    });
    // In milliseconds: each clip and each finished movie counts as 3 seconds unless a test changes
    // the answer.
    host.answer("durationMs", 3000);
  }

  ~IntakeRenderTest() override {
    // Stores without a root render into the shared private temporary folder: leave nothing.
    if (ledger().storageRoot()) return;
    std::error_code ignored;
    // Files there begin with the id of their job, so this removes the movies of this test's jobs
    // and leaves those of other runs in the shared folder.
    for (const auto& job : intake().jobs()) {
      for (const auto& entry :
           fs::directory_iterator(privateTempFolder() / "vantle-local", ignored)) {
        if (entry.path().filename().string().starts_with(job.id)) fs::remove(entry, ignored);
      }
    }
  }

  // Clips whose files exist (their bytes are no video; the stand-in host never reads them).
  std::vector<std::string> addClips(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
      const auto file = scratch() / ("clip" + std::to_string(i) + ".mp4");
      testing::writeFile(file, "video " + std::to_string(i));
      ids.push_back(intake().addUpload(8, "clip" + std::to_string(i) + ".mp4", file.string()).id);
    }
    return ids;
  }

  // The document has to be saved first, because submit queues the current clips with the saved
  // one.
  void submit(const Json& doc) {
    intake().saveSpec(encodeJson(doc));
    intake().submit();
  }

  // Renders every queued job in turn, as the window does; the codes of the failures, "" for none.
  std::vector<std::string> renderAll() {
    std::vector<std::string> codes;
    // Each failure is caught by codeOf, so one broken job does not keep the later ones from being
    // rendered.
    for (const auto& id : intake().queuedJobIds()) {
      codes.push_back(codeOf([&] { runToEnd(intake().renderJob(host, id)); }));
    }
    return codes;
  }

  // The column name is pasted into the SQL, as a name cannot be bound, so pass literals from the
  // tests and no outside text. A NULL comes back as a marker text, which keeps it apart from an
  // empty string.
  std::string jobColumn(const std::string& jobId, const std::string& column) {
    SQLite::Statement row(db(), "SELECT " + column + " FROM jobs WHERE id = ?");
    row.bind(1, jobId);
    row.executeStep();
    return row.getColumn(0).isNull() ? "<null>" : row.getColumn(0).getString();
  }
  std::string state(const std::string& jobId) { return jobColumn(jobId, "state"); }
  // Reads the oldest batch, while intake().batches().front() is the newest. The two agree as long
  // as a test submits once; tests with several batches use the latter.
  std::string batchStatus() {
    return db().execAndGet("SELECT status FROM batches ORDER BY created_at LIMIT 1").getString();
  }
  std::string clipStatus(const std::string& clipId) {
    SQLite::Statement row(db(), "SELECT status FROM assets WHERE id = ?");
    row.bind(1, clipId);
    row.executeStep();
    return row.getColumn(0).getString();
  }
  // Writes a row directly, past Intake's own rules, to set up states its methods would not produce
  // on request. No value means NULL, which differs from an empty string in the queries of the
  // renders.
  void setColumn(const std::string& table, const std::string& column, const std::string& id,
                 const std::optional<std::string>& value) {
    SQLite::Statement update(db(), "UPDATE " + table + " SET " + column + " = ? WHERE id = ?");
    if (value) {
      update.bind(1, *value);
    } else {
      update.bind(1);
    }
    update.bind(2, id);
    update.exec();
  }
  // Counts from the oldest job, so after a second submit of one clip index 1 is the new job.
  std::string jobId(std::size_t i = 0) { return intake().jobs().at(i).id; }

  testing::FakeHost host;
  std::deque<Encoder> encoders;
  // The host fails a render whose first source equals this path. For a merge that means the first
  // clip alone decides.
  std::string failingSource;
  // The bytes of the scratch pictures by path, taken while the host was rendering; afterwards the
  // files are gone.
  std::map<std::string, std::string> seen;
};

// Follows two clips through the whole path: one movie per clip, named after its job, with an
// overlay that existed while the host read it, and the job, clip and batch rows that result.
TEST_P(IntakeRenderTest, ClipJobsRenderIntoExportsAndFinishTheBatch) {
  const auto clips = addClips(2);
  submit(document());
  EXPECT_EQ(renderAll(), (std::vector<std::string>{"", ""}));

  const fs::path folder = ledger().storageRoot() ? fs::path(*ledger().storageRoot()) / "exports"
                                                 : privateTempFolder() / "vantle-local";
  const auto jobs = intake().jobs();
  const auto maps = host.callsOf("renderVideo");
  ASSERT_EQ(maps.size(), 2u);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::string output = (folder / (jobs[i].id + ".mp4")).string();
    EXPECT_EQ(state(jobs[i].id), "ready");
    EXPECT_EQ(jobColumn(jobs[i].id, "output_path"), output);
    EXPECT_EQ(clipStatus(clips[i]), "ready");
    EXPECT_EQ(maps[i]["dest"], output);
    EXPECT_EQ(maps[i]["overlay"], output + ".overlay.png");
    EXPECT_TRUE(seen.contains(output + ".overlay.png"));
    // The host must get the clip's stored file, and jobs must come in the order the clips were
    // added; the index i ties job, clip and call together.
    EXPECT_EQ(maps[i]["sources"],
              Json::array({(scratch() / ("clip" + std::to_string(i) + ".mp4")).string()}));
  }
  EXPECT_EQ(batchStatus(), "ready");
  const auto descriptions = intake().descriptions();
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[0].title, "clip0");
}

// After the first render one of the two jobs is still "accepted", so the batch check finds one
// unfinished job and leaves the status alone.
TEST_P(IntakeRenderTest, BatchWaitsForItsLastJob) {
  addClips(2);
  submit(document());
  runToEnd(intake().renderJob(host, jobId(0)));
  EXPECT_EQ(state(jobId(0)), "ready");
  EXPECT_EQ(state(jobId(1)), "accepted");
  EXPECT_EQ(batchStatus(), "submitted");
}

// Two encoder answers, one for each clip of a batch, and what the batch must hold after both.
struct EncoderCase {
  std::vector<Encoder> reports;
  std::string mode;
  std::string backend;
};

// The third case separates the two columns: the mode stays "software" from the first movie, while
// the backend is the one reported last.
TEST_P(IntakeRenderTest, EncoderRecordKeepsSoftwareOnceSeen) {
  const std::vector<EncoderCase> cases = {
      {{{"hardware", "h264_vaapi"}, {"hardware", "h264_vaapi"}}, "hardware", "h264_vaapi"},
      {{{"hardware", "h264_vaapi"}, {"software", "libx264"}}, "software", "libx264"},
      {{{"software", "libx264"}, {"hardware", "h264_vaapi"}}, "software", "h264_vaapi"},
  };
  for (const auto& c : cases) {
    addClips(2);
    submit(document());
    encoders.assign(c.reports.begin(), c.reports.end());
    renderAll();
    // Each pass submits a batch of its own, and the newest is at the front.
    const auto batch = intake().batches().front();
    EXPECT_EQ(batch.status, "ready");
    EXPECT_EQ(batch.encoderMode, c.mode) << c.reports[0].mode << "," << c.reports[1].mode;
    EXPECT_EQ(batch.encoderBackend, c.backend);
  }
}

// Validation runs before the claim and outside the try block, so the job stays "accepted" and can
// be rendered again once its document is right.
TEST_P(IntakeRenderTest, FailingValidationLeavesTheJobQueued) {
  struct Case {
    std::optional<std::string> recordSpec;  // the document inside the job's record
    std::optional<std::string> batchSpec;
    std::string code;
  };
  Json broken = document();
  broken["aspect"] = "r4x3";
  // The first case puts a bad document in the record beside an empty batch spec, so the record's
  // one must have been read. The second has none in either place. In the third the record's empty
  // string wins over the batch's "x"; reading the batch instead would not give "empty_mark".
  const std::vector<Case> cases = {
      {encodeJson(broken), "", "invalid_spec"},
      {std::nullopt, std::nullopt, "empty_mark"},
      {"", "x", "empty_mark"},
  };
  for (const auto& c : cases) {
    addClips(1);
    submit(document());
    const auto id = intake().queuedJobIds().at(0);
    Json record = Json::parse(jobColumn(id, "render_spec"));
    if (c.recordSpec) {
      record["spec"] = *c.recordSpec;
    } else {
      record.erase("spec");
    }
    setColumn("jobs", "render_spec", id, record.dump());
    const auto batchId = intake().batches().front().id;
    // The batch's document is changed too, since _startRender falls back to it when the record has
    // no "spec".
    setColumn("batches", "spec", batchId, c.batchSpec);

    EXPECT_EQ(codeOf([&] { runToEnd(intake().renderJob(host, id)); }), c.code);
    EXPECT_EQ(state(id), "accepted");
    EXPECT_EQ(intake().batches().front().status, "submitted");
    // The row is set directly, because this job would otherwise stay first in the queue and the
    // next pass would pick it again.
    setColumn("jobs", "state", id, "failed");  // out of the queue for the next case
  }
  EXPECT_TRUE(host.callsOf("renderVideo").empty());
}

// An unchanged updated_at shows that the second call wrote nothing to the job, and the single
// description that it was not described again. An unknown id ends as quietly as a finished job.
TEST_P(IntakeRenderTest, SecondRenderOfAFinishedJobDoesNothing) {
  addClips(1);
  submit(document());
  const auto id = jobId();
  runToEnd(intake().renderJob(host, id));
  const auto updated = jobColumn(id, "updated_at");
  runToEnd(intake().renderJob(host, id));
  runToEnd(intake().renderJob(host, "no-such-job"));
  EXPECT_EQ(host.callsOf("renderVideo").size(), 1u);
  EXPECT_EQ(jobColumn(id, "updated_at"), updated);
  EXPECT_EQ(intake().descriptions().size(), 1u);
}

// Moves the failure through the first, middle and last place of a batch. An early failure must not
// settle the batch before the others have rendered, and a late success must not hide it.
TEST_P(IntakeRenderTest, OneFailureFailsTheBatchWhileTheOthersStillRender) {
  for (int failing = 0; failing < 3; ++failing) {
    addClips(3);
    submit(document());
    const auto batchId = intake().batches().front().id;
    const auto clips = intake().batchItems(batchId);
    // The path is read from the batch's items, whose order matches the jobs, so it hits exactly
    // the clip at this index.
    failingSource = *clips[failing].objectKey;
    std::vector<std::string> expected(3, "");
    expected[failing] = "render_failed";
    EXPECT_EQ(renderAll(), expected);
    for (int i = 0; i < 3; ++i) {
      // Jobs of earlier passes stay in the list, oldest first: in the third pass, with failing at
      // 2, its jobs are numbers 6 to 8.
      const auto job = intake().jobs()[3 * failing + i].id;
      EXPECT_EQ(state(job), i == failing ? "failed" : "ready") << failing << " " << i;
      EXPECT_EQ(jobColumn(job, "error_code"), i == failing ? "render_failed" : "<null>");
      // The failing clip keeps "accepted", since a clip becomes "ready" in the transaction that
      // finishes its job.
      EXPECT_EQ(clipStatus(clips[i].id), i == failing ? "accepted" : "ready");
    }
    EXPECT_EQ(intake().batches().front().status, "failed") << failing;
  }
}

// The reference is written after submitting, so the refusal comes from the render itself. The job
// goes from "accepted" straight to "failed", and the batch with its single job follows.
TEST_P(IntakeRenderTest, ContentReferenceFailsBeforeEncoding) {
  const auto clip = addClips(1).at(0);
  submit(document());
  setColumn("assets", "object_key", clip, "content://media/external/video/7");
  EXPECT_EQ(codeOf([&] { runToEnd(intake().renderJob(host, jobId())); }), "render_failed");
  EXPECT_EQ(state(jobId()), "failed");
  EXPECT_EQ(jobColumn(jobId(), "error_code"), "render_failed");
  EXPECT_EQ(batchStatus(), "failed");
  EXPECT_TRUE(host.callsOf("renderVideo").empty());
}

TEST_P(IntakeRenderTest, CodedFailuresDuringTheRenderFailTheJob) {
  // A clip without a file, and a host without "renderVideo": both fail after the job started.
  const auto clip = addClips(1).at(0);
  submit(document());
  // A NULL file is no content reference, so the job is claimed and its layers are drawn before the
  // render finds there is nothing to encode.
  setColumn("assets", "object_key", clip, std::nullopt);
  EXPECT_EQ(codeOf([&] { runToEnd(intake().renderJob(host, jobId())); }), "render_failed");
  EXPECT_EQ(state(jobId()), "failed");

  addClips(1);
  submit(document());
  host.lack("renderVideo");
  EXPECT_EQ(codeOf([&] { runToEnd(intake().renderJob(host, jobId(1))); }), "render_failed");
  EXPECT_EQ(state(jobId(1)), "failed");
  EXPECT_EQ(jobColumn(jobId(1), "error_code"), "render_failed");
}

// Checks by colour that a picture logo ends up in the overlay: a plain 8 by 8 square is scaled
// into the placement box, and the middle of that box must have its colour.
TEST_P(IntakeRenderTest, PngLogoIsDrawnIntoTheOverlay) {
  Raster logo(8, 8);
  logo.fill(0, 0, 8, 8, 200, 30, 40);
  const auto bytes = encodePng(logo);
  const auto path = scratch() / "logo.png";
  testing::writeFile(path, std::string(bytes.begin(), bytes.end()));
  addClips(1);
  const auto mark =
      intake().addMark(static_cast<std::int64_t>(bytes.size()), "logo.png", path.string());
  Json doc = document();
  doc["logo"] = Json::parse(R"({"kind":"png_transparent","assetId":null,"buttonPreset":null,
      "buttonLabel":null,"removeBackground":false,
      "placement":{"x":0.1,"y":0.1,"width":0.2,"height":0.2}})");
  doc["logo"]["assetId"] = mark.id;
  submit(doc);
  const std::string output = (scratch() / "movie.mp4").string();
  // Calls renderClip with a path of its own, so the overlay's name is known without asking for the
  // export folder.
  runToEnd(intake().renderClip(host, output, jobId()));

  // The file is gone by now, so the kept bytes are decoded. A missing entry would give an empty
  // string here, and the null check below would stop the test.
  const std::string& png = seen[output + ".overlay.png"];
  const QImage overlay = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                          static_cast<int>(png.size()), "PNG");
  ASSERT_FALSE(overlay.isNull());
  const auto box = pixelBox(doc["logo"]["placement"], overlay.width(), overlay.height());
  const QColor centre = overlay.pixelColor(box.x + box.width / 2, box.y + box.height / 2);
  EXPECT_EQ(centre, QColor(200, 30, 40));
  const auto map = host.callsOf("renderVideo").at(0);
  // The logo is part of the overlay already; passing it to the host as well would show it twice.
  EXPECT_TRUE(map["videoLogo"].is_null());
  EXPECT_EQ(state(jobId()), "ready");
}

// With removeBackground off no matte is made, so the host gets the mark's own file, which does not
// need to be a readable video here.
TEST_P(IntakeRenderTest, VideoLogoGoesToTheHost) {
  const auto file = scratch() / "logo.gif";
  testing::writeFile(file, "GIF89a....");
  addClips(1);
  const auto mark = intake().addMark(10, "logo.gif", file.string());
  Json doc = document();
  doc["logo"] = Json::parse(R"({"kind":"video_overlay","assetId":null,"buttonPreset":null,
      "buttonLabel":null,"removeBackground":false,
      "placement":{"x":0.5,"y":0.5,"width":0.25,"height":0.25}})");
  doc["logo"]["assetId"] = mark.id;
  submit(doc);
  runToEnd(intake().renderJob(host, jobId()));
  const auto map = host.callsOf("renderVideo").at(0);
  EXPECT_EQ(map["videoLogo"], file.string());
  EXPECT_TRUE(map.contains("logoBox"));

  // A video logo whose mark has no file cannot be drawn.
  addClips(1);
  // The mark exists but has no path, so _drawLayers throws after the claim. A picture logo in the
  // same state would simply be left out.
  doc["logo"]["assetId"] = intake().addMark(10, "gone.gif", std::nullopt).id;
  submit(doc);
  EXPECT_EQ(codeOf([&] { runToEnd(intake().renderJob(host, jobId(1))); }), "render_failed");
  EXPECT_EQ(state(jobId(1)), "failed");
}

// Three clips make one job, so one code comes back. Clip 1 has no caption text saved, yet it must
// have its own picture, because the host matches pictures to clips by index.
TEST_P(IntakeRenderTest, MergeJobRendersEveryClipIntoOneMovie) {
  intake().captionSettings().setMode("individual");
  const auto clips = addClips(3);
  intake().captionSettings().save(clips[0], "First");
  intake().captionSettings().save(clips[2], "Third");
  submit(document(true));
  EXPECT_EQ(renderAll(), std::vector<std::string>{""});

  const auto map = host.callsOf("renderVideo").at(0);
  EXPECT_EQ(map["sources"].size(), 3u);
  const std::string output = jobColumn(jobId(), "output_path");
  ASSERT_EQ(map["clipOverlays"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string caption = output + ".caption-" + std::to_string(i) + ".png";
    EXPECT_EQ(map["clipOverlays"][i]["overlay"], caption);
    EXPECT_TRUE(seen.contains(caption));
  }
  EXPECT_EQ(state(jobId()), "ready");
  // No single clip belongs to a merge job, so finishing it marks the clips of the whole batch as
  // ready.
  for (const auto& clip : clips) EXPECT_EQ(clipStatus(clip), "ready");
  EXPECT_EQ(batchStatus(), "ready");
  ASSERT_EQ(intake().descriptions().size(), 1u);
  // One summary line per clip, each with the length the host measured.
  EXPECT_EQ(intake().descriptions()[0].summary,
            "clip0. 3 seconds, frame portrait. Captions: none.\n"
            "clip1. 3 seconds, frame portrait. Captions: none.\n"
            "clip2. 3 seconds, frame portrait. Captions: none.");
}

// Covers the checks renderMerge makes before its claim, in their order. Each must fail the job
// with its own code, settle the batch and leave the host's encoder unused.
TEST_P(IntakeRenderTest, MergeRefusalsFailTheJobBeforeEncoding) {
  struct Case {
    std::string name;
    std::function<void(const std::vector<std::string>& clips)> arrange;
    std::string code;
  };
  // Each case breaks one thing after the batch was submitted. Emptying one of two files leaves one
  // source, below the two a merge needs.
  const std::vector<Case> cases = {
      {"a clip lost its file",
       [&](const auto& clips) { setColumn("assets", "object_key", clips[1], ""); }, "empty_merge"},
      {"a content reference",
       [&](const auto& clips) { setColumn("assets", "object_key", clips[0], "content://v/1"); },
       "render_failed"},
      {"no length", [&](const auto&) { host.fail("durationMs", "unsupported_media"); },
       "unsupported_media"},
      {"trims too long", [&](const auto&) { host.answer("durationMs", 1000); },
       "trim_too_aggressive"},
  };
  for (const auto& c : cases) {
    // The last two cases change this answer, so it is put back before each pass; clips of 3
    // seconds keep 2.2 after both trims, those of 1 second only 0.2.
    host.answer("durationMs", 3000);
    const auto clips = addClips(2);
    Json doc = document(true);
    doc["merge"]["trimStartSec"] = 0.4;
    doc["merge"]["trimEndSec"] = 0.4;
    submit(doc);
    c.arrange(clips);
    const auto id = intake().queuedJobIds().at(0);
    EXPECT_EQ(codeOf([&] { runToEnd(intake().renderJob(host, id)); }), c.code) << c.name;
    EXPECT_EQ(state(id), "failed") << c.name;
    EXPECT_EQ(jobColumn(id, "error_code"), c.code) << c.name;
    EXPECT_EQ(intake().batches().front().status, "failed") << c.name;
  }
  EXPECT_TRUE(host.callsOf("renderVideo").empty());
}

TEST_P(IntakeRenderTest, RetainCompletedMoviesMovesTemporaryMoviesIntoExports) {
  addClips(4);
  submit(document());
  const auto jobs = intake().jobs();
  const auto temporary = scratch() / "vantle-local";
  const auto elsewhere = scratch() / "kept";
  // Job 0: a temporary movie; 1: one elsewhere; 2: a temporary one that is gone; 3: a temporary
  // one whose export name is taken by a folder, so its copy cannot be renamed.
  const std::vector<fs::path> outputs = {temporary / "a.mp4", elsewhere / "b.mp4",
                                         temporary / "c.mp4", temporary / "d.mp4"};
  // The rows are marked ready by hand, without a render, so that the movies can lie wherever the
  // cases need them.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (i != 2) testing::writeFile(outputs[i], "movie " + std::to_string(i));
    setColumn("jobs", "state", jobs[i].id, "ready");
    setColumn("jobs", "output_path", jobs[i].id, outputs[i].string());
  }
  // Without a root there is no "exports" folder to copy into, and the call must leave the rows as
  // they are.
  if (!ledger().storageRoot()) {
    intake().retainCompletedMovies();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(jobColumn(jobs[i].id, "output_path"), outputs[i].string());
    }
    return;
  }
  const fs::path exports = fs::path(*ledger().storageRoot()) / "exports";
  fs::create_directories(exports / (jobs[3].id + ".mp4"));
  intake().retainCompletedMovies();

  const auto kept = exports / (jobs[0].id + ".mp4");
  EXPECT_EQ(jobColumn(jobs[0].id, "output_path"), kept.string());
  EXPECT_EQ(testing::readFile(kept), "movie 0");
  // The movie is copied, not moved: the original stays on disk after the job has its new path.
  EXPECT_TRUE(fs::exists(outputs[0]));
  for (std::size_t i = 1; i < jobs.size(); ++i) {
    EXPECT_EQ(jobColumn(jobs[i].id, "output_path"), outputs[i].string()) << i;
  }
  // The failed rename must take its partial name with it, or a whole copy would be left over in
  // "exports".
  EXPECT_FALSE(fs::exists(exports / (jobs[3].id + ".mp4.retaining")));
}

// A task with nothing to wait for, for steps that must return one.
QCoro::Task<> nothingMore() { co_return; }

// The co_await makes this a coroutine, so the exception is kept in the task and comes out where
// the queue awaits it, not at the call.
QCoro::Task<> failingWith(std::string code) {
  co_await nothingMore();
  throw QuotaException(code);
}

// Renders the queue with steps that note what they are told, as "<step>:<position>[:<code>]".
struct QueueLog {
  std::vector<std::string> steps;
  std::vector<std::string> outputs;

  // The steps hold a pointer to this log, so it must outlive the run they are passed to.
  RenderQueueSteps record() {
    RenderQueueSteps queue;
    queue.started = [this](std::size_t position, const StoredJob&) {
      steps.push_back("started:" + std::to_string(position));
    };
    queue.rendered = [this](std::size_t position, StoredJob, std::string output) {
      steps.push_back("rendered:" + std::to_string(position));
      outputs.push_back(std::move(output));
      return nothingMore();
    };
    queue.finished = [this](std::size_t position, const StoredJob&, const std::string&,
                            std::exception_ptr failure) {
      std::string step = "finished:" + std::to_string(position);
      // Rethrown inside codeOf to turn the stored exception back into its code; a job without a
      // failure adds nothing after its position.
      if (failure) step += ":" + codeOf([&] { std::rethrow_exception(failure); });
      steps.push_back(step);
    };
    return queue;
  }
};

// The middle job fails, so its "rendered" step is missing while "finished" still comes, with the
// code. Positions go on counting, and the third job renders as usual.
TEST_P(IntakeRenderTest, QueueRendersEveryJobInOrderPastAFailure) {
  addClips(3);
  submit(document());
  failingSource = *intake().batchItems(intake().batches().front().id).at(1).objectKey;
  const auto jobs = intake().jobs();
  QueueLog log;
  runToEnd(RenderQueue(intake()).run(host, log.record()));

  EXPECT_EQ(log.steps, (std::vector<std::string>{"started:0", "rendered:0", "finished:0",
                                                 "started:1", "finished:1:render_failed",
                                                 "started:2", "rendered:2", "finished:2"}));
  const fs::path folder = ledger().storageRoot() ? fs::path(*ledger().storageRoot()) / "exports"
                                                 : privateTempFolder() / "vantle-local";
  // Two paths for three jobs: the step that hands over a movie is not called for the failed one.
  EXPECT_EQ(log.outputs, (std::vector<std::string>{(folder / (jobs[0].id + ".mp4")).string(),
                                                   (folder / (jobs[2].id + ".mp4")).string()}));
  EXPECT_EQ(state(jobs[0].id), "ready");
  EXPECT_EQ(state(jobs[1].id), "failed");
  EXPECT_EQ(state(jobs[2].id), "ready");
  EXPECT_EQ(batchStatus(), "failed");

  // Nothing is queued any more: a second run renders nothing.
  QueueLog again;
  runToEnd(RenderQueue(intake()).run(host, again.record()));
  EXPECT_TRUE(again.steps.empty());
}

// The queue says once, before the first render, which jobs it took; each names its batch and
// clip, the merge job no clip.
TEST_P(IntakeRenderTest, QueueTellsTheJobsItTookAndEachJobNamesItsMovie) {
  const auto clips = addClips(2);
  submit(document());
  const std::string batchId = intake().batches().front().id;
  std::vector<std::vector<StoredJob>> taken;
  std::size_t startedBeforeTaken = 0;
  QueueLog log;
  RenderQueueSteps steps = log.record();
  steps.taken = [&](const std::vector<StoredJob>& jobs) {
    // Notes how many steps the log had when the jobs were told; 0 means no job had started.
    startedBeforeTaken = log.steps.size();
    taken.push_back(jobs);
  };
  runToEnd(RenderQueue(intake()).run(host, std::move(steps)));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(startedBeforeTaken, 0u);
  EXPECT_EQ(taken[0], intake().jobs());
  // The name is the clip's stored one with its ending, read through the job's asset.
  EXPECT_EQ(intake().jobMovie(taken[0][1].id), (JobMovie{batchId, "clip1.mp4"}));

  addClips(2);
  submit(document(true));
  const auto merge = intake().jobs().back();
  const JobMovie merged = intake().jobMovie(merge.id);
  // A merge job has no asset, so the LEFT JOIN in jobMovie finds the row but gives no name; an
  // inner join would report the job as not found.
  EXPECT_FALSE(merged.clipName);
  EXPECT_NE(merged.batchId, batchId);
  EXPECT_EQ(intake().batchItems(merged.batchId).size(), 2u);
  EXPECT_EQ(codeOf([&] { intake().jobMovie("no-such-job"); }), "not_found");
}

// Files are measured ahead of the renders. The host's calls are put in one list to compare their
// order, with "render" standing for an encode.
TEST_P(IntakeRenderTest, QueueAsksTheHostAboutEveryFileBeforeTheFirstRender) {
  addClips(3);
  submit(document());
  std::vector<std::string> files;
  for (const auto& item : intake().batchItems(intake().batches().front().id)) {
    files.push_back(*item.objectKey);
  }
  // What the host answers ahead does not matter: a file it cannot measure renders as before.
  host.fail("durationMs", "unsupported_media");
  QueueLog log;
  runToEnd(RenderQueue(intake()).run(host, log.record()));

  std::vector<std::string> order;
  for (const auto& call : host.calls()) {
    if (call.method == "durationMs") order.push_back(call.arguments.at("path"));
    if (call.method == "renderVideo") order.push_back("render");
  }
  // At least three questions and three renders; the renders measure their finished movies too, so
  // there may be more.
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{files[0], files[1], files[2], "render"}));
  EXPECT_EQ(std::count(order.begin(), order.end(), "render"), 3);
  EXPECT_EQ(log.steps.back(), "finished:2");
  // The measuring of the finished movies fails as well, and _duration turns that into 0 seconds
  // instead of a failed job.
  for (const auto& job : intake().jobs()) EXPECT_EQ(state(job.id), "ready");

  // A merge's clips are asked about once each.
  host.answer("durationMs", 3000);
  addClips(2);
  submit(document(true));
  const std::size_t before = host.callsOf("durationMs").size();
  runToEnd(RenderQueue(intake()).run(host, log.record()));
  EXPECT_EQ(host.callsOf("renderVideo").back().at("sources").size(), 2u);
  // A lower bound, because the finished movie is measured too.
  EXPECT_GE(host.callsOf("durationMs").size(), before + 2);
}

// The caller may choose the path and may fail in its own step after the render. That failure is
// reported as the job's in "finished", although the row already holds the finished movie's path.
TEST_P(IntakeRenderTest, QueueTakesTheCallersPathsAndCountsItsFailuresAsTheJobs) {
  addClips(2);
  submit(document(true));
  const auto jobs = intake().jobs();
  ASSERT_EQ(jobs.size(), 1u);
  QueueLog log;
  RenderQueueSteps steps = log.record();
  steps.output = [this](std::size_t position, const StoredJob& job) {
    EXPECT_FALSE(job.clipId);
    return (scratch() / ("movie-" + std::to_string(position) + ".mp4")).string();
  };
  // This replaces the logging step, which is why the expected log has no "rendered:0".
  steps.rendered = [](std::size_t, StoredJob, std::string) { return failingWith("text_failed"); };
  runToEnd(RenderQueue(intake()).run(host, std::move(steps)));
  EXPECT_EQ(log.steps, (std::vector<std::string>{"started:0", "finished:0:text_failed"}));
  EXPECT_EQ(jobColumn(jobs[0].id, "output_path"), (scratch() / "movie-0.mp4").string());
  EXPECT_EQ(host.callsOf("renderVideo").at(0)["dest"], (scratch() / "movie-0.mp4").string());
}

TEST_P(IntakeRenderTest, QueueStopsWhenTheStopCheckThrows) {
  addClips(3);
  submit(document());
  const auto jobs = intake().jobs();
  QueueLog log;
  RenderQueueSteps steps = log.record();
  int checks = 0;
  steps.checkStop = [&checks] {
    // The queue asks before each job: the first question passes and job 0 renders, the second
    // throws before job 1 starts.
    if (++checks == 2) throw QuotaException("interrupted");
  };
  EXPECT_EQ(codeOf([&] { runToEnd(RenderQueue(intake()).run(host, std::move(steps))); }),
            "interrupted");
  // No step tells of job 1, and the jobs left over keep "accepted", so a later run can take them.
  EXPECT_EQ(log.steps, (std::vector<std::string>{"started:0", "rendered:0", "finished:0"}));
  EXPECT_EQ(state(jobs[0].id), "ready");
  EXPECT_EQ(state(jobs[1].id), "accepted");
  EXPECT_EQ(state(jobs[2].id), "accepted");
}

// Two renders of one job side by side (two windows on one store): the one whose claim moved the
// job out of "accepted" renders it, the other leaves it alone. A clip job claims at once; a merge
// job first measures its clips, so both renders get that far before either claims.
TEST_P(IntakeRenderTest, AJobIsRenderedByTheOneRenderThatClaimedIt) {
  for (const bool merge : {false, true}) {
    SCOPED_TRACE(merge ? "merge" : "clip");
    const std::size_t before = host.callsOf("renderVideo").size();
    addClips(2);
    submit(document(merge));
    const std::string id = intake().queuedJobIds().at(0);
    // A second Intake on the same ledger stands for the other window; the claim has to hold in the
    // database, as the two share no other state here.
    Intake other(ledger());
    const std::string output = (scratch() / (id + ".mp4")).string();
    // Clips go through renderClip, since renderJob would already turn the second render away by
    // the job's state and the claim itself would not be tried.
    auto first = merge ? intake().renderJob(host, id) : intake().renderClip(host, output, id);
    // Started before either is run to its end, so both are under way at the same time.
    auto second = merge ? other.renderJob(host, id) : other.renderClip(host, output, id);
    runToEnd(std::move(first));
    runToEnd(std::move(second));
    EXPECT_EQ(host.callsOf("renderVideo").size(), before + 1);
    EXPECT_EQ(state(id), "ready");
    // The render that lost must not mark the job failed on its way out.
    EXPECT_EQ(jobColumn(id, "error_code"), "<null>");
  }
}

// What the host reads beside the movie while it renders goes once the job has ended, done or
// failed: the overlay, each clip's caption picture of a merge.
TEST_P(IntakeRenderTest, ScratchPicturesGoWhenTheMovieIsDoneOrFailed) {
  struct Case {
    const char* name;
    bool merge;
    bool fail;
  };
  for (const Case& c : {Case{"clip", false, false}, Case{"merge", true, false},
                        Case{"failed clip", false, true}, Case{"failed merge", true, true}}) {
    SCOPED_TRACE(c.name);
    // Entries of earlier passes would hide an empty result in this one.
    seen.clear();
    intake().captionSettings().setMode(c.merge ? "individual" : "shared");
    addClips(c.merge ? 2 : 1);
    // Read before submitting, while the clips are still the current items; the first one is also
    // the first source of the merge.
    failingSource = c.fail ? *intake().items().at(0).objectKey : "";
    submit(document(c.merge));
    const std::string id = intake().queuedJobIds().back();
    const std::string output = (scratch() / (id + ".mp4")).string();
    const std::string code = codeOf([&] {
      runToEnd(c.merge ? intake().renderMerge(host, output, id)
                       : intake().renderClip(host, output, id));
    });
    EXPECT_EQ(code, c.fail ? "render_failed" : "");
    EXPECT_EQ(state(id), c.fail ? "failed" : "ready");
    // A failing host throws before it keeps the pictures, so seen is empty then and the folder
    // listing below is what proves the cleanup.
    if (!c.fail) {
      EXPECT_FALSE(seen.empty());
    }
    for (const auto& [path, bytes] : seen) EXPECT_FALSE(fs::exists(path)) << path;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch())) {
      const std::string name = entry.path().filename().string();
      // Scratch names begin with the movie's name, which begins with the job id, so the uploaded
      // clips are not counted.
      if (name.starts_with(id)) left.push_back(name);
    }
    EXPECT_EQ(left, c.fail ? std::vector<std::string>{} : std::vector<std::string>{id + ".mp4"});
  }
}

// A video logo with its background removed is matted into a movie beside the output; it is the
// render's scratch too and goes with the overlay once the movie is done.
TEST_P(IntakeRenderTest, AMattedVideoLogoGoesWhenTheMovieIsDone) {
  const fs::path logo = scratch() / "logo.mp4";
  // Matting decodes the logo, so this test needs a real video: one second of green at 8 frames,
  // with a red square of 12 by 12 pixels in a 32 by 32 frame.
  const ProcessResult made = testing::makeClip(
      logo, {"-f", "lavfi", "-i",
             "color=c=0x00FF00:s=32x32:r=8:d=1,drawbox=x=10:y=10:w=12:h=12:color=red:t=fill",
             "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_TRUE(made.succeeded()) << made.standardError;
  addClips(1);
  const auto mark =
      intake().addMark(static_cast<std::int64_t>(fs::file_size(logo)), "logo.mp4", logo.string());
  Json doc = document();
  doc["logo"] = Json::parse(R"({"kind":"video_overlay","assetId":null,"buttonPreset":null,
      "buttonLabel":null,"removeBackground":true,
      "placement":{"x":0.5,"y":0.5,"width":0.25,"height":0.25}})");
  doc["logo"]["assetId"] = mark.id;
  submit(doc);
  const std::string output = (scratch() / "movie.mp4").string();
  runToEnd(intake().renderClip(host, output, jobId()));
  // The host gets the matte and not the uploaded logo, under the name ScratchFiles deletes.
  EXPECT_EQ(host.callsOf("renderVideo").at(0)["videoLogo"], output + ".matte.mov");
  EXPECT_TRUE(seen.contains(output + ".matte.mov"));
  EXPECT_FALSE(fs::exists(output + ".matte.mov"));
  EXPECT_FALSE(fs::exists(output + ".overlay.png"));
  // The uploaded file belongs to the mark and must outlive the render, as later movies may use it.
  EXPECT_TRUE(fs::exists(logo));
  EXPECT_EQ(state(jobId()), "ready");
}

// Jobs queued by another run that is still alive are that run's: this run's queue leaves them.
TEST_P(IntakeRenderTest, TheQueueLeavesJobsOfAnotherLiveRun) {
  addClips(2);
  submit(document());
  const auto jobs = intake().jobs();
  // Process 1 runs as long as the system does, so it can stand for another live run; its start
  // time goes with the id into the job's row.
  const auto init = processStartTime(1);
  ASSERT_TRUE(init.has_value());
  SQLite::Statement other(db(), "UPDATE jobs SET run_pid = 1, run_started = ? WHERE id = ?");
  other.bind(1, static_cast<int64_t>(*init));
  other.bind(2, jobs[1].id);
  other.exec();
  EXPECT_EQ(intake().queuedJobIds(), std::vector<std::string>{jobs[0].id});
  QueueLog log;
  runToEnd(RenderQueue(intake()).run(host, log.record()));
  EXPECT_EQ(log.steps, (std::vector<std::string>{"started:0", "rendered:0", "finished:0"}));
  EXPECT_EQ(state(jobs[0].id), "ready");
  EXPECT_EQ(state(jobs[1].id), "accepted");
  // The claim writes this process over whatever the row held, so the finished job names the run
  // that rendered it.
  EXPECT_EQ(jobColumn(jobs[0].id, "run_pid"), std::to_string(::getpid()));
}

// An "exports" folder that cannot be made fails the job with a code, in the queue as alone; the
// batch ends failed instead of waiting for it.
TEST_P(IntakeRenderTest, AMovieWithNoPlaceFailsItsJobWithACode) {
  if (!ledger().storageRoot()) GTEST_SKIP() << "only a store with a root has an exports folder";
  // A plain file with the folder's name makes create_directories fail.
  testing::writeFile(fs::path(*ledger().storageRoot()) / "exports", "a file, no folder");
  addClips(2);
  submit(document());
  const auto jobs = intake().jobs();
  EXPECT_EQ(codeOf([&] { runToEnd(intake().renderJob(host, jobs[0].id)); }), "file_access_failed");
  QueueLog log;
  runToEnd(RenderQueue(intake()).run(host, log.record()));
  // The first job has already failed on its own, so the queue takes the second alone, at position
  // 0.
  EXPECT_EQ(log.steps, (std::vector<std::string>{"started:0", "finished:0:file_access_failed"}));
  for (const auto& job : jobs) {
    EXPECT_EQ(state(job.id), "failed");
    EXPECT_EQ(jobColumn(job.id, "error_code"), "file_access_failed");
  }
  // Both jobs have a verdict, so the batch can close; a job left "accepted" would keep it
  // "submitted".
  EXPECT_EQ(batchStatus(), "failed");
  EXPECT_TRUE(host.callsOf("renderVideo").empty());
}

// Tests that depend on a root look at storageRoot() themselves, and expect another folder, return
// early or skip.
INSTANTIATE_TEST_SUITE_P(Stores, IntakeRenderTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

}  // namespace
}  // namespace vantle
