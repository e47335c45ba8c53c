/*
 * Tests saving movies from two sides: through LinuxHost with a driver answering the real file
 * dialogs, and by calling the copy functions directly. Sources are generated under "rendered" in a
 * folder for this process, and targets go to folders emptied beforehand. Checks compare bytes and
 * list whole folders, so a leftover temporary file fails a test as surely as a wrong copy. The
 * failure cases use missing paths, closed permissions and small or read-only mounts.
 */
#include "host/movies.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "host/file_dialog_driver_test.h"
#include "host/linux_host.h"
#include "local/testing/mount_namespace.h"
#include "local/testing/test_folders.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using vantle::testing::answerThroughDialog;
using vantle::testing::cancel;
using vantle::testing::choose;

// The static is set on the first call, so all helpers and tests in the process share one folder.
fs::path folder() {
  static const fs::path own =
      vantle::testing::processFolder(fs::path(VANTLE_TEST_OUTPUT_DIR) / "host-movies");
  return own;
}

// Removes what an earlier run left, because the tests compare the full listing of a folder. Tests
// must use different names to keep out of each other's way.
fs::path freshFolder(const std::string& name) {
  const fs::path path = folder() / name;
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

// Reads in binary so no byte is translated. A file that cannot be opened gives an empty string,
// which then fails the comparison with a movie's bytes.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// More than one read's worth of bytes that are not all alike, so a short or shuffled copy shows.
std::string movieBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // Values run from 0 to 250: byte 0 is 0 and byte 1 is 7919 % 251 = 138. The i / 4096 term shifts
  // the pattern by one with each block of 4096 bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 4096) % 251);
  return bytes;
}

// The default size is three of the copy's 1 MiB buffers and 17 bytes more, so the short last read
// is covered too.
fs::path movie(const std::string& name, std::size_t size = 3 * 1024 * 1024 + 17) {
  fs::create_directories(folder() / "rendered");
  const fs::path path = folder() / "rendered" / name;
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // its path is returned.
  std::ofstream(path, std::ios::binary) << movieBytes(size);
  return path;
}

std::vector<std::string> namesIn(const fs::path& where) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(where)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted. A space sorts before a dot, which is
  // why expected lists put "Vantle-3 (2).mp4" ahead of "Vantle-3.mp4".
  std::sort(names.begin(), names.end());
  return names;
}

QString qt(const fs::path& path) { return QString::fromStdString(path.string()); }

TEST(MoviesTest, SaveMovieCopiesTheMovieWhereTheUserChose) {
  LinuxHost host(HostLaunch{});
  const fs::path source = movie("job-1.mp4");
  const fs::path target = freshFolder("save-one") / "My movie.mp4";
  Json answer = answerThroughDialog(
      host.invoke("saveMovie", Json{{"path", source.string()}, {"name", "Vantle-1234abcd.mp4"}}),
      [&](QFileDialog& dialog) {
        // Checked before choose() changes the selection: the dialog must open with the name the
        // caller proposed.
        EXPECT_TRUE(dialog.selectedFiles().value(0).endsWith("Vantle-1234abcd.mp4"))
            << dialog.selectedFiles().join(", ").toStdString();
        choose(dialog, qt(target));
      });
  EXPECT_EQ(answer, target.string());
  EXPECT_EQ(bytesOf(target), bytesOf(source));
  // The exact listing also proves that the temporary file was renamed, not copied and left behind.
  EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"My movie.mp4"});
}

