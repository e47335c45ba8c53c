#include "local/app/state/entitlement_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "local/app/state/controller_insides_test.h"
#include "local/app/state/copy.h"
#include "local/app/state/import_copy.h"
#include "local/app/studio/speech_stand_in_test.h"
#include "local/channel/run_to_end.h"
#include "local/helpers/ytdlp_stand_in_test.h"
#include "local/process/child_process.h"
#include "local/process/entry_guard.h"
#include "local/process/private_temp.h"
#include "local/render/caption_document.h"
#include "local/services/background_runner.h"
#include "local/store/intake_test_support.h"
#include "local/testing/ai_service_stand_in.h"
#include "local/testing/fake_host.h"
#include "local/testing/mount_namespace.h"
#include "local/testing/wait_for.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FakeHost;

// A link probe scripted per link: a report, a failure, or an answer that never comes.
struct ScriptedProbe {
  // Keyed by the whole link. A link without an entry is the silent case, so leaving one out is how
  // a test asks for a timeout. The map is read when a link is probed, not when the probe is made.
  std::map<std::string, ProbeReport> reports;
  // The links in the order they were asked for, written before the answer is chosen, so silent
  // links are counted too.
  std::vector<std::string> probed;
  // How many silent links have answered after all. A test that uses one waits for this to leave
  // zero before it ends.
  int late = 0;

  // The closure keeps a pointer to this object, so the ScriptedProbe must outlive the controller
  // that holds the probe. The time limit passed in is ignored: giving up on a silent link is left
  // to the caller, which is what the link test measures.
  LinkProbe probe() {
    return [this](std::string link, milliseconds) -> QCoro::Task<ProbeReport> {
      probed.push_back(link);
      const auto found = reports.find(link);
      if (found == reports.end()) {
        // Answers long after the probe limit of these tests; the test waits for it to end, so
        // nothing is left running when the test goes.
        co_await QCoro::sleepFor(milliseconds(900));
        ++late;
        co_return ProbeReport{true, "", 1, "too late", "mp4"};
      }
      co_return found->second;
    };
  }
};

// Starts from the default caption spec and replaces only the texts and the merge switch, so the
// rest stays a valid design. With merging off, the export tests can expect one render and one
// movie for each clip.
Json studioDocument(const std::vector<std::string>& captions = {"Hello"}) {
  Json doc = Json::parse(defaultCaptionSpec());
  doc["texts"] = Json::array();
  for (const auto& caption : captions) doc["texts"].push_back(captionDocument(caption, "outline"));
  doc["merge"]["enabled"] = false;
  return doc;
}

// The order of the members matters. The host, the ledger and the probe are declared before the
// controller and so are destroyed after it, as the controller's references to them require. The
// temporary folder comes first and is removed last, once the ledger in it is closed.
class ControllerTest : public ::testing::Test {
 protected:
  // Scripts the host but builds no controller, so a test can still put rows into the ledger or
  // change an answer before it calls make().
  ControllerTest() : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())) {
    // The scripted host renders by writing a small file where the movie goes; a source named in
    // `failingSources` fails to render.
    host.answerWith("renderVideo", [this](const Json& map) -> Json {
      const std::string source = map.at("sources").at(0).get<std::string>();
      // Matches any part of the first source's path. addClips() records the scratch path with the
      // clip's name in it, so "broken.mp4" is enough to make that one clip fail.
      for (const auto& failing : failingSources) {
        if (source.find(failing) != std::string::npos) throw HostError("render_failed", "decode");
      }
      // Leaves a file at the destination, which lets the tests look for real movies in the exports
      // folder after a render.
      testing::writeFile(map.at("dest").get<std::string>(), "movie");
      return Json{{"mode", "software"}, {"backend", "libx264"}};
    });
    host.answer("durationMs", 3000);
    // The scripted host finds a picture in every file but one that says it has none.
    host.answerWith("sampleFrame", [](const Json& arguments) -> Json {
      // The content decides, not the name: a file called notes.mp4 that begins with "no picture"
      // is refused like one without a video stream.
      if (testing::readFile(arguments.at("path").get<std::string>()).starts_with("no picture")) {
        throw HostError("unsupported_media", "no video stream");
      }
      return "/frames/frame.png";
    });
  }

  // The service address, its limits and the probe wait are overwritten whatever the caller passed;
  // the speech options are kept. A second call replaces the controller with one that reads the
  // same ledger afresh, which is how a test imitates a restart of the program.
  void make(ControllerOptions options = {}) {
    options.togetherBase = ai.baseUrl();
    options.togetherLimits = {milliseconds(3000), milliseconds(3000), milliseconds(3000),
                              milliseconds(3000)};
    if (!options.fetch.directory) options.fetch = ytdlp.options();
    // Well under the 900 ms after which a silent link answers: the controller gives up at about
    // 300 ms and the answer arrives some 600 ms later, when nobody waits for it.
    options.probeWait = milliseconds(300);
    controller = std::make_unique<EntitlementController>(
        host, ledger, probe.probe(), std::make_unique<YouTubeSession>(host), std::move(options));
    // Attached once the constructor has returned, so the count starts at zero for each make().
    spy = std::make_unique<QSignalSpy>(controller.get(), &EntitlementController::changed);
  }

  // Dereferences without a check. The ledger here is opened from a file, and the tests rely on it
  // having a storage root.
  fs::path root() const { return *ledger.storageRoot(); }
  // Lies beside the data folder rather than in it, so a file found under the root's imports folder
  // was put there by the controller.
  fs::path scratch() const { return fs::path(dir.path().toStdString()) / "scratch"; }
  std::string source(const std::string& name, const std::string& bytes) const {
    const fs::path path = scratch() / name;
    testing::writeFile(path, bytes);
    return path.string();
  }
  MediaSource media(const std::string& name, const std::string& bytes) const {
    return fileMediaSource(name, source(name, bytes));
  }
  // The error code overload gives an empty list when the folder doesn't exist, so "never created"
  // and "created but empty" look the same to a test. The order of a directory listing is
  // unspecified; compare counts, not positions.
  std::vector<std::string> importsFolder() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root() / "imports", ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  int notifications() const { return static_cast<int>(spy->count()); }

  // Clips of the open batch with files, ready to be submitted with a saved design.
  std::vector<std::string> addClips(const std::vector<std::string>& names) {
    // Goes straight to the store, past the import: nothing is copied, and the clips point at their
    // scratch files. The controller's own lists know nothing of them until the reload at the end.
    std::vector<std::string> ids;
    for (const auto& name : names) {
      ids.push_back(
          ControllerInsides::intake(*controller).addUpload(5, name, source(name, "video")).id);
    }
    // Comes after the clips because a design is stored on the open batch, and there is none before
    // the first clip.
    controller->saveStudio(studioDocument().dump());
    controller->addLinks("");  // reloads the clips
    return ids;
  }

  // Declared first because the ledger's path is taken from it during construction.
  QTemporaryDir dir;
  FakeHost host;
  Ledger ledger;
  testing::AiServiceStandIn ai;
  testing::YtDlpStandIn ytdlp;
  ScriptedProbe probe;
  std::vector<std::string> failingSources;
  // Empty until make() runs; a test that skips it would dereference null.
  std::unique_ptr<EntitlementController> controller;
  std::unique_ptr<QSignalSpy> spy;
};

