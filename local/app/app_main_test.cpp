/*
 * Runs the application's entry inside the test process against a fake host, whose answers choose
 * the mode and the data folder. The window tests first lay down what an earlier or a second run
 * would leave (a store, a lock, unfinished jobs), then run appMain to its end and read the store
 * and the folder back. runToEnd blocks the test while a window is open, so whatever is done to the
 * window comes from timers set before the call. runWindow bundles those timers, and Told records
 * what the start dialogs were told. A store prepared by a test is closed at the end of its block,
 * before appMain opens it.
 */
#include "local/app/app_main.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLocale>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local/app/pages/vantle_app.h"
#include "local/app/state/entitlement_controller.h"
#include "local/channel/run_to_end.h"
#include "local/process/run_identity.h"
#include "local/render/caption_document.h"
#include "local/store/intake.h"
#include "local/store/intake_test_support.h"
#include "local/store/movie_outputs.h"
#include "local/store/storage_paths.h"
#include "local/terminal/terminal_main.h"
#include "local/testing/fake_host.h"
#include "local/testing/mount_namespace.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

TEST(AppMainTest, TerminalAnswerRunsTerminalModeWithoutAWindow) {
  struct Case {
    Json arguments;
    int status;
    std::string out;
  };
  // No arguments print the usage, and "--env" without its value is an invalid command line. That
  // refusal also goes to standard output, so standard error is expected to be empty in all three
  // cases.
  const std::vector<Case> cases = {
      {Json::array(), 0, std::string(terminalUsage())},
      {Json::array({"--version"}), 0, "1.1.1+12\n"},
      {Json::array({"--env"}), 64, "{\"status\":\"failed\",\"error\":\"invalid_arguments\"}\n"},
  };
  for (const auto& c : cases) {
    testing::FakeHost host;
    // A map, even one with an empty argument list, selects terminal mode; null would select the
    // window.
    host.answer("terminalArguments", Json{{"arguments", c.arguments}, {"guiDatabase", "/x"}});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The status is kept and compared later: a check failing here would print its message into the
    // output still being captured.
    int status = runToEnd(appMain(host));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, c.status);
    // Terminal mode asks the host for nothing more: no store path, no window.
    EXPECT_EQ(host.calls().size(), 1u);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
  }
}

// Window mode with a store in a data folder of the test's own. An earlier run left a finished
// movie in the temporary folder: it is in "exports" by the time the first window shows.
TEST(AppMainTest, WindowModeOpensTheStoreAndShowsTheWindowUntilItCloses) {
  QTemporaryDir data;
  const fs::path folder = data.path().toStdString();
  // A finished movie outside "exports", which start-up has to move there and record under its new
  // path.
  const fs::path leftOver = folder / "scratch/vantle-local/old.mp4";
  std::string jobId;
  {
    Ledger ledger = Ledger::file((folder / kDatabaseFileName).string());
    Intake intake(ledger);
    testing::writeFile(folder / "scratch/clip.mp4", "video");
    // The upload and the saved caption spec come before submit(), which makes the job from them.
    intake.addUpload(5, "clip.mp4", (folder / "scratch/clip.mp4").string());
    Json document = Json::parse(defaultCaptionSpec());
    document["texts"] = Json::array({captionDocument("Hi", "outline")});
    intake.saveSpec(document.dump());
    intake.submit();
    jobId = intake.jobs().at(0).id;
    testing::writeFile(leftOver, "finished movie");
    // No renderer ran, so the job is marked as finished by hand, with the movie's temporary path
    // as its output.
    SQLite::Statement finish(ledger.database(),
                             "UPDATE jobs SET state = 'ready', output_path = ? WHERE id = ?");
    finish.bind(1, leftOver.string());
    finish.bind(2, jobId);
    finish.exec();
  }
  testing::FakeHost host;
  host.answer("terminalArguments", nullptr);
  host.answer("databaseDirectory", folder.string());

  // Both stay empty when the timer finds no window, so the checks after the run fail.
  QString title;
  QString state;
  // Fires once, when the event loop inside runToEnd gets to it. The window has to be visible by
  // then; otherwise the rescue timer ends the run.
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "vantleMainWindow" && widget->isVisible()) {
        title = widget->windowTitle();
        // What the window stands on: the controller's lists as it loaded them from the store.
        if (auto* window = qobject_cast<VantleApp*>(widget)) {
          state = QString("clips: %1\nbatches: %2")
                      .arg(window->controller().items().size())
                      .arg(window->controller().batches().size());
        }
        // Closing lets appMain return. The window is deleted later, and topLevelWidgets() gave a
        // copy of the list, so the loop may go on.
        widget->close();
      }
    }
  });
  // Should the window not be found, close whatever is open so the test fails instead of hanging.
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
  });
  rescue.start(5000);
  EXPECT_EQ(runToEnd(appMain(host)), 0);
  EXPECT_EQ(title, "Vantle");
  // Submitting used up the upload, so no clip is waiting, while the batch made from it is listed.
  EXPECT_TRUE(state.contains("clips: 0")) << state.toStdString();
  EXPECT_TRUE(state.contains("batches: 1")) << state.toStdString();

  // appMain has returned and closed its store, so this reads what was really saved.
  Ledger ledger = Ledger::file((folder / kDatabaseFileName).string());
  const auto movies = movieOutputs(ledger, std::nullopt, std::vector<std::string>{jobId});
  ASSERT_EQ(movies.size(), 1u);
  // The store must name the new place as well: moving the file alone would leave the job pointing
  // into the temporary folder.
  EXPECT_EQ(movies[0].path, (folder / "exports" / (jobId + ".mp4")).string());
  EXPECT_EQ(testing::readFile(movies[0].path), "finished movie");
}

