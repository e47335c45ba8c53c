/*
 * Runs the private temporary folder inside a throwaway XDG_RUNTIME_DIR: its creation and mode, the
 * cases it refuses, the folders made in it, and the sweep of what ended runs left. The fixture
 * sets the variable before each test and restores it afterwards. Helpers build names from chosen
 * process ids and start times, so one test process can play live, ended and reused runs. The sweep
 * test calls removeFoldersOfEndedRuns directly, because the automatic sweep happens once per
 * process.
 */
#include "local/process/private_temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link is judged itself and not its target; the mask drops the file type and
// keeps the permission, setuid, setgid and sticky bits.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// This process's start time as /proc tells it (field 22 of its stat line).
std::string ownStartTime() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The text after the last ") " starts at field 3, so the twenty reads from 3 to 22 leave the
  // start time in `field`.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

// The id of a process that has ended and been reaped.
pid_t endedProcess() {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and buffered output the child copied from the test process.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// The fixed ending has the shape of mkdtemp's six characters: prefix "vantle-font", pid 12 and
// start "0" give "vantle-fontpid12-0-Ab3dE9".
std::string nameOf(const std::string& prefix, pid_t pid, const std::string& start) {
  return prefix + "pid" + std::to_string(pid) + "-" + start + "-Ab3dE9";
}

// Points XDG_RUNTIME_DIR at a fresh folder for one test and puts the old value back.
class PrivateTempTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because the setenv below may invalidate the pointer getenv gave.
    if (old) _old = old;
    char pattern[] = "/tmp/vantle-private-temp-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    _runtime = pattern;
    ::setenv("XDG_RUNTIME_DIR", _runtime.c_str(), 1);
  }
  void TearDown() override {
    if (_old) {
      ::setenv("XDG_RUNTIME_DIR", _old->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(_runtime);
  }
  fs::path folder() const { return _runtime / "vantle"; }

  fs::path _runtime;
  // None means the variable was unset, which TearDown restores by unsetting it, not by leaving it
  // empty.
  std::optional<std::string> _old;
};

TEST_F(PrivateTempTest, CreatesTheFolderWithMode700) {
  EXPECT_EQ(privateTempFolder(), folder());
  EXPECT_EQ(modeOf(folder()), 0700u);
}

TEST_F(PrivateTempTest, AnExistingFolderOfOursIsMadePrivateAgain) {
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0777);
  EXPECT_EQ(privateTempFolder(), folder());
  EXPECT_EQ(modeOf(folder()), 0700u);
}