// The copy and its sync run on a worker: the event loop keeps turning meanwhile and can read how
// far the save has come, in bytes of the whole.
TEST(MoviesTest, SavesCopyOffTheEventLoopAndTellTheirProgress) {
  LinuxHost host(HostLaunch{});
  // Large enough for the copy to last while the event loop turns; the odd 5 bytes make the last
  // part a short one.
  constexpr std::int64_t kSize = 48LL * 1024 * 1024 + 5;
  const fs::path source = movie("job-progress.mp4", static_cast<std::size_t>(kSize));
  const fs::path target = freshFolder("save-progress");
  const Json one{{"path", source.string()}, {"name", "Vantle-p.mp4"}};
  // The chosen path is a file for "saveMovie" and a folder for "saveMovies". The second case lists
  // the same movie twice, so its total is 2 * 50331653 = 100663306 bytes.
  for (const auto& [method, arguments, chosen] :
       {std::tuple{"saveMovie", one, target / "one.mp4"},
        std::tuple{"saveMovies", Json{{"movies", {one, one}}}, target}}) {
    const std::int64_t total = std::string(method) == "saveMovie" ? kSize : 2 * kSize;
    int whileSaving = 0;
    bool outOfRange = false;
    QTimer ticker;
    // An interval of zero fires on every turn of the event loop, so the count shows whether the
    // loop ran during the copy.
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const SaveProgress now = saveProgress();
      // The total is still 0 while the dialog is open, as a save adds its share only after the
      // choice. Those ticks must not count as progress.
      if (now.total == 0) return;
      if (now.total != total || now.bytes < 0 || now.bytes > now.total) outOfRange = true;
      ++whileSaving;
    });
    ticker.start();
    Json answer = answerThroughDialog(host.invoke(method, arguments),
                                      [&](QFileDialog& dialog) { choose(dialog, qt(chosen)); });
    ticker.stop();
    EXPECT_EQ(answer, chosen.string()) << method;
    EXPECT_GT(whileSaving, 0) << method << ": the loop never ran while the movie was saved";
    EXPECT_FALSE(outOfRange) << method;
    // The save's share is gone before its answer arrives, since the coroutine's locals are
    // destroyed first. Both numbers are therefore back to 0.
    EXPECT_EQ(runToEnd(host.invoke("saveProgress")), (Json{{"bytes", 0}, {"total", 0}}));
  }
  // Both passes write to the same folder: the first leaves "one.mp4", the second the proposed name
  // and its numbered twin.
  EXPECT_EQ(namesIn(target),
            (std::vector<std::string>{"Vantle-p (2).mp4", "Vantle-p.mp4", "one.mp4"}));
  EXPECT_EQ(fs::file_size(target / "Vantle-p (2).mp4"), static_cast<std::uintmax_t>(kSize));
  EXPECT_EQ(bytesOf(target / "one.mp4"), bytesOf(source));
}

TEST(MoviesTest, CopiesCountEveryByteWritten) {
  const fs::path source = movie("job-count.mp4", 5 * 1024 * 1024 + 3);
  const fs::path target = freshFolder("count");
  std::int64_t replaced = 0;
  int parts = 0;
  copyMovieReplacing(source.string(), (target / "a.mp4").string(), [&](std::int64_t bytes) {
    replaced += bytes;
    ++parts;
  });
  std::int64_t into = 0;
  // "a.mp4" exists from the copy above, so this one lands on "a (2).mp4"; trying a second name
  // must not count any byte again.
  copyMovieInto(source.string(), target.string(), "a.mp4",
                [&](std::int64_t bytes) { into += bytes; });
  const auto size = static_cast<std::int64_t>(fs::file_size(source));
  EXPECT_EQ(replaced, size);
  EXPECT_EQ(into, size);
  // 5 MiB and 3 bytes do not fit one 1 MiB buffer, so the callback must come more than once.
  EXPECT_GT(parts, 1) << "told only at the end";
}

TEST(MoviesTest, CancelledSavesAnswerNullAndWriteNothing) {
  LinuxHost host(HostLaunch{});
  const fs::path source = movie("job-2.mp4", 100);
  const Json one{{"path", source.string()}, {"name", "Vantle-2.mp4"}};
  for (const auto& [method, arguments] :
       {std::pair{"saveMovie", one}, std::pair{"saveMovies", Json{{"movies", {one, one}}}}}) {
    // Both methods have valid arguments, so the null can only come from the cancelled dialog.
    Json answer = answerThroughDialog(host.invoke(method, arguments), cancel);
    EXPECT_TRUE(answer.is_null()) << method << ' ' << answer.dump();
  }
}

// The folder the user picks may hold movies saved earlier; they are the user's and stay.
TEST(MoviesTest, SaveMoviesNeverReplacesAFile) {
  LinuxHost host(HostLaunch{});
  const fs::path first = movie("job-3.mp4");
  const fs::path second = movie("job-4.mp4", 5000);
  const fs::path target = freshFolder("save-several");
  // Takes the plain name before the save, so the first movie has to move on to "(2)" and the
  // second, with the same name, to "(3)".
  std::ofstream(target / "Vantle-3.mp4") << "kept";
  const Json arguments{{"movies",
                        {Json{{"path", first.string()}, {"name", "Vantle-3.mp4"}},
                         Json{{"path", second.string()}, {"name", "Vantle-3.mp4"}},
                         Json{{"path", second.string()}, {"name", "../Vantle-4.mp4"}}}}};
  Json answer = answerThroughDialog(host.invoke("saveMovies", arguments), [&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    choose(dialog, qt(target));
  });
  EXPECT_EQ(answer, target.string());
  EXPECT_EQ(namesIn(target), (std::vector<std::string>{"Vantle-3 (2).mp4", "Vantle-3 (3).mp4",
                                                       "Vantle-3.mp4", "Vantle-4.mp4"}));
  EXPECT_EQ(bytesOf(target / "Vantle-3.mp4"), "kept");
  EXPECT_EQ(bytesOf(target / "Vantle-3 (2).mp4"), bytesOf(first));
  EXPECT_EQ(bytesOf(target / "Vantle-3 (3).mp4"), bytesOf(second));
  EXPECT_EQ(bytesOf(target / "Vantle-4.mp4"), bytesOf(second));
}