// ---- Construction and loading ----

TEST_F(ControllerTest, AnEmptyStoreSelectsNothingAndNotifiesNothing) {
  make();
  EXPECT_FALSE(controller->selectedBatchId());
  EXPECT_TRUE(controller->items().empty());
  EXPECT_TRUE(controller->selectedItems().empty());
  EXPECT_TRUE(controller->descriptions().empty());
  EXPECT_FALSE(controller->notice());
  EXPECT_EQ(controller->modelId(), "Qwen/Qwen3.5-9B");
  EXPECT_EQ(controller->lengthPreset(), "short");
  EXPECT_EQ(notifications(), 0);
  // The harness counts as a Linux desktop; the launch tests below build on that host.
  EXPECT_EQ(ControllerInsides::background(*controller).host(), DeviceHost::linux);
}

TEST_F(ControllerTest, TheOpenBatchIsSelectedAndAShownBatchStaysSelected) {
  make();
  addClips({"a.mp4"});
  // Submits in the store only, so the jobs are queued and nothing renders. The upload that follows
  // then needs a new batch, and the ledger ends with one submitted and one open.
  ControllerInsides::intake(*controller).submit();
  ControllerInsides::intake(*controller).addUpload(5, "b.mp4", source("b.mp4", "video"));
  // The submitted batch is the newest; the open one is older.
  ledger.database().exec(
      "UPDATE batches SET created_at = '9999-12-31T00:00:00.000Z' WHERE status = 'submitted'");
  // A fresh controller makes its choice from the ledger alone, with no earlier selection to keep.
  // The submitted batch is first in the list, so selecting the open one shows the choice goes by
  // status and not by position.
  make();
  ASSERT_EQ(controller->batches().size(), 2u);
  const StoredBatch submitted = controller->batches().at(0);
  const StoredBatch open = controller->batches().at(1);
  EXPECT_EQ(submitted.status, "submitted");
  EXPECT_EQ(open.status, "open");
  EXPECT_EQ(controller->selectedBatchId(), open.id);
  EXPECT_EQ(controller->selectedItems().at(0).name, "b.mp4");

  // From here the selection is the user's. A later reload has to keep it, although the open batch
  // would be chosen on a fresh start.
  controller->showBatch(submitted.id);
  EXPECT_EQ(notifications(), 1);
  EXPECT_EQ(controller->selectedItems().at(0).name, "a.mp4");
  runToEnd(controller->checkLinks());  // reloads the library
  EXPECT_EQ(controller->selectedBatchId(), submitted.id);
}

// The row is written before make() because the choices are read while the controller is built. The
// word in checked_at isn't a date: having a value there is enough for keyChecked() to be true.
TEST_F(ControllerTest, KeptAiChoicesAreLoaded) {
  ledger.database().exec(
      "INSERT INTO ai_preferences (id, model_id, key_mask, length_preset, checked_at) "
      "VALUES (1, 'meta/llama', '\u2022\u2022\u2022\u2022abcd', 'long', 'then')");
  make();
  EXPECT_EQ(controller->keyMask(), "\u2022\u2022\u2022\u2022abcd");
  EXPECT_TRUE(controller->keyChecked());
  EXPECT_EQ(controller->modelId(), "meta/llama");
  EXPECT_EQ(controller->lengthPreset(), "long");
}

// ---- Launch ----

TEST_F(ControllerTest, LaunchRunsOnceAndTheForegroundClearsTheNotice) {
  make();
  runToEnd(controller->onLaunch());
  EXPECT_TRUE(controller->launched());
  EXPECT_EQ(notifications(), 1);
  EXPECT_TRUE(host.callsOf("background").empty());  // the harness is no hand-over
  // The second launch returns without notifying, so the count stays at one.
  runToEnd(controller->onLaunch());
  EXPECT_EQ(notifications(), 1);

  controller->move(0, 0);
  // A text that isn't valid JSON is the shortest way to a notice; several tests below use it. The
  // move before it changes nothing, as both positions are equal.
  controller->saveStudio("{");  // leaves a notice
  ASSERT_TRUE(controller->notice());
  runToEnd(controller->bringToFront());
  EXPECT_FALSE(controller->notice());
  EXPECT_FALSE(controller->publishEvent());
  EXPECT_TRUE(ControllerInsides::background(*controller).foreground());
  EXPECT_TRUE(controller->desktopPublishingDisabled());
  EXPECT_TRUE(host.callsOf("openedTarget").empty());
  EXPECT_TRUE(host.callsOf("publishBrowser").empty());
}

// The launch of a background hand-over renders each queued job once, even when Export is pressed
// while it runs; afterwards the library shows the rendered batch.
class HandOverTest : public ControllerTest {
 protected:
  // The base fixture is built first and the variable is removed before the test body calls make(),
  // so the controller is built as it would be outside the harness. The value is copied into a
  // string because the pointer from getenv() may not survive unsetenv().
  HandOverTest() {
    if (const char* value = std::getenv(kTestHarnessVariable)) _saved = value;
    unsetenv(kTestHarnessVariable);
  }
  // Puts the value back only if there was one, leaving the environment as it was for the tests
  // that follow in this process. This body runs before the base fixture destroys the controller.
  ~HandOverTest() override {
    if (_saved) setenv(kTestHarnessVariable, _saved->c_str(), 1);
  }

 private:
  std::optional<std::string> _saved;
};

TEST_F(HandOverTest, ExportDuringTheRefreshRendersNothingTwice) {
  make();
  addClips({"a.mp4", "b.mp4"});
  ControllerInsides::intake(*controller).submit();
  // Opens a second batch that was never submitted. It must come through the refresh unrendered and
  // still open.
  ControllerInsides::intake(*controller).addUpload(5, "later.mp4", source("later.mp4", "video"));
  host.answer("background", true);
  // Keeps the first render suspended, so the test can press Export at a moment when the refresh is
  // certainly running.
  host.hold("renderVideo");

  bool launched = false;
  // The closure outlives the task: a coroutine lambda keeps its captures in the closure.
  auto launching = [&]() -> QCoro::Task<> {
    co_await controller->onLaunch();
    launched = true;
  };
  // The task runs at once up to its first suspension and is kept in a variable until it ends.
  // Waiting for exactly one held render also shows the queue doesn't start both jobs together.
  auto launch = launching();
  ASSERT_TRUE(testing::waitFor([&] { return host.waiting("renderVideo") == 1; }));
  EXPECT_TRUE(controller->submitting());
  // The refresh holds the same busy flag as an export, so this call returns an empty list without
  // touching the queue.
  EXPECT_TRUE(runToEnd(controller->submit()).empty());

  // The condition does work as well: whenever it is evaluated it lets go a render that waits. The
  // second render begins only after the first was released, so one release before the loop
  // wouldn't be enough.
  ASSERT_TRUE(testing::waitFor([&] {
    if (host.waiting("renderVideo") > 0) host.release("renderVideo");
    return launched;
  }));
  // Two jobs, two renders. A third would mean that Export had taken a queued job again or that the
  // open batch was rendered too.
  EXPECT_EQ(host.callsOf("renderVideo").size(), 2u);
  EXPECT_FALSE(controller->submitting());
  // The library was reloaded after the refresh: the submitted batch is ready, the open one waits.
  ASSERT_EQ(controller->batches().size(), 2u);
  EXPECT_EQ(controller->batches().at(1).status, "ready");
  EXPECT_EQ(controller->batches().at(0).status, "open");
}

