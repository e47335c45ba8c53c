#include "local/process/private_temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantle {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Points XDG_RUNTIME_DIR at a fresh folder for one test and puts the old value back.
class PrivateTempTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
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
    fs::create_directories(kept / "inner");
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_THROW(makePrivateTempDir("../escape-"), PrivateTempError);
}

}  // namespace
}  // namespace vantle
