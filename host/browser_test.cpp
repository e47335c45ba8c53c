#include "host/browser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "local/channel/host_channel.h"
#include "local/channel/run_to_end.h"

namespace vantle {
namespace {
namespace fs = std::filesystem;

// Whether something accepts connections on 127.0.0.1 at the port.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string hostName() {
  std::array<char, 256> name{};
  ::gethostname(name.data(), name.size() - 1);
  return name.data();
}

class PathGuard {
 public:
  explicit PathGuard(const std::string& path) : _old(std::getenv("PATH")) {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() {
    if (_old) setenv("PATH", _old->c_str(), 1);
  }

 private:
  std::optional<std::string> _old;
};

// Each test gets its own data folder and keyring service, a headless browser on a blank page
// (nothing leaves the machine), and is disconnected at the end so no browser outlives it.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_data.isValid());
    _profile = fs::path(_data.path().toStdString()) / "youtube-profile";
    BrowserSetup setup;
    const std::string folder = _data.path().toStdString();
    setup.dataFolder = [folder](Json) -> QCoro::Task<Json> { co_return folder; };
    // Never the user's own saved session, whatever keyring this machine has.
    setup.keyringService = "vantle-browser-test-" + std::to_string(::getpid());
    setup.startPage = "about:blank";
    setup.extraArguments = {"--headless=new", "--disable-gpu"};
    setup.closeWait = std::chrono::milliseconds(4000);
    _browser = std::make_unique<YouTubeBrowser>(std::move(setup));
  }

  void TearDown() override {
    if (_browser) {
      try {
        call("disconnect");
      } catch (const HostError&) {
        // A test that left another process on the profile ends it itself.
      }
    }
  }

  Json call(const std::string& op, Json extra = Json::object()) {
    extra["op"] = op;
    return runToEnd(_browser->youtubeSession(std::move(extra)));
  }

  std::string failureOf(const std::string& op, Json extra = Json::object()) {
    try {
      call(op, std::move(extra));
    } catch (const HostError& e) {
      return e.code();
    }
    return "no failure";
  }

  static bool haveChromium() {
    return !QStandardPaths::findExecutable("chromium").isEmpty() ||
           !QStandardPaths::findExecutable("google-chrome").isEmpty();
  }

  QTemporaryDir _data;
  fs::path _profile;
  std::unique_ptr<YouTubeBrowser> _browser;
};