// Passes only for a HostError with this code and some message. A copy that returns is reported as
// a failure, and an exception of another type escapes to fail the test.
void expectSaveFailed(const std::function<void()>& copy, const std::string& what) {
  try {
    copy();
    ADD_FAILURE() << what << " saved";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code(), "save_failed") << what;
    EXPECT_TRUE(e.message().has_value()) << what;
  }
}

TEST(MoviesTest, FailedCopiesAnswerACodeAndLeaveNothing) {
  const fs::path source = movie("job-5.mp4", 2000);
  const fs::path target = freshFolder("failing");
  // The two kinds of failure come at different steps: a missing movie fails after the temporary
  // file was made, so it must be removed again, while a missing folder fails on making that file.
  expectSaveFailed(
      [&] { copyMovieReplacing((folder() / "no-such.mp4").string(), (target / "a.mp4").string()); },
      "a missing movie");
  expectSaveFailed(
      [&] { copyMovieInto((folder() / "no-such.mp4").string(), target.string(), "a.mp4"); },
      "a missing movie into a folder");
  expectSaveFailed([&] { copyMovieInto(source.string(), (target / "none").string(), "a.mp4"); },
                   "a missing folder");
  EXPECT_TRUE(fs::is_empty(target));
  // Root ignores permission bits, so this case would save successfully there. Mode 0500 lets the
  // folder be listed but not written; 0700 is restored so a later run can empty it.
  if (::geteuid() != 0) {
    const fs::path closed = freshFolder("closed");
    ::chmod(closed.c_str(), 0500);
    expectSaveFailed([&] { copyMovieInto(source.string(), closed.string(), "a.mp4"); },
                     "an unwritable folder");
    ::chmod(closed.c_str(), 0700);
    EXPECT_TRUE(fs::is_empty(closed));
  }
}

TEST(MoviesTest, SaveMoviesRejectsMalformedArguments) {
  LinuxHost host(HostLaunch{});
  // In turn: no object at all, an empty list, an entry without "name", and a "path" that is a
  // number. All must fail before a dialog opens, so none is answered here.
  for (const Json& arguments :
       {Json(nullptr), Json{{"movies", Json::array()}}, Json{{"movies", {Json{{"path", "a"}}}}},
        Json{{"movies", {Json{{"path", 1}, {"name", "a.mp4"}}}}}}) {
    try {
      runToEnd(host.invoke("saveMovies", arguments));
      ADD_FAILURE() << arguments.dump();
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), "invalid_spec") << arguments.dump();
    }
  }
}

// A full disk and a read-only one (unwritable even for root) need mounts of their own.
TEST(MoviesTest, FullOrReadOnlyFileSystemFailsAndLeavesNothing) {
  // Outside a private mount namespace this only starts the rerun and returns; the checks below run
  // inside one, where the mounts do not touch the rest of the system.
  if (!vantle::testing::inPrivateMountNamespace()) {
    vantle::testing::rerunInPrivateMountNamespace();
    return;
  }
  // The movie is 256 KiB and the mount holds 64 KiB, so the copy starts and then runs out of
  // space, leaving a partly written temporary file to clean up.
  const fs::path source = movie("job-6.mp4", 256 * 1024);
  const fs::path tiny = freshFolder("tiny");
  if (std::string refused = vantle::testing::mountTmpfs(tiny, "64k"); !refused.empty()) {
    GTEST_SKIP() << refused;
  }
  expectSaveFailed([&] { copyMovieInto(source.string(), tiny.string(), "a.mp4"); }, "a full disk");
  expectSaveFailed([&] { copyMovieReplacing(source.string(), (tiny / "a.mp4").string()); },
                   "a full disk, replacing");
  EXPECT_TRUE(fs::is_empty(tiny));

  const fs::path readOnly = freshFolder("read-only");
  // Asserted rather than skipped: the first mount worked, so a refusal now is a real failure.
  ASSERT_EQ(vantle::testing::mountTmpfs(readOnly, "1m"), "");
  // Remounting turns the empty file system read-only, so even creating the temporary file fails.
  ASSERT_EQ(::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0)
      << std::strerror(errno);
  expectSaveFailed([&] { copyMovieInto(source.string(), readOnly.string(), "a.mp4"); },
                   "a read-only folder");
  EXPECT_TRUE(fs::is_empty(readOnly));
}

}  // namespace
}  // namespace vantle