// ---- Import ----

TEST_F(ControllerTest, ImportKeepsGoodFilesAndNamesTheRefusedOnes) {
  make();
  std::vector<MediaSource> sources;
  sources.push_back(media("clip.MOV", "movie bytes"));
  sources.push_back(media("notes.txt", "text"));
  sources.push_back(media("video", "no extension"));
  // Has an accepted extension, so unlike the two before it this one gets as far as the copy and is
  // refused there for having no bytes. That is why the sum at the end counts three copies begun
  // but only two with a last chunk.
  sources.push_back(media("empty.mp4", ""));
  sources.push_back(media("last.webm", "webm bytes"));
  runToEnd(controller->importVideos(std::move(sources)));

  ASSERT_EQ(controller->items().size(), 2u);
  EXPECT_EQ(controller->items()[0].name, "clip.MOV");
  EXPECT_EQ(controller->items()[1].name, "last.webm");
  EXPECT_EQ(testing::readFile(*controller->items()[0].objectKey), "movie bytes");
  // The stored name carries the extension in lower case, while the clip's shown name keeps the
  // user's "clip.MOV".
  EXPECT_TRUE(fs::path(*controller->items()[0].objectKey).string().ends_with(".mov"));
  EXPECT_EQ(controller->importErrors(),
            (std::vector<ImportError>{{"unsupported_media", "notes.txt"},
                                      {"unsupported_media", "video"},
                                      {"unsupported_media", "empty.mp4"}}));
  // Two files kept, nothing else: no partial or refused copy.
  EXPECT_EQ(importsFolder().size(), 2u);
  EXPECT_FALSE(controller->importing());
  EXPECT_FALSE(controller->importingName());
  // Start, then a name and a reload for each of the five, then the end; and for each of the three
  // copied the start of its copy and, for the two with bytes, the last chunk copied.
  EXPECT_EQ(notifications(), 1 + 5 * 2 + 1 + 3 + 2);

  controller->clearErrors();
  EXPECT_TRUE(controller->importErrors().empty());
}

TEST_F(ControllerTest, TheImportTellsHowFarTheFileIsCopied) {
  make();
  // Three chunks of the copy.
  const std::int64_t size = 2 * kImportChunkBytes + 1000;
  std::vector<std::pair<std::string, EntitlementController::ImportProgress>> seen;
  // The connection lasts as long as the controller, but the closure writes into a local of this
  // body. Run the import to its end here, so no change is announced once the local is gone.
  QObject::connect(controller.get(), &EntitlementController::changed, [&] {
    if (const auto& now = controller->importProgress()) {
      seen.emplace_back(controller->importingName().value_or(""), *now);
    }
  });
  std::vector<MediaSource> sources;
  sources.push_back(media("large.mp4", std::string(static_cast<std::size_t>(size), 'v')));
  runToEnd(controller->importVideos(std::move(sources)));
  ASSERT_EQ(controller->items().size(), 1u);
  // Only a lower bound, because progress is announced at most ten times a second: on a fast disk
  // the middle chunks may pass unannounced. The start and the last chunk are what a test can count
  // on.
  ASSERT_GE(seen.size(), 2u);
  // From nothing to all of it, never more, and the size is the file's from the start.
  EXPECT_EQ(seen.front().first, "large.mp4");
  EXPECT_EQ(seen.front().second.copied, 0);
  EXPECT_EQ(seen.back().second.copied, size);
  for (const auto& [name, progress] : seen) {
    EXPECT_EQ(progress.total, size);
    EXPECT_LE(progress.copied, size);
  }
  EXPECT_FALSE(controller->importProgress());
}

TEST_F(ControllerTest, AFileWithoutPictureIsRefusedAtImport) {
  make();
  std::vector<MediaSource> sources;
  sources.push_back(media("notes.mp4", "no picture, only twenty bytes of text"));
  sources.push_back(media("clip.mp4", "movie bytes"));
  runToEnd(controller->importVideos(std::move(sources)));
  ASSERT_EQ(controller->items().size(), 1u);
  EXPECT_EQ(controller->items()[0].name, "clip.mp4");
  EXPECT_EQ(controller->importErrors(),
            (std::vector<ImportError>{{"unsupported_media", "notes.mp4"}}));
  // The copy was measured where it lies; the refused one is gone.
  ASSERT_EQ(host.callsOf("sampleFrame").size(), 2u);
  EXPECT_TRUE(host.callsOf("sampleFrame")[0].at("path").get<std::string>().starts_with(
      (root() / "imports").string()));
  // Both copies were made before the host was asked for a picture, so the refused one had to be
  // deleted again.
  EXPECT_EQ(importsFolder().size(), 1u);
}

// A file that changes while it is copied: its copy has another size than the file had.
TEST_F(ControllerTest, ACopyOfAnotherSizeIsRefusedAndLeavesNothing) {
  make();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"cut.mp4", [](const fs::path& file) { fs::resize_file(file, 10); }},
      {"grown.mp4",
       [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more bytes"; }},
  };
  for (const Case& c : cases) {
    // 102400 bytes. The first case leaves 10 of them; the second appends the 10 bytes of "more
    // bytes" and makes 102410. One copy is therefore too short and the other too long.
    const fs::path file = source(c.name, std::string(100 * 1024, 'm'));
    MediaSource changing = fileMediaSource(c.name, file.string());
    // Wraps the real opener: the stream is opened first and the file changed before a byte is
    // copied. The original is captured by value because this very member is being replaced, and
    // the source is moved away afterwards.
    changing.openRead = [open = changing.openRead, file, change = c.change] {
      auto stream = open();
      change(file);
      return stream;
    };
    std::vector<MediaSource> sources;
    sources.push_back(std::move(changing));
    runToEnd(controller->importVideos(std::move(sources)));
    // A copy of the wrong size has its own code, upload_incomplete; a copy that can't be made at
    // all gives file_import_failed, as in the next tests.
    EXPECT_EQ(controller->importErrors(), (std::vector<ImportError>{{"upload_incomplete", c.name}}))
        << c.name;
    EXPECT_TRUE(controller->items().empty()) << c.name;
    EXPECT_TRUE(importsFolder().empty()) << c.name;
    // Empties the list so that the next case is compared with its own error only.
    controller->clearErrors();
  }
}