TEST(AppMainTest, TheWindowSpeaksEnglishSpanishOrRussian) {
  // Codes are compared exactly, so "ES" falls back to "en" just as an unknown or an empty code
  // does.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en", "en"}, {"es", "es"}, {"ru", "ru"}, {"de", "en"},
      {"he", "en"}, {"", "en"},   {"ES", "en"}};
  for (const auto& [system, window] : cases) EXPECT_EQ(windowLanguage(system), window) << system;

  // The code comes from the system's locale as Qt reads it.
  const QLocale saved;
  for (const auto& [name, code] : std::vector<std::pair<const char*, const char*>>{
           {"de_DE", "de"}, {"es_ES", "es"}, {"ru_RU", "ru"}}) {
    QLocale::setDefault(QLocale(name));
    EXPECT_EQ(QLocale::languageToCode(QLocale(name).language()).toStdString(), code);
  }
  // The default locale belongs to the whole process, so it is put back for the tests that follow.
  QLocale::setDefault(saved);
  // Which code this gives depends on the machine, so the check asks just for some code.
  EXPECT_FALSE(systemLanguageCode().empty());
}

// ---- Starting on a data folder ----

// What the start dialogs were told, one line each, and the answer to a broken store.
struct Told {
  std::vector<std::string> lines;
  // Quitting is the default, so a broken store that a test did not expect ends start-up with 1
  // instead of being replaced unnoticed.
  StoreChoice choice = StoreChoice::quit;

  // The callbacks keep a pointer to this object, so it must stay in place until the run that uses
  // them has ended.
  StartDialogs dialogs() {
    StartDialogs d;
    d.alreadyOpen = [this](const Copy&, const std::string& folder) {
      lines.push_back("already open: " + folder);
    };
    // The system's reason is left out because it depends on how writing was prevented: a read-only
    // mount and missing rights give different errors.
    d.readOnly = [this](const Copy&, const std::string& folder, const std::string&) {
      lines.push_back("read-only: " + folder);
    };
    // The wording of the reason is free, but an empty one changes the line and so fails the
    // comparison in the test.
    d.brokenStore = [this](const Copy&, const std::string& file, const std::string& reason) {
      lines.push_back("broken: " + file + (reason.empty() ? " (no reason)" : ""));
      return choice;
    };
    return d;
  }
};

