#include "local/services/youtube_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoro/QCoroTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/process/private_temp.h"
#include "local/helpers/video_downloader.h"
#include "local/services/headless_chromium_test.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeHost;
using testing::HeadlessChromium;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

Clock fixedClock() {
  return [] { return kNow; };
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The host's "youtubeSession" as a table of operations; every call is recorded by the fake.
struct SessionHost {
  FakeHost host;
  Json status = {{"connected", false}, {"browserOpen", false}, {"hasProfile", false}};
  Json saved = nullptr;
  std::map<std::string, std::string> failures;  // op -> host error code

  SessionHost() {
    host.answerWith("youtubeSession", [this](const Json& arguments) -> Json {
      const std::string op = arguments.at("op");
      if (auto failure = failures.find(op); failure != failures.end()) {
        throw HostError(failure->second);
      }
      if (op == "status") return status;
      if (op == "read") return saved;
      if (op == "save") saved = arguments.at("value");
      return nullptr;
    });
  }

  std::vector<std::string> ops() const {
    std::vector<std::string> ops;
    for (const Json& call : host.callsOf("youtubeSession")) ops.push_back(call.at("op"));
    return ops;
  }
};

// Answers a little later, so that an action is still running while the test looks at it.
class SlowHost : public HostChannel {
 public:
  explicit SlowHost(HostChannel& inner) : _inner(inner) {}
  QCoro::Task<Json> invoke(std::string method, Json arguments) override {
    co_await QCoro::sleepFor(100ms);
    co_return co_await _inner.invoke(std::move(method), std::move(arguments));
  }

 private:
  HostChannel& _inner;
};

Json cookie(const std::string& domain, const std::string& name, const std::string& value,
            Json expires = -1) {
  return {{"domain", domain},   {"name", name},      {"value", value}, {"path", "/"},
          {"expires", expires}, {"httpOnly", false}, {"secure", true}};
}

std::string savedWith(Json cookies, Json agent = "Agent/1") {
  Json session = {{"cookies", std::move(cookies)}};
  if (!agent.is_null()) session["userAgent"] = agent;
  return session.dump();
}

TEST(YouTubeDomains, TellHostsAndCookieDomainsByKind) {
  for (const char* host : {"youtube.com", "WWW.YOUTUBE.COM", "m.youtube.com", "youtu.be"}) {
    EXPECT_TRUE(youtubeHost(host)) << host;
  }
  for (const char* host : {"", "notyoutube.com", "youtube.com.example.test", "www.youtu.be",
                           "googlevideo.com", "youtube", ".youtube.com"}) {
    EXPECT_FALSE(youtubeHost(host)) << host;
  }
  for (const char* domain : {".youtube.com", "..YouTube.com", "youtu.be", ".googlevideo.com",
                             "rr1---sn-abc.googlevideo.com"}) {
    EXPECT_TRUE(youtubeCookieDomain(domain)) << domain;
  }
  for (const char* domain : {".google.com", "example.org", "", "...", "xgooglevideo.com"}) {
    EXPECT_FALSE(youtubeCookieDomain(domain)) << domain;
  }
}

TEST(YouTubeCookieFile, WritesOnlyUsableYouTubeCookies) {
  const std::int64_t now = 1'800'000'000;
  Json httpOnly = cookie("www.youtube.com", "LOGIN", "abc", static_cast<double>(now) + 60.7);
  httpOnly["httpOnly"] = true;
  httpOnly["secure"] = false;
  httpOnly.erase("path");
  const Json cookies = {
      cookie(".youtube.com", "SID", "s1"),
      httpOnly,
      cookie(".example.org", "OTHER", "x"),
      cookie(".youtube.com", "BROKEN", "a\nb"),
      cookie(".youtube.com", "TAB\tNAME", "v"),
      cookie(".youtube.com", "OLD", "v", now - 10),
      cookie(".youtube.com", "", "nameless"),
      "not a cookie",
      cookie(".googlevideo.com", "VISITOR", "v", now + 100),
  };
  EXPECT_EQ(youtubeCookieFile(cookies, kNow),
            "# Netscape HTTP Cookie File\n"
            ".youtube.com\tTRUE\t/\tTRUE\t0\tSID\ts1\n"
            "#HttpOnly_www.youtube.com\tFALSE\t/\tFALSE\t1800000060\tLOGIN\tabc\n"
            ".googlevideo.com\tTRUE\t/\tTRUE\t1800000100\tVISITOR\tv\n");
  EXPECT_EQ(youtubeCookieFile(Json::object(), kNow), "# Netscape HTTP Cookie File\n");
}

TEST(YouTubeCookieLease, ClosesOnceAndNamesItsAgentOnlyWhenThereIsOne) {
  const fs::path folder = makePrivateTempDir("vantle-youtube-");
  int released = 0;
  {
    YouTubeCookieLease lease(folder, folder / "session.cookies", "", [&] { ++released; });
    EXPECT_EQ(lease.arguments(),
              (std::vector<std::string>{"--cookies", (folder / "session.cookies").string()}));
    lease.close();
    lease.close();
    EXPECT_TRUE(lease.closed());
    EXPECT_FALSE(fs::exists(folder));
  }
  EXPECT_EQ(released, 1);
  YouTubeCookieLease agent("/nowhere", "/nowhere/f", "UA 1", [&] { ++released; });
  EXPECT_EQ(agent.arguments(),
            (std::vector<std::string>{"--cookies", "/nowhere/f", "--user-agent", "UA 1"}));
}

TEST(YouTubeSession, RefreshTakesOnlyExactlyTrueAndKeepsFlagsOnFailures) {
  SessionHost fake;
  YouTubeSession session(fake.host, fixedClock());
  int notified = 0;
  QObject::connect(&session, &YouTubeSession::changed, [&] { ++notified; });

  fake.status = {{"connected", true}, {"browserOpen", 1}, {"hasProfile", true}};
  runToEnd(session.refresh());
  EXPECT_TRUE(session.connected());
  EXPECT_FALSE(session.browserOpen());
  EXPECT_TRUE(session.hasProfile());

  fake.failures["status"] = "store_unavailable";
  runToEnd(session.refresh());
  EXPECT_TRUE(session.connected());
  FakeHost bare;
  YouTubeSession lacking(bare, fixedClock());
  runToEnd(lacking.refresh());  // no handler at all: nothing changes, nothing escapes

  fake.failures.clear();
  fake.status = nullptr;
  runToEnd(session.refresh());
  EXPECT_FALSE(session.connected() || session.browserOpen() || session.hasProfile());
  EXPECT_EQ(notified, 3);
}

TEST(YouTubeSession, ActionsEndInAnErrorCodeAndNeverEscape) {
  SessionHost fake;
  YouTubeSession session(fake.host, fixedClock());
  runToEnd(session.open());
  EXPECT_EQ(session.error(), std::nullopt);
  EXPECT_EQ(fake.ops(), (std::vector<std::string>{"open", "status"}));

  fake.failures["open"] = "youtube_chrome_missing";
  runToEnd(session.open());
  EXPECT_EQ(session.error(), "youtube_chrome_missing");
  EXPECT_FALSE(session.busy());

  fake.failures.clear();
  fake.status["hasProfile"] = true;
  runToEnd(session.disconnect());
  EXPECT_EQ(session.error(), std::nullopt);  // starting an action clears the last error
  EXPECT_TRUE(session.hasProfile());

  FakeHost bare;
  YouTubeSession lacking(bare, fixedClock());
  runToEnd(lacking.open());
  EXPECT_EQ(lacking.error(), "youtube_connect_failed");
}

TEST(YouTubeSession, CaptureWithTheBrowserClosedNeedsASavedSession) {
  SessionHost fake;
  YouTubeSession session(fake.host, fixedClock());
  runToEnd(session.capture());
  EXPECT_EQ(session.error(), "youtube_browser_closed");

  fake.status["connected"] = true;
  fake.saved = savedWith(Json::array({cookie(".youtube.com", "SID", "kept")}));
  const Json before = fake.saved;
  runToEnd(session.capture());
  EXPECT_EQ(session.error(), std::nullopt);
  EXPECT_EQ(fake.saved, before);
  EXPECT_TRUE(session.connected());

  // A port without a browser behind it is live but unreachable: the client's code.
  fake.status["port"] = 0;
  runToEnd(session.capture());
  EXPECT_EQ(session.error(), "browser_closed");
}

TEST(YouTubeSession, LendsAPrivateCookieFileForYouTubeLinksOnly) {
  SessionHost fake;
  YouTubeSession session(fake.host, fixedClock());
  int notified = 0;
  QObject::connect(&session, &YouTubeSession::changed, [&] { ++notified; });

  EXPECT_EQ(runToEnd(session.cookiesFor("https://example.org/watch?v=x")), nullptr);
  EXPECT_EQ(runToEnd(session.cookiesFor("not a link")), nullptr);
  EXPECT_TRUE(fake.host.calls().empty());
  EXPECT_EQ(notified, 0);

  // Nothing saved: no lease, and the count is back.
  EXPECT_EQ(runToEnd(session.cookiesFor("https://WWW.YOUTUBE.COM/watch?v=x")), nullptr);
  EXPECT_EQ(fake.ops(), (std::vector<std::string>{"ensure", "status", "read"}));
  EXPECT_EQ(session.leases(), 0);
  EXPECT_EQ(notified, 2);

  fake.saved = savedWith(
      Json::array({cookie(".youtube.com", "SID", "s1"), cookie(".example.org", "OTHER", "x")}),
      nullptr);
  auto lease = runToEnd(session.cookiesFor("https://youtu.be/abc"));
  ASSERT_NE(lease, nullptr);
  EXPECT_EQ(session.leases(), 1);
  EXPECT_EQ(lease->directory().parent_path(), privateTempFolder());
  EXPECT_EQ(lease->directory().filename().string().rfind("vantle-youtube-", 0), 0u);
  EXPECT_EQ(lease->file(), lease->directory() / "session.cookies");
  EXPECT_EQ(modeOf(lease->directory()), 0700u);
  EXPECT_EQ(modeOf(lease->file()), 0600u);
  EXPECT_EQ(readText(lease->file()),
            "# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tTRUE\t0\tSID\ts1\n");
  EXPECT_EQ(lease->arguments(), (std::vector<std::string>{"--cookies", lease->file().string()}));

  // While a lease is open no action starts.
  const std::size_t calls = fake.host.calls().size();
  runToEnd(session.open());
  runToEnd(session.capture());
  runToEnd(session.disconnect());
  EXPECT_EQ(fake.host.calls().size(), calls);

  const fs::path folder = lease->directory();
  lease->close();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(session.leases(), 0);
}

TEST(YouTubeSession, AFailedLeaseCleansUpAndPassesTheFailureOn) {
  SessionHost fake;
  YouTubeSession session(fake.host, fixedClock());
  fake.saved = "{ not json";
  EXPECT_THROW(runToEnd(session.cookiesFor("https://www.youtube.com/watch?v=x")),
               Json::parse_error);
  EXPECT_EQ(session.leases(), 0);
  fake.failures["read"] = "store_unavailable";
  EXPECT_THROW(runToEnd(session.cookiesFor("https://www.youtube.com/watch?v=x")), HostError);
  EXPECT_EQ(session.leases(), 0);
}

TEST(YouTubeSession, NoLeaseWhileAnActionRuns) {
  SessionHost fake;
  fake.status["connected"] = true;
  fake.saved = savedWith(Json::array({cookie(".youtube.com", "SID", "s1")}));
  SlowHost slow(fake.host);
  YouTubeSession session(slow, fixedClock());
  auto capturing = session.capture();
  EXPECT_TRUE(session.busy());
  EXPECT_EQ(runToEnd(session.cookiesFor("https://www.youtube.com/watch?v=x")), nullptr);
  runToEnd(std::move(capturing));
  EXPECT_FALSE(session.busy());
  EXPECT_NE(runToEnd(session.cookiesFor("https://www.youtube.com/watch?v=x")), nullptr);
}

class YouTubeSessionInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_browser.ready()) << "headless chromium did not start";
    _fake.status = _browser.status();
    // Two cookies set through the protocol: one of YouTube, one of another site.
    FakeHost direct;
    direct.answer("youtubeSession", _browser.status());
    auto client = runToEnd(DebugChrome::connect(direct));
    const double expires =
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()) +
        3600;
    Json youtube = {{"name", "SID"},     {"value", "secret-1"}, {"domain", ".youtube.com"},
                    {"path", "/"},       {"secure", true},      {"httpOnly", true},
                    {"expires", expires}};
    Json other = {{"name", "OTHER"}, {"value", "x"}, {"domain", "example.org"}, {"path", "/"}};
    runToEnd(client->command("Storage.setCookies", {{"cookies", Json::array({youtube, other})}}));
    _expires = static_cast<std::int64_t>(expires);
    client->close();
  }

  std::size_t pages() {
    FakeHost direct;
    direct.answer("youtubeSession", _browser.status());
    auto client = runToEnd(DebugChrome::connect(direct));
    std::size_t count = 0;
    const Json answer = runToEnd(client->command("Target.getTargets"));
    for (const Json& target : answer["targetInfos"]) {
      if (target["type"] == "page") ++count;
    }
    return count;
  }

  HeadlessChromium _browser;
  SessionHost _fake;
  std::int64_t _expires = 0;
};