TEST_F(BrowserTest, StatusBeforeAnythingWasStartedAndEnsureMakesAPrivateProfile) {
  const Json status = call("status");
  EXPECT_EQ(status, (Json{{"connected", false},
                          {"browserOpen", false},
                          {"hasProfile", false},
                          {"available", haveChromium()},
                          {"port", nullptr},
                          {"endpoint", nullptr}}));

  EXPECT_EQ(call("ensure"), Json(nullptr));
  EXPECT_TRUE(call("status")["hasProfile"].get<bool>());
  EXPECT_EQ(fs::status(_profile).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(BrowserTest, OpenStartsOneBrowserOnLoopbackAndDisconnectEndsItAndDeletesTheProfile) {
  if (!haveChromium()) GTEST_SKIP() << "no chromium on this machine";
  const Json opened = call("open");
  ASSERT_TRUE(opened["browserOpen"].get<bool>()) << opened.dump();
  ASSERT_TRUE(opened["port"].is_number_integer()) << opened.dump();
  const int port = opened["port"].get<int>();
  EXPECT_TRUE(listening(port));
  EXPECT_EQ(opened["endpoint"].get<std::string>().rfind("/devtools/browser/", 0), 0u);
  EXPECT_TRUE(opened["hasProfile"].get<bool>());

  // A second open while it runs starts no other browser.
  EXPECT_EQ(call("open")["port"], port);
  EXPECT_EQ(call("status")["port"], port);

  EXPECT_EQ(call("disconnect"), Json(nullptr));
  EXPECT_FALSE(listening(port));
  EXPECT_FALSE(fs::exists(_profile));
  const Json after = call("status");
  EXPECT_FALSE(after["browserOpen"].get<bool>());
  EXPECT_FALSE(after["hasProfile"].get<bool>());
  EXPECT_EQ(after["port"], nullptr);
}

TEST_F(BrowserTest, NoBrowserOnTheSearchPathIsChromeMissing) {
  QTemporaryDir empty;
  PathGuard path(empty.path().toStdString());
  EXPECT_EQ(failureOf("open"), "youtube_chrome_missing");
  EXPECT_FALSE(call("status")["available"].get<bool>());
}

TEST_F(BrowserTest, ABrowserThatEndsBeforeItListensFailsTheConnection) {
  QTemporaryDir bin;
  const std::string fake = bin.path().toStdString() + "/chromium";
  std::ofstream(fake) << "#!/bin/sh\nexit 0\n";
  fs::permissions(fake, fs::perms::owner_all);
  PathGuard path(bin.path().toStdString());
  EXPECT_EQ(failureOf("open"), "youtube_connect_failed");
  EXPECT_FALSE(call("status")["browserOpen"].get<bool>());
}

TEST_F(BrowserTest, AnotherBrowserOnTheProfileKeepsTheProfileUntilItIsClosed) {
  call("ensure");
  // Stands in for a browser of an earlier run: a process started on the profile, named by the
  // lock a browser keeps in its profile.
  QProcess other;
  other.start("sh",
              {"-c", "sleep 30; true", "--user-data-dir=" + QString::fromStdString(_profile)});
  ASSERT_TRUE(other.waitForStarted());
  fs::create_symlink(hostName() + "-" + std::to_string(other.processId()),
                     _profile / "SingletonLock");

  EXPECT_TRUE(call("status")["browserOpen"].get<bool>());
  EXPECT_EQ(failureOf("disconnect"), "youtube_close_chrome");
  EXPECT_TRUE(fs::exists(_profile));

  other.kill();
  other.waitForFinished();
  // The lock is stale now: the folder goes.
  EXPECT_FALSE(call("status")["browserOpen"].get<bool>());
  EXPECT_EQ(call("disconnect"), Json(nullptr));
  EXPECT_FALSE(fs::exists(_profile));
}

TEST_F(BrowserTest, SaveRefusesWhatIsNoSessionBeforeTheKeyringIsAsked) {
  struct Case {
    Json arguments;
    std::string code;
  };
  const Case cases[] = {
      {Json::object(), "invalid_spec"},
      {Json{{"value", 5}}, "invalid_spec"},
      {Json{{"value", "not json"}}, "invalid_spec"},
      {Json{{"value", R"({"userAgent": "x"})"}}, "invalid_spec"},
      {Json{{"value", R"({"cookies": [], "userAgent": "x"})"}}, "youtube_login_required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf("save", c.arguments), c.code) << c.arguments.dump();
  }
  EXPECT_EQ(failureOf("fly"), "invalid_spec");
  EXPECT_EQ(runToEnd([&]() -> QCoro::Task<std::string> {
              try {
                co_await _browser->youtubeSession(nullptr);
              } catch (const HostError& e) {
                co_return e.code();
              }
              co_return "no failure";
            }()),
            "invalid_spec");
}

TEST(BrowserDataFolderTest, WithoutADataFolderTheProfileIsUnavailable) {
  BrowserSetup setup;
  setup.dataFolder = [](Json) -> QCoro::Task<Json> { co_return Json(nullptr); };
  setup.keyringService = "vantle-browser-test-" + std::to_string(::getpid());
  YouTubeBrowser browser(std::move(setup));
  try {
    runToEnd(browser.youtubeSession(Json{{"op", "ensure"}}));
    ADD_FAILURE() << "ensure succeeded without a data folder";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code(), "youtube_profile_unavailable");
  }
  EXPECT_FALSE(runToEnd(browser.youtubeSession(Json{{"op", "status"}}))["hasProfile"].get<bool>());
}

}  // namespace
}  // namespace vantle
