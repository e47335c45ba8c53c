/*
 * Checks writeFileAtomically by what it leaves on disk: bytes, mode bits and folder entries. Each
 * test gets a temporary folder of its own, puts an obstacle at the target or at its ".writing"
 * twin, calls the writer and reads the folder back. The failing cases also check that whatever
 * stood in the way is unchanged.
 */
#include "local/process/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantle {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  // Zeroed, so a failed lstat is recorded and yields mode 0 instead of garbage.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(_folder.isValid()); }
  fs::path path(const std::string& name) const {
    return fs::path(_folder.path().toStdString()) / name;
  }

 private:
  QTemporaryDir _folder;
};

TEST_F(AtomicFileTest, ReplacesTheFileWithExactlyTheModeAndLeavesNoTwin) {
  const fs::path file = path("manifest.json");
  // Under this mask a plain create with 0644 gives 0600, so only the writer's fchmod can produce
  // 0644. The mask belongs to the whole process and has to be put back.
  const mode_t oldMask = ::umask(077);
  writeFileAtomically(file.string(), "first");
  ::umask(oldMask);
  EXPECT_EQ(contentOf(file), "first");
  EXPECT_EQ(modeOf(file), 0644u);  // not the umask's 600

  // A twin left behind by an interrupted run, readable by others, is taken over and made private.
  std::ofstream(path("manifest.json.writing")) << "half a file";
  fs::permissions(path("manifest.json.writing"), fs::perms(0644));
  // The length 18 (6 + 1 + 11) is needed: without it the string would stop at the zero byte, after
  // "second".
  writeFileAtomically(file.string(), std::string("second\0with a zero", 18), 0600);
  EXPECT_EQ(contentOf(file), std::string("second\0with a zero", 18));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_FALSE(fs::exists(path("manifest.json.writing")));

  // A scratch file is written and renamed the same way, only not synced.
  std::ofstream(path("manifest.json.writing")) << "half a file";
  writeFileAtomically(file.string(), "third", 0640, FileKeeping::scratch);
  EXPECT_EQ(contentOf(file), "third");
  EXPECT_EQ(modeOf(file), 0640u);
  EXPECT_FALSE(fs::exists(path("manifest.json.writing")));
}

TEST_F(AtomicFileTest, NeverWritesThroughALinkAtTheTwinsName) {
  std::ofstream(path("elsewhere")) << "keep me";
  fs::create_symlink(path("elsewhere"), path("token.json.writing"));
  // O_NOFOLLOW makes the open itself fail, before O_TRUNC could empty the link's target.
  EXPECT_THROW(writeFileAtomically(path("token.json").string(), "secret", 0600),
               fs::filesystem_error);
  EXPECT_EQ(contentOf(path("elsewhere")), "keep me");
  EXPECT_FALSE(fs::exists(path("token.json")));
}

TEST_F(AtomicFileTest, AFailedRenameRemovesTheTwinAndNamesThePath) {
  // A folder that is not empty cannot be replaced by a file.
  fs::create_directories(path("movie.png") / "inside");
  try {
    writeFileAtomically(path("movie.png").string(), "png");
    // FAIL returns from the test and throws nothing, so the catch below cannot swallow it.
    FAIL() << "the rename over a folder succeeded";
  } catch (const fs::filesystem_error& error) {
    // Only the rename step reports the target; the earlier steps name the twin.
    EXPECT_EQ(error.path1(), path("movie.png"));
  }
  EXPECT_FALSE(fs::exists(path("movie.png.writing")));
  EXPECT_TRUE(fs::is_directory(path("movie.png") / "inside"));
}

}  // namespace
}  // namespace vantle