TEST_F(YouTubeSessionInChromium, CaptureSavesOnlyTheYouTubeCookie) {
  YouTubeSession session(_fake.host);
  runToEnd(session.capture());
  ASSERT_EQ(session.error(), std::nullopt);
  ASSERT_TRUE(_fake.saved.is_string());
  const Json saved = Json::parse(_fake.saved.get<std::string>());
  ASSERT_EQ(saved["cookies"].size(), 1u);
  EXPECT_EQ(saved["cookies"][0]["name"], "SID");
  EXPECT_EQ(saved["cookies"][0]["domain"], ".youtube.com");
  EXPECT_NE(saved["userAgent"].get<std::string>().find("Chrome"), std::string::npos);
  const std::vector<std::string> ops = _fake.ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "save"), 1);
}

TEST_F(YouTubeSessionInChromium, ALeaseForALinkRefreshesFromTheLiveBrowser) {
  YouTubeSession session(_fake.host);
  const std::size_t pagesBefore = pages();
  auto lease = runToEnd(session.cookiesFor("https://www.youtube.com/watch?v=abc"));
  ASSERT_NE(lease, nullptr);
  // The browser's status is asked until it answers ready: how often depends on the machine's
  // load, so repeated asks count as one.
  std::vector<std::string> ops = _fake.ops();
  ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
  EXPECT_EQ(ops, (std::vector<std::string>{"ensure", "status", "save", "read"}));
  EXPECT_EQ(modeOf(lease->file()), 0600u);
  EXPECT_EQ(readText(lease->file()),
            "# Netscape HTTP Cookie File\n#HttpOnly_.youtube.com\tTRUE\t/\tTRUE\t" +
                std::to_string(_expires) + "\tSID\tsecret-1\n");
  ASSERT_EQ(lease->arguments().size(), 4u);
  EXPECT_EQ(lease->arguments()[2], "--user-agent");
  // The tab it opened is closed again; the browser may take a moment to drop it from its list.
  EXPECT_TRUE(testing::waitFor([&] { return pages() == pagesBefore; }, std::chrono::seconds(10)));

  const fs::path folder = lease->directory();
  lease->close();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(session.leases(), 0);
}