TEST_F(ControllerTest, AnImportsFolderThatCannotBeWrittenFailsAndLeavesNothing) {
  make();
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> mend;
  };
  // Declared before the cases, whose closures hold it by reference.
  const fs::path imports = root() / "imports";
  const std::vector<Case> cases = {
      // Something else stands where the folder goes (this holds for root too).
      {"a file", [&] { testing::writeFile(imports, "not a folder"); },
       [&] { fs::remove(imports); }},
      // A folder without write access (root passes any permission: skipped below).
      {"read-only",
       [&] {
         fs::create_directories(imports);
         fs::permissions(imports, fs::perms::owner_read | fs::perms::owner_exec);
       },
       [&] {
         // Access is given back first, so that whatever a failing case may have left inside can be
         // listed and removed.
         fs::permissions(imports, fs::perms::owner_all);
         fs::remove_all(imports);
       }},
  };
  for (const auto& c : cases) {
    // Permissions don't stop root, so the import would succeed and the case would prove nothing.
    if (std::string(c.name) == "read-only" && ::geteuid() == 0) continue;
    c.spoil();
    std::vector<MediaSource> sources;
    sources.push_back(media("clip.mp4", "bytes"));
    runToEnd(controller->importVideos(std::move(sources)));
    EXPECT_EQ(controller->importErrors(),
              (std::vector<ImportError>{{"file_import_failed", "clip.mp4"}}))
        << c.name;
    EXPECT_TRUE(controller->items().empty()) << c.name;
    c.mend();
    // Each case has to leave the path free, because the next one puts something else there.
    EXPECT_FALSE(fs::exists(imports)) << c.name;
    controller->clearErrors();
  }
}

TEST_F(ControllerTest, AFullDiskFailsTheImportAndLeavesNothing) {
  // The small disk is mounted in a namespace of its own, so the rest of the machine never sees it.
  // Outside such a namespace the test only starts itself again inside one and returns.
  if (!testing::inPrivateMountNamespace()) return testing::rerunInPrivateMountNamespace();
  make();
  fs::create_directories(root() / "imports");
  // An empty string means the mount worked; otherwise it holds the reason, and the test is
  // skipped. The folder was created just before because a mount needs an existing place.
  if (auto refused = testing::mountTmpfs(root() / "imports", "64k"); !refused.empty()) {
    GTEST_SKIP() << refused;
  }
  std::vector<MediaSource> sources;
  // 512 KB can't fit on the 64 KB disk, so the write fails partway. The small file comes second on
  // purpose: if the partial copy stayed, the disk would still be full and this import would fail
  // too.
  sources.push_back(media("big.mp4", std::string(512 * 1024, 'v')));
  sources.push_back(media("small.mp4", "fits"));
  runToEnd(controller->importVideos(std::move(sources)));
  EXPECT_EQ(controller->importErrors(),
            (std::vector<ImportError>{{"file_import_failed", "big.mp4"}}));
  ASSERT_EQ(controller->items().size(), 1u);
  EXPECT_EQ(controller->items()[0].name, "small.mp4");
  EXPECT_EQ(importsFolder().size(), 1u);
}

TEST_F(ControllerTest, AnUnreadableSourceFailsWithoutAFile) {
  make();
  std::vector<MediaSource> sources;
  // Nothing was ever written at this path. Building the source doesn't fail; the import does, and
  // its code goes to the list of errors rather than out of the operation.
  sources.push_back(fileMediaSource("gone.mp4", (scratch() / "gone.mp4").string()));
  runToEnd(controller->importVideos(std::move(sources)));
  EXPECT_EQ(controller->importErrors(),
            (std::vector<ImportError>{{"file_import_failed", "gone.mp4"}}));
  EXPECT_TRUE(importsFolder().empty());
}

TEST_F(ControllerTest, PickedVideosAreImported) {
  make();
  const std::string path = source("picked.mkv", "mkv bytes");
  host.answer("pickVideos", Json::array({{{"name", "picked.mkv"}, {"bytes", 9}, {"uri", path}},
                                         {{"name", "elsewhere.mp4"}, {"bytes", 12}}}));
  runToEnd(controller->addVideo());
  ASSERT_EQ(controller->items().size(), 2u);
  // A pick without a path is recorded as it is; the file is copied under the root.
  EXPECT_EQ(controller->items()[0].name, "elsewhere.mp4");
  EXPECT_FALSE(controller->items()[0].objectKey);
  EXPECT_EQ(controller->items()[1].name, "picked.mkv");
  EXPECT_EQ(testing::readFile(*controller->items()[1].objectKey), "mkv bytes");

  // A null answer stands for no pick, and the operation ends without a single notification.
  host.answer("pickVideos", nullptr);
  const int before = notifications();
  runToEnd(controller->addVideo());
  EXPECT_EQ(notifications(), before);
}

// ---- Links ----

TEST_F(ControllerTest, CheckingLinksFetchesTheGoodOneAndDropsTheOthers) {
  const std::string good = "https://www.youtube.com/watch?v=good0000001";
  const std::string bad = "https://www.youtube.com/watch?v=private0001";
  // Has no report, so the probe keeps silent past the 300 ms limit and the link is dropped as
  // unreachable.
  const std::string silent = "https://www.youtube.com/watch?v=silent00001";
  probe.reports[good] = ProbeReport{true, "", 1000, "Good video", "mp4"};
  probe.reports[bad] = ProbeReport{false, "private_or_login", 0, "", ""};
  ytdlp.write("mode", "fetch");
  // A file name and its size in bytes. The 1000 is found again in the size of the stored file,
  // which ties that file to this fetch.
  ytdlp.write("fetch-files", "good.mp4 1000\n");
  make();

  std::vector<std::optional<std::string>> shown;
  QObject::connect(controller.get(), &EntitlementController::changed,
                   [&] { shown.push_back(controller->currentLink()); });
  runToEnd(controller->addAndCheckLinks(good + "\n" + bad + "\n" + silent));

  // One after another in the order of the text; the dropped second link doesn't keep the third
  // from being checked.
  EXPECT_EQ(probe.probed, (std::vector<std::string>{good, bad, silent}));
  ASSERT_EQ(controller->items().size(), 3u);
  std::map<std::string, StoredAsset> byLink;
  for (const auto& item : controller->items()) byLink[*item.sourceUrl] = item;
  EXPECT_EQ(byLink[good].status, "accepted");
  EXPECT_EQ(fs::file_size(*byLink[good].objectKey), 1000u);
  EXPECT_TRUE(
      fs::path(*byLink[good].objectKey).string().starts_with((root() / "imports").string()));
  EXPECT_EQ(byLink[bad].dropCode, "private_or_login");
  EXPECT_EQ(byLink[silent].dropCode, "unreachable");
  EXPECT_FALSE(controller->checkingLinks());
  EXPECT_FALSE(controller->currentLink());
  EXPECT_FALSE(controller->notice());
  // Each link was shown while it was checked.
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const auto& s) { return s.has_value(); }),
            3);

  // A blank text checks nothing.
  runToEnd(controller->addAndCheckLinks("  \n "));
  EXPECT_EQ(probe.probed.size(), 3u);

  // The late answer changes nothing.
  ASSERT_TRUE(testing::waitFor([&] { return probe.late != 0; }));
  // Gives the event loop one more turn, so anything the late answer might set off has happened
  // before the store is read.
  ASSERT_TRUE(testing::turnPassed());
  // Read from the store and not from the controller's list, which would look unchanged simply for
  // want of a reload. The silent link was added last, so it is the one at the back.
  EXPECT_EQ(ControllerInsides::intake(*controller).items().size(), 3u);
  EXPECT_EQ(ControllerInsides::intake(*controller).items().back().dropCode, "unreachable");
}