// Window mode on `folder` with a stand-in host; the main window, once shown and `done` says so
// (checked every 20 ms), is closed. Whether a main window showed goes to `shown`.
int runWindow(testing::FakeHost& host, const fs::path& folder, StartDialogs dialogs, bool& shown,
              std::function<bool(VantleApp&)> done = {}) {
  host.answer("terminalArguments", nullptr);
  host.answer("databaseDirectory", folder.string());
  // Cleared first, so a run that ends before any window shows reports false.
  shown = false;
  QTimer poll;
  // Looks again every 20 ms, as the window's arrival and the end of its work have no fixed time.
  // `done` can therefore be called many times on one window and may keep state between calls.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<VantleApp*>(widget);
      if (!window || !window->isVisible()) continue;
      shown = true;
      // Without a condition the window is closed the first time it is seen.
      if (!done || done(*window)) window->close();
    }
  });
  poll.start(20);
  // Ends a run whose condition is not met within 20 seconds, so the caller's checks fail instead
  // of the test hanging. A start-up that gives up before the window returns by itself.
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
  });
  rescue.start(20000);
  return runToEnd(appMain(host, std::move(dialogs)));
}

TEST(AppMainTest, ASecondWindowOnAnOpenDataFolderSaysSoAndEnds) {
  QTemporaryDir data;
  const fs::path folder = data.path().toStdString();
  // Another lock object in this same process is enough to play the other window: its owner is
  // alive, so the lock is not stale and appMain's tryLock(0) fails at once.
  QLockFile running(QString::fromStdString((folder / kLockFileName).string()));
  ASSERT_TRUE(running.tryLock(0));
  Told told;
  testing::FakeHost host;
  bool shown = false;
  EXPECT_EQ(runWindow(host, folder, told.dialogs(), shown), 0);
  EXPECT_FALSE(shown);
  EXPECT_EQ(told.lines, std::vector<std::string>{"already open: " + folder.string()});
  // The lock is taken before the store is opened, so a refused second window must not have created
  // one.
  EXPECT_FALSE(fs::exists(folder / kDatabaseFileName));
}

TEST(AppMainTest, TheLockOfAWindowThatEndedIsTakenOver) {
  QTemporaryDir data;
  const fs::path folder = data.path().toStdString();
  const QString lockPath = QString::fromStdString((folder / kLockFileName).string());
  // A run that took the lock and was killed before it could let go.
  const pid_t child = ::fork();
  if (child == 0) {
    // _exit runs no destructors, so the lock file stays behind as it would after a kill. The exit
    // code tells the parent whether the lock was taken.
    QLockFile killed(lockPath);
    ::_exit(killed.tryLock(0) ? 0 : 1);
  }
  int status = -1;
  // The child has to be collected before the window starts: until then its process id still
  // exists, and the lock would seem to have a living owner.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  // Without a lock file left behind there would be nothing to take over, and the test would prove
  // nothing.
  ASSERT_TRUE(fs::exists(lockPath.toStdString()));
  Told told;
  testing::FakeHost host;
  bool shown = false;
  EXPECT_EQ(runWindow(host, folder, told.dialogs(), shown), 0);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(told.lines.empty());
  // The window let go of its lock as it ended.
  EXPECT_FALSE(fs::exists(lockPath.toStdString()));
}