TEST_F(PrivateTempTest, ASymbolicLinkIsRefusedAndItsTargetLeftAlone) {
  const fs::path target = _runtime / "elsewhere";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  fs::create_directory_symlink(target, folder());
  // mkdir reports EEXIST for the link, which is tolerated; the open with O_NOFOLLOW is what
  // refuses it.
  EXPECT_THROW(privateTempFolder(), PrivateTempError);
  EXPECT_THROW(makePrivateTempDir("vantle-x-"), PrivateTempError);
  EXPECT_EQ(modeOf(target), 0755u);
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(PrivateTempTest, AFileInItsPlaceIsRefused) {
  {
    std::FILE* f = std::fopen(folder().c_str(), "w");
    std::fclose(f);
  }
  EXPECT_THROW(privateTempFolder(), PrivateTempError);
}

TEST_F(PrivateTempTest, AFolderOwnedBySomeoneElseIsRefused) {
  fs::create_directory(folder());
  // Giving a folder away takes privileges an ordinary user lacks, so the test is then skipped.
  if (::chown(folder().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a folder away";
  ::chmod(folder().c_str(), 0700);
  EXPECT_THROW(privateTempFolder(), PrivateTempError);
}

TEST_F(PrivateTempTest, NewFoldersAreUniquePrivateAndRemovedByTheGuard) {
  fs::path kept;
  {
    PrivateTempDir first("vantle-speech-");
    PrivateTempDir second("vantle-speech-");
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().parent_path(), folder());
    EXPECT_EQ(first.path().filename().string().rfind("vantle-speech-", 0), 0u);
    EXPECT_EQ(modeOf(first.path()), 0700u);
    kept = first.path();
    // Something inside the folder makes the guard prove that it removes the whole tree.
    fs::create_directories(kept / "inner");
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_THROW(makePrivateTempDir("../escape-"), PrivateTempError);
}

TEST_F(PrivateTempTest, FoldersAreNamedByTheRunThatMadeThem) {
  const PrivateTempDir made("vantle-render-");
  const std::string expected =
      "vantle-render-pid" + std::to_string(::getpid()) + "-" + ownStartTime() + "-[A-Za-z0-9]{6}";
  EXPECT_TRUE(std::regex_match(made.path().filename().string(), std::regex(expected)))
      << made.path();
}

// What a killed run left goes; what a live run holds, and anything not named by a run, stays.
TEST_F(PrivateTempTest, TheSweepRemovesOnlyFoldersOfEndedRuns) {
  // Creates the folder and uses up the automatic sweep before any entry exists, so the explicit
  // call below does the removing.
  const fs::path base = privateTempFolder();
  const pid_t self = ::getpid();
  const std::string start = ownStartTime();
  const pid_t ended = endedProcess();
  const fs::path outside = _runtime / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "keep") << "x";

  struct Entry {
    std::string label;
    std::string name;
    enum { folder, file, link } kind;
    bool removed;
  };
  // Names are parsed from their end. With start 5000, the reused id carries 50001, which differs
  // from the live process's time, while a start of "0" is unknown and keeps the folder. In
  // "-Ab3dE" the last six characters include the dash, so it names no run. The trailing "f" of the
  // file shifts the six to "b3dE9f" and leaves "A" where a dash is needed. The link does parse as
  // an ended run and is spared only because it is not a real folder.
  const std::vector<Entry> entries = {
      {"a live run", makePrivateTempDir("vantle-render-").filename().string(), Entry::folder,
       false},
      {"a live run whose start time was not known", nameOf("vantle-font", self, "0"), Entry::folder,
       false},
      {"an ended run", nameOf("vantle-render-", ended, start), Entry::folder, true},
      {"an ended run, other prefix", nameOf("vantle-frames-", ended, "12345"), Entry::folder, true},
      {"a reused process id", nameOf("vantle-youtube-", self, start + "1"), Entry::folder, true},
      {"no prefix", nameOf("", ended, start), Entry::folder, true},
      {"a file named as a folder of an ended run", nameOf("vantle-render-", ended, start) + "f",
       Entry::file, false},
      {"a link named as a folder of an ended run", nameOf("vantle-speech-", ended, start),
       Entry::link, false},
      {"a name of before", "vantle-render-Ab3dE9", Entry::folder, false},
      {"a fixed name", "vantle-media", Entry::folder, false},
      {"five random characters",
       "vantle-render-pid" + std::to_string(ended) + "-" + start + "-Ab3dE", Entry::folder, false},
      {"no start time", "vantle-render-pid" + std::to_string(ended) + "--Ab3dE9", Entry::folder,
       false},
      {"no pid marker", "vantle-render-" + std::to_string(ended) + "-" + start + "-Ab3dE9",
       Entry::folder, false},
      {"the core's document", "vantle-core-" + std::to_string(ended) + "-1700000000.txt",
       Entry::file, false},
  };
  for (const auto& entry : entries) {
    const fs::path path = base / entry.name;
    if (entry.kind == Entry::folder) {
      fs::create_directories(path / "inner");
      std::ofstream(path / "inner" / "part.png") << "x";
    } else if (entry.kind == Entry::file) {
      std::ofstream(path) << "x";
    } else {
      fs::create_directory_symlink(outside, path);
    }
  }

  removeFoldersOfEndedRuns(base);

  for (const auto& entry : entries) {
    const fs::path path = base / entry.name;
    // symlink_status looks at the entry itself, so the link counts as present without its target
    // being consulted.
    EXPECT_EQ(!fs::exists(fs::symlink_status(path)), entry.removed) << entry.label << ": " << path;
  }
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

}  // namespace
}  // namespace vantle