TEST_F(ControllerTest, AFetchThatFailsShowsUnreachable) {
  const std::string good = "https://www.youtube.com/watch?v=good0000001";
  probe.reports[good] = ProbeReport{true, "", 1000, "Good video", "mp4"};
  ytdlp.write("mode", "fetch");
  ytdlp.write("fetch-files", "good.mp4 1000\n");
  make();
  // The fetched file cannot be moved into the store.
  testing::writeFile(root() / "imports", "a file where the folder goes");
  runToEnd(controller->addAndCheckLinks(good));
  EXPECT_EQ(controller->notice(), "unreachable");
  // The flag has to fall on the failing path too, or every later check would return at once.
  EXPECT_FALSE(controller->checkingLinks());
}

// ---- Clips and captions ----

TEST_F(ControllerTest, MovesOutsideTheListOrInPlaceDoNothing) {
  make();
  const auto ids = addClips({"a.mp4", "b.mp4", "c.mp4"});
  const int before = notifications();
  // With three clips the valid positions are 0 to 2. The pairs try the same place, a negative
  // start, and a target and a start one past the end.
  for (auto [from, to] : std::vector<std::pair<int, int>>{{0, 0}, {-1, 1}, {0, 3}, {3, 0}}) {
    controller->move(from, to);
  }
  EXPECT_EQ(notifications(), before);

  // The target is the position after the move: a, b, c becomes b, c, a.
  controller->move(0, 2);
  EXPECT_EQ(notifications(), before + 1);
  std::vector<std::string> order;
  for (const auto& item : controller->items()) order.push_back(item.id);
  EXPECT_EQ(order, (std::vector<std::string>{ids[1], ids[2], ids[0]}));
}

class SpeechTest : public ControllerTest {
 protected:
  SpeechTest() : _folder("vantle-controller-speech-") {
    ControllerOptions options;
    options.speech = testing::speechStandIn(_folder.path());
    make(options);
    const std::string clip = (scratch() / "spoken.mp4").string();
    // No source() call has created the scratch folder yet, and the clip is written straight into
    // it.
    fs::create_directories(scratch());
    EXPECT_TRUE(testing::makeSpokenClip(clip));
    clipId = ControllerInsides::intake(*controller).addUpload(5, "spoken.mp4", clip).id;
    controller->addLinks("");
  }
  fs::path bin() const { return _folder.path() / "bin"; }
  void caption(const std::string& json) const { testing::writeFile(bin() / "caption.json", json); }

  std::string clipId;

 private:
  PrivateTempDir _folder;
};

TEST_F(SpeechTest, SharedRecognitionIsCutTo120CodePointsAndStoresNothing) {
  const std::string word = "\u00e9t\u00e9 ";  // 4 code points, 6 bytes
  std::string first;
  for (int i = 0; i < 25; ++i) first += word;  // 100 code points
  std::string second(49, 'x');                 // joined: 100 + 1 + 49 = 150
  caption(R"({"transcription":[{"offsets":{"from":0,"to":500},"text":")" + first +
          R"("},{"offsets":{"from":500,"to":1000},"text":")" + second + R"("}]})");
  const auto text = runToEnd(controller->recognizeCaption(clipId, true));
  ASSERT_TRUE(text);
  // Tells code points from bytes. Each word is 4 code points in 6 bytes, so a cut at 120 bytes
  // would keep 20 words, only 80 code points, and could split a character in other texts.
  EXPECT_EQ(codePointCount(*text), 120u);
  EXPECT_TRUE(text->starts_with("\u00e9t\u00e9"));
  // A shared recognition hands its text to the caller, who decides what to do with it; the clip's
  // own caption stays unset.
  EXPECT_FALSE(ControllerInsides::captionSettings(*controller).clip(clipId));
  EXPECT_FALSE(controller->recognizing());
  EXPECT_FALSE(controller->recognizingClipId());
}

TEST_F(SpeechTest, IndividualRecognitionStoresTheSegmentsAndFailuresAreKeptPerClip) {
  caption(R"({"transcription":[{"offsets":{"from":0,"to":900},"text":" Hallo Welt"}]})");
  // Without the shared flag the answer is empty even on success. The result is found in the store
  // instead, and the caption mode has changed to "individual".
  EXPECT_FALSE(runToEnd(controller->recognizeCaption(clipId)));
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).mode(), "individual");
  const auto stored = ControllerInsides::captionSettings(*controller).clip(clipId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kind, "speech");
  ASSERT_TRUE(stored->segments);
  // The space in front of the recognised text is gone.
  EXPECT_EQ(stored->segments->at(0).at("text"), "Hallo Welt");

  testing::writeFile(bin() / "mode", "fail");
  EXPECT_FALSE(runToEnd(controller->recognizeCaption(clipId)));
  EXPECT_EQ(controller->notice(), "speech_failed");
  EXPECT_EQ(controller->captionErrors().at(clipId), "speech_failed");

  // A clip without a file.
  const auto noFile =
      ControllerInsides::intake(*controller).addUpload(5, "remote.mp4", std::nullopt).id;
  controller->addLinks("");
  EXPECT_FALSE(runToEnd(controller->recognizeCaption(noFile)));
  EXPECT_EQ(controller->notice(), "upload_incomplete");

  // A new attempt clears the clip's error first.
  testing::writeFile(bin() / "mode", "reply");
  runToEnd(controller->recognizeCaption(clipId));
  EXPECT_EQ(controller->captionErrors().count(clipId), 0u);
}

// ---- Defaults ----