// A store that cannot be opened is named, with a reason. Quitting leaves it as it is; setting it
// aside keeps it beside itself and starts the window on a new store.
TEST(AppMainTest, AStoreThatCannotBeOpenedIsNamedAndCanBeSetAside) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& store)> spoil;
  };
  const std::vector<Case> cases = {
      {"not a store",
       [](const fs::path& store) { testing::writeFile(store, std::string(5000, 'x')); }},
      {"cut short",
       [](const fs::path& store) {
         {
           Ledger ledger = Ledger::file(store.string());
           Intake intake(ledger);
           // 200 rows with paths of 300 characters make at least 60000 bytes, so cutting the file
           // in half loses stored rows while the start of the file stays intact.
           for (int i = 0; i < 200; ++i) intake.addUpload(5, "clip.mp4", std::string(300, 'p'));
         }
         // The store is closed by now, so nothing more is written to it after the cut.
         fs::resize_file(store, fs::file_size(store) / 2);
       }},
      {"a folder",
       [](const fs::path& store) {
         // A folder at the store's path cannot be opened as a database; the file inside shows
         // later that the folder was kept with its contents.
         fs::create_directories(store);
         testing::writeFile(store / "inside", "kept");
       }},
  };
  for (const Case& c : cases) {
    for (const StoreChoice choice : {StoreChoice::quit, StoreChoice::setAside}) {
      SCOPED_TRACE(std::string(c.name) + (choice == StoreChoice::quit ? ", quit" : ", set aside"));
      QTemporaryDir data;
      const fs::path folder = data.path().toStdString();
      const fs::path store = folder / kDatabaseFileName;
      c.spoil(store);
      const bool folderStore = fs::is_directory(store);
      // Noted before the run and compared at the end, so a start-up that altered the broken store
      // would be caught.
      const std::string bytes =
          folderStore ? testing::readFile(store / "inside") : testing::readFile(store);
      Told told;
      told.choice = choice;
      testing::FakeHost host;
      bool shown = false;
      const int status = runWindow(host, folder, told.dialogs(), shown);
      ASSERT_FALSE(told.lines.empty());
      // An exact match also proves that a reason was given, since a missing one would add " (no
      // reason)".
      EXPECT_EQ(told.lines[0], "broken: " + store.string());
      fs::path kept = store;
      if (choice == StoreChoice::quit) {
        EXPECT_EQ(status, 1);
        EXPECT_FALSE(shown);
        EXPECT_EQ(told.lines.size(), 1u);
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(shown);
        // One line means the user was asked once: after the store was set aside, the next attempt
        // to open one succeeded.
        EXPECT_EQ(told.lines.size(), 1u);
        // The name ends in the time of the run, so the file is found by its prefix, and there must
        // be exactly one.
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder)) {
          if (entry.path().filename().string().starts_with("vantle.sqlite.broken-")) {
            aside.push_back(entry.path());
          }
        }
        ASSERT_EQ(aside.size(), 1u);
        // From here the check is the same for both answers: the old contents are looked for
        // wherever the store is now.
        kept = aside[0];
        // The new store is a whole one.
        EXPECT_NO_THROW(openCheckedStore(store.string()));
      }
      EXPECT_EQ(folderStore ? testing::readFile(kept / "inside") : testing::readFile(kept), bytes);
    }
  }
}

