/*
 * Checks the host from parsed command line to answered call, without starting a process. Tests
 * that depend on the environment set it through a guard first, then build a host and run one
 * method to its end. The guard lives on the stack, so the old environment returns even when a test
 * leaves early. The parser is also tested directly, and the last test pins the full set of
 * registered names.
 */
#include "host/linux_host.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local/channel/run_to_end.h"

namespace vantle {
namespace {

// Sets or removes environment variables for one test and puts the old values back afterwards.
class EnvironmentGuard {
 public:
  // An empty optional removes the variable, while an empty string leaves it set but empty; the
  // directory cases need both.
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    // The old value is copied before the change, because setenv or unsetenv may invalidate the
    // pointer from getenv.
    _saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvironmentGuard() {
    // Undoing in reverse matters when one name is set twice: going from 1 to 2 to 3 saves 1 and 2,
    // and restoring 2 before 1 ends at 1.
    for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> _saved;
};

Json call(LinuxHost& host, const std::string& method) { return runToEnd(host.invoke(method)); }

TEST(LinuxHostTest, TerminalArgumentsAreNullInWindowMode) {
  LinuxHost host(parseHostLaunch({"--background-render"}));
  // Null marks window mode; a terminal launch without user arguments answers an empty array inside
  // an object instead.
  EXPECT_EQ(call(host, "terminalArguments"), Json(nullptr));
}

TEST(LinuxHostTest, TerminalArgumentsCarryTheUserArgumentsAndTheDesktopStore) {
  EnvironmentGuard env;
  // Fixes the folder so that the expected database path does not depend on the account running the
  // test.
  env.set("VANTLE_DATA_DIR", "/data/vantle");
  struct Case {
    std::vector<std::string> command;
    Json arguments;
  };
  const std::vector<Case> cases = {
      {{"--vantle-api"}, Json::array()},
      // Everything after the flag is the user's, flags of ours and empty arguments included.
      {{"--vantle-api", "--run", "job one.json", "", "--vantle-api", "--background-render"},
       {"--run", "job one.json", "", "--vantle-api", "--background-render"}},
  };
  for (const auto& c : cases) {
    LinuxHost host(parseHostLaunch(c.command));
    Json expected = {{"arguments", c.arguments}, {"guiDatabase", "/data/vantle/vantle.sqlite"}};
    EXPECT_EQ(call(host, "terminalArguments"), expected) << c.command.size();
  }
}

TEST(LinuxHostTest, TerminalFlagCountsOnlyFirst) {
  HostLaunch launch = parseHostLaunch({"--background-render", "--vantle-api", "x"});
  // The terminal flag in second place selects nothing, and the background flag is still found in
  // front of it.
  EXPECT_FALSE(launch.terminalArguments);
  EXPECT_TRUE(launch.backgroundRender);
  EXPECT_FALSE(parseHostLaunch({"--vantle-api", "--background-render"}).backgroundRender);
  EXPECT_FALSE(parseHostLaunch({}).backgroundRender);
}

TEST(LinuxHostTest, DatabaseDirectoryFollowsTheEnvironmentInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> vantleDataDir;
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> home;
    Json expected;
  };
  // A row's unusable value passes the choice on: "" with "/xdg" gives "/xdg/vantle". The own
  // variable is taken as it stands, whereas the other sources get a subfolder added.
  const std::vector<Case> cases = {
      {"own variable first", "/own", "/xdg", "/home/u", "/own"},
      {"then XDG data home", std::nullopt, "/xdg", "/home/u", "/xdg/vantle"},
      {"empty own variable is unset", "", "/xdg", "/home/u", "/xdg/vantle"},
      {"then the home folder", std::nullopt, std::nullopt, "/home/u",
       "/home/u/.local/share/vantle"},
      {"empty XDG data home is unset", std::nullopt, "", "/home/u", "/home/u/.local/share/vantle"},
      {"relative XDG data home is invalid", std::nullopt, "rel/data", "/home/u",
       "/home/u/.local/share/vantle"},
  };
  for (const auto& c : cases) {
    // Created inside the loop so that one row's variables are undone before the next row sets its
    // own.
    EnvironmentGuard env;
    env.set("VANTLE_DATA_DIR", c.vantleDataDir);
    env.set("XDG_DATA_HOME", c.xdgDataHome);
    env.set("HOME", c.home);
    // Built after the variables are set, so the check holds whether they are read at construction
    // or during the call.
    LinuxHost host(HostLaunch{});
    EXPECT_EQ(call(host, "databaseDirectory"), c.expected) << c.name;
  }
}

TEST(LinuxHostTest, WithoutHomeTheAccountsHomeFolderServes) {
  EnvironmentGuard env;
  env.set("VANTLE_DATA_DIR", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  LinuxHost host(HostLaunch{});
  const passwd* account = getpwuid(getuid());
  // getpwuid gives null for a user id without an account entry; the expected answer is then JSON
  // null.
  Json expected = account ? Json(std::string(account->pw_dir) + "/.local/share/vantle") : Json();
  EXPECT_EQ(call(host, "databaseDirectory"), expected);
}

TEST(LinuxHostTest, UnknownMethodsAreMissing) {
  LinuxHost host(parseHostLaunch({"--background-render"}));
  const std::vector<std::string> methods = {"noSuchHostMethod", ""};
  for (const auto& method : methods) {
    try {
      runToEnd(host.invoke(method, Json{{"op", "read"}}));
      // Reached only when invoke answers normally; without it, a missing exception would let the
      // test pass.
      ADD_FAILURE() << method << " answered";
    } catch (const MissingMethod& e) {
      EXPECT_EQ(e.method(), method);
    }
  }
  // Names come in the map's byte order, so a newly registered method needs its entry at the sorted
  // place here.
  EXPECT_EQ(host.methods().names(),
            (std::vector<std::string>{
                "background",        "databaseDirectory", "durationMs",  "openedTarget",
                "pickMark",          "pickVideo",         "pickVideos",  "publishBrowser",
                "publishNotice",     "renderProgress",    "renderVideo", "revealMovie",
                "sampleFrame",       "saveMovie",         "saveMovies",  "saveProgress",
                "terminalArguments", "terminalEvidence",  "togetherKey", "youtubeSession"}));
}

}  // namespace
}  // namespace vantle