TEST_F(ControllerTest, DefaultLogoIsCheckedBeforeItIsRead) {
  make();
  // The length is given because the text contains zero bytes: without it the string would end
  // after the 8 bytes of the PNG signature. The full 16 reach to the end of the header chunk's
  // name.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> notice;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"logo.png", png, std::nullopt, true},
      {"notes.png", "plain text, no image", "unsupported_mark", false},
      {"tiny.png", std::string("\x89PNG", 4), "unsupported_mark", false},
  };
  for (const auto& c : cases) {
    // Removes what the case before kept, so a stored name can only come from this one.
    controller->clearDefaultLogo();
    host.answer("pickMark",
                {{"name", c.name}, {"bytes", c.bytes.size()}, {"uri", source(c.name, c.bytes)}});
    runToEnd(controller->chooseDefaultLogo());
    EXPECT_EQ(controller->notice(), c.notice) << c.name;
    EXPECT_EQ(ControllerInsides::captionSettings(*controller).logoName().has_value(), c.kept)
        << c.name;
  }

  // A sparse file far over the limit is refused by its size, without being read.
  const fs::path huge = scratch() / "huge.png";
  testing::writeFile(huge, png);
  fs::resize_file(huge, 5'000'000'000ULL);
  // The host claims one byte while the file has 5,000,000,000, against a limit of 67,108,864. The
  // refusal shows that the size is taken from the file and not from the pick.
  host.answer("pickMark", {{"name", "huge.png"}, {"bytes", 1}, {"uri", huge.string()}});
  runToEnd(controller->chooseDefaultLogo());
  EXPECT_EQ(controller->notice(), "file_too_large");

  // No pick, or a pick without a path, changes nothing.
  const int before = notifications();
  host.answer("pickMark", nullptr);
  runToEnd(controller->chooseDefaultLogo());
  host.answer("pickMark", {{"name", "x.png"}, {"bytes", 3}});
  runToEnd(controller->chooseDefaultLogo());
  EXPECT_EQ(notifications(), before);
}

// A large logo is read and stored while the window goes on.
TEST_F(ControllerTest, ADefaultLogoIsReadAndStoredOffTheEventLoop) {
  make();
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // 24 MiB, under the 64 MiB limit: large enough to take noticeable time and still accepted.
  png.resize(24 * 1024 * 1024, 'x');
  host.answer("pickMark",
              {{"name", "big.png"}, {"bytes", png.size()}, {"uri", source("big.png", png)}});
  int turns = 0;
  QTimer ticker;
  // An interval of zero fires on each turn of the event loop. The counter stays at zero only if
  // the loop got no turn while the logo was read and stored.
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
  ticker.start();
  runToEnd(controller->chooseDefaultLogo());
  ticker.stop();
  EXPECT_GT(turns, 0) << "the event loop stood still while the logo was kept";
  EXPECT_FALSE(controller->notice());
  EXPECT_EQ(controller->defaultLogoName(), "big.png");
  // Measured in the database itself, to show that the whole image was stored and not just its
  // name.
  SQLite::Statement stored(ledger.database(), "SELECT length(logo_bytes) FROM local_defaults");
  ASSERT_TRUE(stored.executeStep());
  EXPECT_EQ(stored.getColumn(0).getInt64(), static_cast<std::int64_t>(png.size()));
}

TEST_F(ControllerTest, SettingsNotifyOnceEach) {
  make();
  controller->setOutputQuality("high");
  controller->setCaptionMode("individual");
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).quality(), "high");
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).mode(), "individual");
  EXPECT_EQ(notifications(), 2);
}

TEST_F(ControllerTest, StudioSavesNotifyOnlyWhenTheNoticeChanges) {
  make();
  addClips({"a.mp4"});
  const int before = notifications();
  controller->saveStudio(studioDocument({"One"}).dump());
  controller->saveStudio(studioDocument({"Two"}).dump());
  // A save that succeeds while no notice stands changes nothing a view shows, so it stays quiet.
  EXPECT_EQ(notifications(), before);
  controller->saveStudio("{");
  ASSERT_TRUE(controller->notice());
  const std::string code = *controller->notice();
  // The same refusal a second time leaves the notice as it was, so the count stays at one more
  // than before. The valid save after it removes the notice, which is the second change.
  controller->saveStudio("{");
  EXPECT_EQ(notifications(), before + 1);
  controller->saveStudio(studioDocument({"Three"}).dump());
  EXPECT_FALSE(controller->notice());
  EXPECT_EQ(notifications(), before + 2);
  EXPECT_FALSE(code.empty());
}

TEST_F(ControllerTest, ChosenMarksAreImported) {
  make();
  // Marks are kept on the open batch, and a clip is what opens one.
  addClips({"a.mp4"});
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  host.answer("pickMark", {{"name", "mark.png"}, {"bytes", 16}, {"uri", source("mark.png", png)}});
  const auto mark = runToEnd(controller->chooseMark());
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->kind, "png");
  EXPECT_EQ(ControllerInsides::intake(*controller).openBatchMarks().size(), 1u);

  host.answer("pickMark", {{"name", "mark.txt"}, {"bytes", 3}, {"uri", source("mark.txt", "abc")}});
  EXPECT_FALSE(runToEnd(controller->chooseMark()));
  EXPECT_EQ(controller->notice(), "unsupported_mark");
}

// ---- Export ----

TEST_F(ControllerTest, AFailedRenderShowsItsCodeAndTheOthersStillRender) {
  make();
  // The clip that fails goes first, so the two movies after it prove the queue went on.
  addClips({"broken.mp4", "b.mp4", "c.mp4"});
  failingSources = {"broken.mp4"};
  host.hold("renderVideo");

  // Stays empty until the export ends, which tells "still running" apart from "finished with no
  // movies".
  std::optional<std::vector<std::string>> ready;
  auto exporting = [&]() -> QCoro::Task<> { ready = co_await controller->submit(); };
  auto running = exporting();
  ASSERT_TRUE(testing::waitFor([&] { return host.waiting("renderVideo") == 1; }));
  EXPECT_TRUE(controller->submitting());
  // A second Export while the first renders does nothing.
  EXPECT_TRUE(runToEnd(controller->submit()).empty());
  ASSERT_TRUE(testing::waitFor([&] {
    if (host.waiting("renderVideo") > 0) host.release("renderVideo");
    return ready.has_value();
  }));
  // Only finished jobs are returned, while the host was asked three times. One failed job is
  // enough for the whole batch to be called failed, although two of its movies are there.
  EXPECT_EQ(ready->size(), 2u);
  EXPECT_EQ(host.callsOf("renderVideo").size(), 3u);
  EXPECT_EQ(controller->notice(), "render_failed");
  EXPECT_FALSE(controller->submitting());
  for (const auto& id : *ready) {
    EXPECT_TRUE(fs::is_regular_file(root() / "exports" / (id + ".mp4")));
  }
  // The library shows the finished batch.
  EXPECT_EQ(controller->batches().at(0).status, "failed");
}

// An export whose movies have no place ends as a notice with the failure's code, its jobs failed
// and its batch closed as failed; nothing escapes the operation.
TEST_F(ControllerTest, AnExportWhoseMoviesHaveNoPlaceShowsItsCode) {
  make();
  addClips({"a.mp4", "b.mp4"});
  testing::writeFile(root() / "exports", "a file where the folder goes");
  // Filled with a dummy so that an empty list afterwards can only be the answer of submit().
  std::vector<std::string> ready{"unset"};
  EXPECT_NO_THROW(ready = runToEnd(controller->submit()));
  EXPECT_TRUE(ready.empty());
  EXPECT_EQ(controller->notice(), "file_access_failed");
  EXPECT_FALSE(controller->submitting());
  EXPECT_EQ(controller->batches().at(0).status, "failed");
  // The failure comes before the first render: the host is never asked to write where there is no
  // folder.
  EXPECT_TRUE(host.callsOf("renderVideo").empty());
}