TEST(AppMainTest, AReadOnlyDataFolderSaysSoAndQuits) {
  QTemporaryDir data;
  // A subfolder, so that the mount or the changed rights apply to it and not to the temporary
  // folder around it.
  const fs::path folder = fs::path(data.path().toStdString()) / "data";
  fs::create_directories(folder);
  if (::geteuid() == 0) {
    // The superuser writes into any folder whatever its mode: only a read-only mount stops it.
    if (!testing::inPrivateMountNamespace()) return testing::rerunInPrivateMountNamespace();
    if (auto refused = testing::mountTmpfs(folder, "64k"); !refused.empty())
      GTEST_SKIP() << refused;
    // The file system is mounted writable first and then remounted, which changes its flags so
    // that writes are refused even for the superuser.
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  } else {
    // The folder can still be entered and listed, so the missing write permission is what start-up
    // has to notice.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  Told told;
  testing::FakeHost host;
  bool shown = false;
  EXPECT_EQ(runWindow(host, folder, told.dialogs(), shown), 1);
  EXPECT_FALSE(shown);
  EXPECT_EQ(told.lines, std::vector<std::string>{"read-only: " + folder.string()});
  // Gives the owner full rights again before QTemporaryDir clears the folder away.
  if (::geteuid() != 0) fs::permissions(folder, fs::perms::owner_all);
}

// A window killed during an export left one job "rendering" (a half-written movie beside it)
// and one queued. The next start renders both as an export does and lists the batch; a job a
// second program is rendering on the same store right now stays its own.
TEST(AppMainTest, AnExportAnEndedRunLeftGoesOnAtStart) {
  QTemporaryDir data;
  const fs::path folder = data.path().toStdString();
  std::vector<std::string> jobs;
  std::string other;
  // A run is known by its process id together with its start time, because the system reuses ids.
  const RunIdentity self = thisRun();
  {
    Ledger ledger = Ledger::file((folder / kDatabaseFileName).string());
    Intake intake(ledger);
    Json document = Json::parse(defaultCaptionSpec());
    document["texts"] = Json::array({captionDocument("Hi", "outline")});
    for (const char* name : {"a.mp4", "b.mp4"}) {
      testing::writeFile(folder / "scratch" / name, "video");
      intake.addUpload(5, name, (folder / "scratch" / name).string());
    }
    intake.saveSpec(document.dump());
    intake.submit();
    // Collected before the third clip is submitted, so the list holds just the two jobs expected
    // to be resumed.
    for (const auto& job : intake.jobs()) jobs.push_back(job.id);
    testing::writeFile(folder / "scratch/c.mp4", "video");
    intake.addUpload(5, "c.mp4", (folder / "scratch/c.mp4").string());
    intake.saveSpec(document.dump());
    intake.submit();
    // The job submitted last is taken from the end of the list; it plays the one that belongs to
    // the other program.
    other = intake.jobs().back().id;
    SQLite::Statement left(ledger.database(),
                           "UPDATE jobs SET state = ?, run_pid = ?, run_started = ? WHERE id = ?");
    // The two left jobs get this process's id with a start time one too high, so their run matches
    // no living process and counts as ended. The other job gets process 1 with its real start
    // time, a run that is still alive.
    auto set = [&](const std::string& id, const char* state, pid_t pid,
                   unsigned long long started) {
      left.bind(1, state);
      left.bind(2, static_cast<int64_t>(pid));
      left.bind(3, static_cast<int64_t>(started));
      left.bind(4, id);
      left.exec();
      // The statement is used three times and has to be reset before new values can be bound.
      left.reset();
    };
    set(jobs[0], "rendering", self.pid, self.startTime + 1);
    set(jobs[1], "accepted", self.pid, self.startTime + 1);
    set(other, "rendering", 1, processStartTime(1).value_or(0));
    testing::writeFile(folder / "exports" / (jobs[0] + ".mp4.writing"), "half a movie");
  }
  testing::FakeHost host;
  // Plays the renderer: it writes a movie to the destination it is given, so the export can finish
  // without any real rendering.
  host.answerWith("renderVideo", [](const Json& map) -> Json {
    testing::writeFile(map.at("dest").get<std::string>(), "movie");
    return Json{{"mode", "software"}, {"backend", "libx264"}};
  });
  host.answer("durationMs", 3000);
  Told told;
  bool shown = false;
  // The export starts after the window is shown, so an idle controller at first may mean that
  // nothing has begun. The window is closed once it has been seen busy and then idle: idle, busy,
  // idle gives false, false, true.
  bool wasBusy = false;
  std::optional<std::string> selected;
  EXPECT_EQ(runWindow(host, folder, told.dialogs(), shown,
                      [&](VantleApp& window) {
                        const auto& controller = window.controller();
                        if (controller.submitting()) wasBusy = true;
                        if (controller.submitting() || !wasBusy) return false;
                        // Read while the window is open, as the controller goes away when appMain
                        // returns.
                        selected = controller.selectedBatchId();
                        return true;
                      }),
            0);
  EXPECT_TRUE(told.lines.empty());
  EXPECT_TRUE(wasBusy);
  Ledger ledger = Ledger::file((folder / kDatabaseFileName).string());
  Intake intake(ledger);
  // The window must have selected the batch of the resumed jobs.
  EXPECT_EQ(selected, intake.jobBatch(jobs[0]));
  const auto movies = movieOutputs(ledger, std::nullopt, jobs);
  ASSERT_EQ(movies.size(), 2u);
  // The contents tell a new rendering ("movie") from the remains of the ended run ("half a
  // movie").
  for (const auto& movie : movies) EXPECT_EQ(testing::readFile(movie.path), "movie");
  EXPECT_FALSE(fs::exists(folder / "exports" / (jobs[0] + ".mp4.writing")));
  SQLite::Statement state(ledger.database(), "SELECT state FROM jobs WHERE id = ?");
  state.bind(1, other);
  ASSERT_TRUE(state.executeStep());
  // Still "rendering": start-up neither queued the living program's job again nor finished it.
  EXPECT_EQ(state.getColumn(0).getString(), "rendering");
  // One rendering for each resumed job; a third would mean that the other program's job was taken
  // or one was done twice.
  EXPECT_EQ(host.callsOf("renderVideo").size(), 2u);
}

// The fake host has no answer here and throws. The failure passes through appMain to the caller,
// with no fallback to window mode.
TEST(AppMainTest, MissingTerminalArgumentsFailsStartUp) {
  testing::FakeHost host;
  EXPECT_THROW(runToEnd(appMain(host)), MissingMethod);
}

}  // namespace
}  // namespace vantle
