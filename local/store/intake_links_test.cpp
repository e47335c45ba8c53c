/*
 * Runs pasted links through the intake on a file store and a memory store, with scripted answers
 * in place of a downloader. A test pastes text with addLinks, sets a report for each link it
 * expects to be probed, then calls check(), which hands the probe and fetch callbacks to
 * probeAccepted and waits for it to end. Outcomes are read back from the assets table or items(),
 * while the vectors in Downloader tell which links were asked about, in what order and with which
 * limits. Reports must be set before check(), because a link without one makes the probe throw.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QEventLoop>
#include <QTimer>
#include <map>

#include "local/channel/run_to_end.h"
#include "local/process/private_temp.h"
#include "local/store/intake.h"
#include "local/store/intake_test_support.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

using testing::IntakeStoreTest;
using testing::StoreKind;

// Stand-ins for the downloader: scripted probe reports per link, and a fetch that writes a small
// video file into the folder it is given (or leaves nothing, or fails).
struct Downloader {
  std::map<std::string, ProbeReport> reports;
  std::vector<std::string> probed;
  std::vector<std::string> fetchedInto;
  // Shared by probe and fetch, so a clip that passes its probe adds two entries, the probe's limit
  // first.
  std::vector<std::chrono::milliseconds> limits;
  enum class Fetch { file, nothing, missingPath, fail } fetchMode = Fetch::file;
  std::string fileBytes = "video bytes";

  // The lambda is a coroutine, so its exception is held in the task and comes out where the task
  // is awaited, not at the call. It holds only a pointer to this object, which must outlive the
  // task.
  LinkProbe probe() {
    return [this](std::string link, std::chrono::milliseconds limit) -> QCoro::Task<ProbeReport> {
      probed.push_back(link);
      limits.push_back(limit);
      const auto found = reports.find(link);
      if (found == reports.end()) throw std::runtime_error("probe crashed");
      co_return found->second;
    };
  }

  LinkFetch fetch() {
    return [this](std::string, std::string destination,
                  std::chrono::milliseconds limit) -> QCoro::Task<std::optional<std::string>> {
      // Recorded before the outcome is chosen, so the fixture can remove the folder even after a
      // fetch that failed.
      fetchedInto.push_back(destination);
      limits.push_back(limit);
      switch (fetchMode) {
        case Fetch::nothing:
          co_return std::nullopt;
        case Fetch::missingPath:
          co_return destination + "/gone.mp4";
        case Fetch::fail:
          throw std::runtime_error("disk full");
        case Fetch::file:
          break;
      }
      // The extension is in upper case on purpose: a copy under "imports" must end in ".mp4",
      // while a file left in place keeps this name.
      const auto path = fs::path(destination) / "video-id.MP4";
      testing::writeFile(path, fileBytes);
      co_return path.string();
    };
  }
};

ProbeReport okReport(std::string title, std::int64_t size) {
  return ProbeReport{true, "", size, std::move(title), "mp4"};
}

class IntakeLinksTest : public IntakeStoreTest {
 protected:
  // With a memory store the fetched file stays in its temporary folder, outside the scratch area,
  // so it is removed here. The error code form of remove_all does not throw on a file system
  // error, which in a destructor would end the program.
  ~IntakeLinksTest() override {
    std::error_code ignored;
    for (const auto& folder : _downloader.fetchedInto) fs::remove_all(folder, ignored);
  }

  // The callbacks are temporaries that live until the whole statement ends, so they are still
  // there while runToEnd drives the task. An exception that leaves probeAccepted reaches the
  // caller of check().
  void check(std::chrono::milliseconds wait = Intake::kProbeLimit) {
    runToEnd(intake().probeAccepted(
        _downloader.probe(), [this](const std::string& name) { progress.push_back(name); },
        _downloader.fetch(), wait));
  }

  struct Row {
    std::string status;
    std::string name;
    std::optional<std::string> dropCode;
    std::optional<long long> declared;
    std::optional<long long> stored;
    std::optional<std::string> objectKey;
    std::string link;
  };
  // Reads the columns straight from the table, so the tests see what was stored. An ASSERT cannot
  // be used in a function that returns a value, hence the EXPECT.
  Row row(const std::string& id) {
    SQLite::Statement row(db(),
                          "SELECT status, name, drop_code, declared_bytes, stored_bytes, "
                          "object_key, source_url FROM assets WHERE id = ?");
    row.bind(1, id);
    EXPECT_TRUE(row.executeStep());
    // Keeps NULL apart from an empty text, so a test can tell that no drop code or object key was
    // set.
    auto text = [&](int i) {
      return row.getColumn(i).isNull() ? std::nullopt : std::optional(row.getColumn(i).getString());
    };
    auto number = [&](int i) {
      return row.getColumn(i).isNull() ? std::nullopt
                                       : std::optional<long long>(row.getColumn(i).getInt64());
    };
    return Row{row.getColumn(0).getString(),
               row.getColumn(1).getString(),
               text(2),
               number(3),
               number(4),
               text(5),
               row.getColumn(6).getString()};
  }

  // Returns an empty id when there is no clip, so the failed expectation is reported instead of an
  // access past the end.
  std::string onlyClip() {
    const auto items = intake().items();
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? "" : items[0].id;
  }

  Downloader _downloader;
  std::vector<std::string> progress;
};

TEST_P(IntakeLinksTest, TextWithoutLinksCreatesNoBatch) {
  intake().addLinks(" ,;\n ");
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 0);
}

TEST_P(IntakeLinksTest, PastedLinksBecomeRemoteClipsOnce) {
  // The upload takes items[0], so the links are expected from items[1] on.
  upload("local.mp4");
  // Newline, comma with space, and semicolon each separate links. Without "si" and "feature" the
  // three YouTube links are one, so two pastes give three remote clips and, with the upload, four
  // items.
  intake().addLinks(
      "https://www.youtube.com/watch?v=a&si=1\nhttp://youtu.be/b, https://vimeo.com/c;"
      "https://www.youtube.com/watch?v=a");
  intake().addLinks("https://www.youtube.com/watch?v=a&feature=share");
  const auto items = intake().items();
  ASSERT_EQ(items.size(), 4u);
  const struct {
    std::string link;
    std::string status;
    std::optional<std::string> dropCode;
  } expected[] = {{"https://www.youtube.com/watch?v=a", "accepted", std::nullopt},
                  {"http://youtu.be/b", "dropped", "bad_host"},
                  {"https://vimeo.com/c", "dropped", "bad_host"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& item = items[i + 1];
    EXPECT_EQ(item.source, "remote");
    EXPECT_EQ(item.name, expected[i].link);
    EXPECT_EQ(item.sourceUrl, expected[i].link);
    EXPECT_EQ(item.status, expected[i].status);
    EXPECT_EQ(item.dropCode, expected[i].dropCode);
    EXPECT_FALSE(item.objectKey);
  }
  EXPECT_EQ(items[2].label(), "http://youtu.be/b");
}

TEST_P(IntakeLinksTest, ProbedAndFetchedLinkRecordsItsFile) {
  intake().addLinks("https://youtu.be/abc?si=x");
  const auto id = onlyClip();
  // A size of 0 stands for none reported, so the 11 bytes of "video bytes" must be recorded
  // instead.
  _downloader.reports["https://youtu.be/abc"] = okReport("A title", 0);
  check();

  EXPECT_EQ(progress, std::vector<std::string>{"https://youtu.be/abc"});
  // The probe gets the default limit of check(), 20 seconds, and the fetch a separate one of 600
  // seconds.
  EXPECT_EQ(_downloader.limits, (std::vector<std::chrono::milliseconds>{
                                    std::chrono::seconds(20), std::chrono::seconds(600)}));
  ASSERT_EQ(_downloader.fetchedInto.size(), 1u);
  const fs::path temporary = _downloader.fetchedInto[0];
  EXPECT_EQ(temporary, privateTempFolder() / "vantle-media" / id);

  const auto clip = row(id);
  EXPECT_EQ(clip.status, "accepted");
  EXPECT_EQ(clip.name, "A title");
  EXPECT_FALSE(clip.dropCode);
  EXPECT_EQ(clip.declared, 11);  // no size reported: the file's length
  EXPECT_EQ(clip.stored, 11);
  ASSERT_TRUE(clip.objectKey);
  EXPECT_EQ(testing::readFile(*clip.objectKey), "video bytes");
  // A store with a root takes the file over under a new 36-character name and removes the
  // temporary folder; one without a root keeps pointing at the fetched file.
  if (const auto& root = ledger().storageRoot()) {
    // The only copy must not stay in the temporary folder that the system cleans.
    const fs::path file(*clip.objectKey);
    EXPECT_EQ(file.parent_path(), fs::path(*root) / "imports");
    EXPECT_EQ(file.extension(), ".mp4");
    EXPECT_EQ(file.stem().string().size(), 36u);
    EXPECT_FALSE(fs::exists(temporary));
  } else {
    EXPECT_EQ(*clip.objectKey, (temporary / "video-id.MP4").string());
  }
}

TEST_P(IntakeLinksTest, DownloadedClipsAreNotProbedAgain) {
  intake().addLinks("https://youtu.be/one");
  _downloader.reports["https://youtu.be/one"] = okReport("One", 500);
  check();
  // A reported size wins over the file's length: 500 is kept although 11 bytes were written.
  EXPECT_EQ(row(onlyClip()).declared, 500);
  intake().addLinks("https://youtu.be/two");
  _downloader.reports["https://youtu.be/two"] = okReport("Two", 7);
  check();
  EXPECT_EQ(_downloader.probed,
            (std::vector<std::string>{"https://youtu.be/one", "https://youtu.be/two"}));
  for (const auto& item : intake().items()) EXPECT_EQ(item.status, "accepted");
}

TEST_P(IntakeLinksTest, AClipWhoseFileIsGoneIsFetchedAgain) {
  intake().addLinks("https://youtu.be/one");
  const auto id = onlyClip();
  // Gives the clip an object key that leads to no file. The key alone must not count as
  // downloaded, or the clip would be skipped for good.
  SQLite::Statement gone(db(), "UPDATE assets SET object_key = ? WHERE id = ?");
  gone.bind(1, (scratch() / "deleted.mp4").string());
  gone.bind(2, id);
  gone.exec();
  _downloader.reports["https://youtu.be/one"] = okReport("One", 5);
  check();
  EXPECT_EQ(_downloader.probed.size(), 1u);
  EXPECT_EQ(testing::readFile(*row(id).objectKey), "video bytes");
}

TEST_P(IntakeLinksTest, FailedChecksDropTheClip) {
  const struct {
    std::string name;
    std::optional<ProbeReport> report;  // none: the probe throws
    Downloader::Fetch fetch;
    std::string code;
    std::string clipName;
    // The reported size is kept even for a dropped clip; 0 is expected when the probe throws.
    std::optional<long long> declared;
  } cases[] = {
      {"private", ProbeReport{false, "private_or_login", 42, "Secret", ""}, Downloader::Fetch::file,
       "private_or_login", "Secret", 42},
      {"no code", ProbeReport{false, "", 0, "", ""}, Downloader::Fetch::file, "unreachable",
       "https://youtu.be/x", 0},
      {"probe throws", std::nullopt, Downloader::Fetch::file, "unreachable", "https://youtu.be/x",
       0},
      {"fetch finds nothing", okReport("Title", 9), Downloader::Fetch::nothing, "unreachable",
       "Title", 9},
      {"fetch names a missing file", okReport("Title", 9), Downloader::Fetch::missingPath,
       "unreachable", "Title", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case pastes the same link, so the previous row has to go for the case to start with a
    // fresh clip.
    db().exec("DELETE FROM assets");
    intake().addLinks("https://youtu.be/x");
    const auto id = onlyClip();
    // Clearing the reports is what makes the probe throw in the case that has none.
    _downloader.reports.clear();
    if (c.report) _downloader.reports["https://youtu.be/x"] = *c.report;
    _downloader.fetchMode = c.fetch;
    check();
    const auto clip = row(id);
    EXPECT_EQ(clip.status, "dropped");
    EXPECT_EQ(clip.dropCode, c.code);
    EXPECT_EQ(clip.name, c.clipName);
    EXPECT_EQ(clip.declared, c.declared);
    EXPECT_FALSE(clip.objectKey);
  }
}

TEST_P(IntakeLinksTest, FetchFailuresPropagate) {
  intake().addLinks("https://youtu.be/x");
  _downloader.reports["https://youtu.be/x"] = okReport("Title", 9);
  _downloader.fetchMode = Downloader::Fetch::fail;
  // Unlike a probe that throws, which drops the clip as "unreachable", a fetch that throws ends
  // the whole check and leaves the clip accepted.
  EXPECT_THROW(check(), std::runtime_error);
  EXPECT_EQ(row(onlyClip()).status, "accepted");
}

TEST_P(IntakeLinksTest, ALinkDroppedByItsCheckCanBePastedAgain) {
  intake().addLinks("https://youtu.be/x?si=1");
  const auto id = onlyClip();
  _downloader.reports["https://youtu.be/x"] = ProbeReport{false, "unreachable", 0, "", ""};
  check();
  EXPECT_EQ(row(id).status, "dropped");

  intake().addLinks("https://youtu.be/x?si=2");
  // The second paste revives the same row: the id is unchanged and the old drop code is cleared,
  // so the next check probes it again.
  EXPECT_EQ(row(id).status, "accepted");
  EXPECT_FALSE(row(id).dropCode);
  EXPECT_EQ(row(id).link, "https://youtu.be/x");
  _downloader.reports["https://youtu.be/x"] = okReport("Now", 3);
  check();
  EXPECT_EQ(row(id).status, "accepted");
  EXPECT_EQ(row(id).name, "Now");
  EXPECT_EQ(intake().items().size(), 1u);
}

TEST_P(IntakeLinksTest, ALinkRefusedByTheRulesStaysRefused) {
  intake().addLinks("http://youtu.be/x");
  // A link refused when pasted is judged by the same rules again, so it keeps its one row and its
  // code.
  intake().addLinks("http://youtu.be/x");
  const auto clip = row(onlyClip());
  EXPECT_EQ(clip.status, "dropped");
  EXPECT_EQ(clip.dropCode, "bad_host");
}

TEST_P(IntakeLinksTest, OnlyAcceptedLinksAreChecked) {
  upload("local.mp4");
  // Of the four items only two may be probed: the upload has no link to check and the http link
  // was refused when pasted.
  intake().addLinks("https://x.com/u/status/1\nhttp://bad.example/v\nhttps://youtu.be/b");
  _downloader.reports["https://x.com/u/status/1"] = okReport("First", 1);
  _downloader.reports["https://youtu.be/b"] = okReport("Second", 1);
  check();
  EXPECT_EQ(progress, (std::vector<std::string>{"https://x.com/u/status/1", "https://youtu.be/b"}));
  EXPECT_EQ(_downloader.probed, progress);
}

TEST_P(IntakeLinksTest, AProbeThatDoesNotAnswerInTimeDropsTheClip) {
  intake().addLinks("https://youtu.be/slow");
  const auto id = onlyClip();
  bool answered = false;
  // The answer comes after 300 ms against a limit of 30 ms. The flag is captured by reference, so
  // the test must not return before this coroutine has finished.
  LinkProbe slow = [&answered](std::string link,
                               std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
    QTimer late;
    late.setSingleShot(true);
    late.start(std::chrono::milliseconds(300));
    co_await qCoro(&late, &QTimer::timeout);
    answered = true;
    co_return okReport(link, 1);
  };
  runToEnd(intake().probeAccepted(slow, {}, _downloader.fetch(), std::chrono::milliseconds(30)));
  EXPECT_FALSE(answered);
  EXPECT_EQ(row(id).status, "dropped");
  EXPECT_EQ(row(id).dropCode, "unreachable");

  // The late answer changes nothing.
  QEventLoop loop;
  // Half a second of event loop lets the 300 ms timer fire and the abandoned probe run to its end.
  QTimer::singleShot(500, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(answered);
  EXPECT_EQ(row(id).status, "dropped");
  EXPECT_TRUE(_downloader.fetchedInto.empty());
}

TEST_P(IntakeLinksTest, NoOpenBatchChecksNothing) {
  // Nothing was pasted or uploaded, so the check must end without an error and without asking the
  // downloader.
  check();
  EXPECT_TRUE(_downloader.probed.empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, IntakeLinksTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

}  // namespace
}  // namespace vantle
