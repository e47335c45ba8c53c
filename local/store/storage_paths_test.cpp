/*
 * Checks which store path databasePath picks for each kind of host answer, and what it creates on
 * disk. A fake host supplies the answer, runToEnd drives the coroutine to its result, and HOME is
 * redirected for the length of a test so that the real home folder stays out of it.
 */
#include "local/store/storage_paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "local/channel/run_to_end.h"
#include "local/process/private_temp.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;

// Sets or unsets HOME for one test and puts the old value back.
class HomeGuard {
 public:
  explicit HomeGuard(const char* value) {
    // The value is copied because the pointer from getenv may no longer hold after setenv.
    if (const char* old = std::getenv("HOME")) _saved = old;
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~HomeGuard() {
    if (_saved) {
      ::setenv("HOME", _saved->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty means HOME was not set at all, which differs from HOME set to an empty string.
  std::optional<std::string> _saved;
};

TEST(DatabasePath, UsesTheHostsFolderWithoutCreatingIt) {
  QTemporaryDir home;
  HomeGuard guard(home.path().toUtf8().constData());
  FakeHost host;
  host.answer("databaseDirectory", "/srv/vantle data");
  EXPECT_EQ(runToEnd(databasePath(host)), "/srv/vantle data/vantle.sqlite");
  // A missing ".local" shows that the fallback did not run.
  EXPECT_FALSE(fs::exists(home.path().toStdString() + "/.local"));
}

TEST(DatabasePath, FallsBackToTheHomeDataFolderWhenTheHostGivesNone) {
  const struct {
    const char* name;
    std::optional<Json> answer;  // none: the host lacks the method
  } cases[] = {{"missing", std::nullopt}, {"empty", Json("")}, {"null", Json(nullptr)}};
  for (const auto& c : cases) {
    // Each case has a home of its own, so a folder made by one case cannot make the next one pass.
    QTemporaryDir home;
    HomeGuard guard(home.path().toUtf8().constData());
    FakeHost host;
    if (c.answer) host.answer("databaseDirectory", *c.answer);
    const fs::path folder = home.path().toStdString() + "/.local/share/vantle";
    EXPECT_EQ(runToEnd(databasePath(host)), (folder / "vantle.sqlite").string()) << c.name;
    EXPECT_TRUE(fs::is_directory(folder)) << c.name;
    // The mask keeps the nine permission bits, which must equal 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << c.name;
  }
}

TEST(DatabasePath, WithoutHomeUsesThePrivateTemporaryFolder) {
  // The null pointer unsets HOME and "" sets it to nothing; both must lead to the same folder. The
  // cast gives the list one element type.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    HomeGuard guard(home);
    FakeHost host;
    const auto folder = privateTempFolder() / "vantle";
    EXPECT_EQ(runToEnd(databasePath(host)), (folder / "vantle.sqlite").string());
    EXPECT_TRUE(fs::is_directory(folder));
  }
}

TEST(DatabasePath, PassesOtherHostFailuresOn) {
  FakeHost host;
  host.fail("databaseDirectory", "store_unavailable");
  try {
    runToEnd(databasePath(host));
    FAIL() << "no error";
  } catch (const HostError& error) {
    EXPECT_EQ(error.code(), "store_unavailable");
  }
}

}  // namespace
}  // namespace vantle