TEST_F(YouTubeSessionInChromium, TheDownloaderRunGetsTheLeaseAndItGoesAfterwards) {
  YouTubeSession session(_fake.host);
  PrivateTempDir folder("vantle-ytdlp-test-");
  const fs::path program = folder.path() / "yt-dlp";
  fs::copy_file(fs::path(VANTLE_SOURCE_DIR) / "tests/fixtures/bin/yt-dlp", program);
  std::ofstream(folder.path() / "reply.out") << R"({"ext":"mp4","title":"clip"})";
  DownloaderOptions options;
  options.directory = folder.path().string();
  options.trusted = [](const std::string&) { return true; };
  options.cookies = session.lender();

  const ProbeReport report =
      runToEnd(ytdlpProbe("https://www.youtube.com/watch?v=abc", 20s, options));
  EXPECT_TRUE(report.ok) << report.code;
  EXPECT_EQ(readText(folder.path() / "last-cookies-mode"), "600\n");
  EXPECT_EQ(readText(folder.path() / "last-cookies-folder-mode"), "700\n");
  EXPECT_NE(readText(folder.path() / "last-cookies").find("\tSID\tsecret-1\n"), std::string::npos);
  const std::string arguments = readText(folder.path() / "last-arguments");
  const auto cookies = arguments.find("--cookies\n");
  ASSERT_NE(cookies, std::string::npos);
  const std::string file =
      arguments.substr(cookies + 10, arguments.find('\n', cookies + 10) - cookies - 10);
  EXPECT_FALSE(fs::exists(fs::path(file).parent_path()));
  EXPECT_NE(arguments.find("--user-agent\n"), std::string::npos);
  EXPECT_EQ(session.leases(), 0);

  // Not a YouTube link: no cookies at all.
  runToEnd(ytdlpProbe("https://example.org/v", 20s, options));
  EXPECT_EQ(readText(folder.path() / "last-arguments").find("--cookies"), std::string::npos);
}

}  // namespace
}  // namespace vantle