TEST_F(ControllerTest, ExportRefusesWhileARefusedDesignStands) {
  make();
  addClips({"a.mp4"});
  controller->saveStudio("{");
  const auto refused = controller->notice();
  ASSERT_TRUE(refused);
  controller->clearErrors();  // the banner went away, the refusal did not
  // The refusal is remembered apart from the notice. Clearing the banner doesn't lift it, and
  // pressing Export brings the same code back without creating a job; only a design the store
  // accepts does lift it.
  EXPECT_TRUE(runToEnd(controller->submit()).empty());
  EXPECT_EQ(controller->notice(), refused);
  EXPECT_TRUE(ControllerInsides::intake(*controller).jobs().empty());

  controller->saveStudio(studioDocument().dump());
  EXPECT_EQ(runToEnd(controller->submit()).size(), 1u);
}

TEST_F(ControllerTest, ExportWithoutAnOpenBatchShowsItsCode) {
  make();
  EXPECT_TRUE(runToEnd(controller->submit()).empty());
  EXPECT_EQ(controller->notice(), "empty_batch");
  EXPECT_FALSE(controller->submitting());
}

// A second export's movies are what the library shows afterwards, not the first batch's.
TEST_F(ControllerTest, AfterAnExportTheLibraryShowsTheBatchJustExported) {
  make();
  addClips({"a.mp4"});
  const auto first = runToEnd(controller->submit());
  ASSERT_EQ(first.size(), 1u);
  const auto firstBatch = controller->selectedBatchId();
  ASSERT_TRUE(firstBatch);

  // Opens a new batch beside the exported one. The reload inside addClips() keeps the first batch
  // selected, so the change checked below must come from the second export.
  addClips({"b.mp4", "c.mp4"});
  ASSERT_EQ(controller->selectedBatchId(), firstBatch) << "the library keeps the batch it shows";
  const auto second = runToEnd(controller->submit());
  ASSERT_EQ(second.size(), 2u);
  ASSERT_TRUE(controller->selectedBatchId());
  EXPECT_NE(controller->selectedBatchId(), firstBatch);
  EXPECT_EQ(controller->selectedBatchId(), controller->batches().at(0).id);
  EXPECT_EQ(controller->selectedItems().size(), 2u);
  EXPECT_EQ(controller->descriptions().size(), 2u);
  // readyMovies() lists the newest first and submit() follows the export, so both lists are sorted
  // and compared as sets of job ids.
  std::vector<std::string> shown;
  for (const auto& movie : controller->readyMovies()) shown.push_back(movie.jobId);
  std::sort(shown.begin(), shown.end());
  std::vector<std::string> exported = second;
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(shown, exported);
}

// The save runs while the window goes on: the controller tells it runs and how far the host has
// come, and keeps how it ended.
TEST_F(ControllerTest, SavingTellsItsProgressAndItsOutcome) {
  make();
  addClips({"a.mp4", "b.mp4"});
  const auto ready = runToEnd(controller->submit());
  ASSERT_EQ(ready.size(), 2u);
  const auto movies = controller->readyMovies(ready);
  ASSERT_EQ(movies.size(), 2u);
  host.answer("saveProgress", Json{{"bytes", 4096}, {"total", 10240}});
  host.answer("saveMovies", "/home/me/Movies");
  // Keeps the save open long enough for the timer to ask for progress at least once.
  host.hold("saveMovies");
  QSignalSpy progressed(controller.get(), &EntitlementController::saveProgressed);

  std::optional<SaveOutcome> outcome;
  auto saving = [&]() -> QCoro::Task<> { outcome = co_await controller->saveMovies(movies); };
  // The task runs up to the held host call before this line returns, so saving() is already true
  // with no turn of the event loop.
  auto running = saving();
  EXPECT_TRUE(controller->saving());
  ASSERT_TRUE(testing::waitFor([&] { return controller->savedBytes() == 4096; }));
  EXPECT_EQ(controller->bytesToSave(), 10240);
  EXPECT_GE(progressed.count(), 1);
  host.release("saveMovies");
  ASSERT_TRUE(testing::waitFor([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->location, "/home/me/Movies");
  EXPECT_FALSE(controller->saving());
  // The figures go back to zero with the last running save, so the next one doesn't begin with old
  // numbers. The outcome remains in lastSave().
  EXPECT_EQ(controller->savedBytes(), 0);
  EXPECT_EQ(controller->bytesToSave(), 0);
  ASSERT_TRUE(controller->lastSave());
  EXPECT_EQ(controller->lastSave()->location, "/home/me/Movies");
  EXPECT_EQ(host.callsOf("saveMovies").at(0).at("movies").size(), 2u);

  // A host that refuses, and one that cannot tell its progress: the refusal is the outcome.
  host.lack("saveProgress");
  // A single movie goes to the host as "saveMovie", several as "saveMovies". The refusal is
  // scripted for the first, because the next line saves just one.
  host.fail("saveMovie", "save_failed", "disk full");
  const SaveOutcome refused = runToEnd(controller->saveMovies({movies.at(0)}));
  ASSERT_TRUE(refused.hostFailure);
  EXPECT_EQ(refused.hostFailure->code(), "save_failed");
  EXPECT_FALSE(refused.location);
  EXPECT_FALSE(controller->saving());

  // Nothing to save asks the host nothing.
  const std::size_t calls = host.calls().size();
  EXPECT_FALSE(runToEnd(controller->saveMovies({})).location);
  EXPECT_EQ(host.calls().size(), calls);

  // A reveal the host refuses is the answer and stays until the next reveal.
  host.fail("revealMovie", "reveal_failed");
  // The refusal comes back as a value and isn't thrown.
  const auto notShown = runToEnd(controller->revealMovie("/home/me/Movies/a.mp4"));
  ASSERT_TRUE(notShown);
  EXPECT_EQ(notShown->code(), "reveal_failed");
  ASSERT_TRUE(controller->revealFailure());
  host.answer("revealMovie", nullptr);
  EXPECT_FALSE(runToEnd(controller->revealMovie("/home/me/Movies/a.mp4")));
  EXPECT_FALSE(controller->revealFailure());
  EXPECT_EQ(host.callsOf("revealMovie").back(), (Json{{"path", "/home/me/Movies/a.mp4"}}));
}

// ---- Descriptions and the AI service ----

TEST_F(ControllerTest, TheAiServiceRoad) {
  host.keepSecret("togetherKey");
  make();
  addClips({"a.mp4"});
  // Descriptions belong to finished movies, so an export has to come first.
  runToEnd(controller->submit());
  ASSERT_EQ(controller->descriptions().size(), 1u);
  // Copied, because later operations reload the list and would leave a reference into it dangling.
  const std::string id = controller->descriptions()[0].id;

  runToEnd(controller->saveTogetherKey("sk-test-1234"));
  // Four bullets and the last four characters of the key. A new key also counts as unchecked until
  // the service has answered with it.
  EXPECT_EQ(controller->keyMask(), "\u2022\u2022\u2022\u20221234");
  EXPECT_FALSE(controller->keyChecked());

  ai.listModels({"meta/llama", "Qwen/Qwen3.5-9B"});
  EXPECT_EQ(runToEnd(controller->checkTogether()),
            (std::vector<std::string>{"meta/llama", "Qwen/Qwen3.5-9B"}));
  EXPECT_TRUE(controller->keyChecked());
  EXPECT_EQ(controller->models().size(), 2u);

  runToEnd(controller->chooseTogether("meta/llama", "short"));
  EXPECT_TRUE(controller->choiceSaved());
  EXPECT_EQ(controller->modelId(), "meta/llama");
  // The service didn't list this model. The choice is refused and the earlier one stays in force.
  runToEnd(controller->chooseTogether("unknown/model", "short"));
  EXPECT_FALSE(controller->choiceSaved());
  EXPECT_TRUE(controller->notice());
  EXPECT_EQ(controller->modelId(), "meta/llama");

  // One rewrite per description at a time.
  ai.queueCompletion(testing::completionAnswer(testing::beachWords(60), {"sun", "sea", "sand"}));
  bool done = false;
  auto generating = [&]() -> QCoro::Task<> {
    co_await controller->generateDescription(id);
    done = true;
  };
  auto first = generating();
  // The id is marked before the first suspension, so the second call finds it and doesn't send
  // another request.
  EXPECT_EQ(controller->generating().count(id), 1u);
  runToEnd(controller->generateDescription(id));  // returns at once
  ASSERT_TRUE(testing::waitFor([&] { return done; }));
  // Only one answer was queued as well; the count is what shows that the second call never reached
  // the service.
  EXPECT_EQ(ai.completionRequests().size(), 1u);
  EXPECT_TRUE(controller->generating().empty());
  EXPECT_FALSE(controller->notice());
  EXPECT_TRUE(controller->descriptions()[0].summary.starts_with("sunny beach"));

  controller->saveDescription(id, "My summary", {"one"}, "My title");
  EXPECT_EQ(controller->descriptions()[0].title, "My title");
  EXPECT_EQ(controller->descriptions()[0].tags, (std::vector<std::string>{"one"}));
  controller->saveDescription(id, "My summary", {}, "   ");
  EXPECT_EQ(controller->notice(), "description_refused");
}

// What escapes a view's handler or an operation started from it is not only a log line: it is
// the notice, by its code, and the views are told.
TEST_F(ControllerTest, AFailureThatEscapesAHandlerBecomesTheNotice) {
  make();
  const int before = notifications();
  ::testing::internal::CaptureStderr();
  guardedSlot("save as", [] {
    throw std::filesystem::filesystem_error("copy", std::make_error_code(std::errc::io_error));
  })();
  EXPECT_EQ(controller->notice(), "file_access_failed");
  EXPECT_GT(notifications(), before);
  // Throws after a suspension, when the slot has already returned, so an ordinary try block around
  // the call would miss it. The closure captures nothing and may go before its task ends.
  auto late = []() -> QCoro::Task<> {
    co_await QCoro::sleepFor(milliseconds(1));
    throw std::runtime_error("reveal went wrong");
  };
  guardedSlot("reveal", [&]() -> QCoro::Task<> { return late(); })();
  // A filesystem error has a code of its own; a plain runtime_error has none and gets the general
  // one, with its text kept for the log.
  EXPECT_TRUE(testing::waitFor([&] { return controller->notice() == "operation_failed"; }));
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("vantle: reveal: reveal went wrong"), std::string::npos) << written;
  EXPECT_TRUE(copyFor("en").noticeFor(controller->notice()));
  EXPECT_TRUE(copyFor("en").noticeFor(std::string("invalid_json")));
}

// A refused value is named by the operation that was refused, never as a refused design.
TEST_F(ControllerTest, EachRefusalNamesWhatWasRefused) {
  host.keepSecret("togetherKey");
  make();
  addClips({"a.mp4"});

  runToEnd(controller->chooseTogether("meta/llama", "short"));
  EXPECT_EQ(controller->notice(), "ai_key_missing");
  EXPECT_TRUE(runToEnd(controller->checkTogether()).empty());
  EXPECT_EQ(controller->notice(), "ai_key_missing");
  // A key the check refuses is never masked or kept, which the empty keyMask() below confirms.
  runToEnd(controller->saveTogetherKey("short"));
  EXPECT_EQ(controller->notice(), "ai_key_refused");
  EXPECT_FALSE(controller->keyMask());

  runToEnd(controller->saveTogetherKey("sk-test-1234"));
  // The service answers, but with no models, and the check treats that as a failed key.
  ai.listModels({});
  EXPECT_TRUE(runToEnd(controller->checkTogether()).empty());
  EXPECT_EQ(controller->notice(), "ai_key_failed");
  runToEnd(controller->chooseTogether("meta/llama", "no-such-length"));
  EXPECT_EQ(controller->notice(), "ai_choice_refused");

  controller->saveClipCaption(controller->items()[0].id, std::string(100000, 'a'));
  EXPECT_EQ(controller->notice(), "caption_refused");
  // One more than the 120 code points to which a shared recognition is cut.
  controller->switchToPerVideoCaptions(std::string(121, 'a'));
  EXPECT_EQ(controller->notice(), "caption_refused");

  for (const char* code : {"ai_key_missing", "ai_key_refused", "ai_key_failed", "ai_choice_refused",
                           "caption_refused", "description_refused"}) {
    // Six codes in three languages make 18 sentences. Each must exist and differ from the text for
    // an invalid design, so a code without a sentence of its own can't pass unnoticed.
    for (const char* language : {"en", "es", "ru"}) {
      const auto sentence = copyFor(language).noticeFor(std::string(code));
      ASSERT_TRUE(sentence) << code << " " << language;
      EXPECT_NE(*sentence, copyFor(language).invalidSpec) << code << " " << language;
    }
  }
}

TEST_F(ControllerTest, AKeyThatCannotBeKeptShowsItsCode) {
  host.fail("togetherKey", "store_unavailable");
  make();
  runToEnd(controller->saveTogetherKey("sk-test-1234"));
  EXPECT_EQ(controller->notice(), "store_unavailable");
  // The mask appears only once the host has kept the key; after a failure the views mustn't show
  // one as if it were stored.
  EXPECT_FALSE(controller->keyMask());
  EXPECT_TRUE(runToEnd(controller->checkTogether()).empty());
  EXPECT_FALSE(controller->keyChecked());
}

}  // namespace
}  // namespace vantle
