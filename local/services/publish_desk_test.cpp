/*
 * Checks how the browser's final page becomes an outcome, how the channel wrappers turn requests
 * and events into host calls, and how the desk moves stored targets from status to status. The
 * page and host rules are plain tables, and the wrappers run against a fake host. The desk tests
 * join a ledger, both wrappers and one fake host: a test inserts target rows, queues browser
 * replies in `pages`, runs a desk task to its end, then compares the rows, the notices and the
 * answered event. Targets are taken in creation order there, so the replies must be queued in that
 * same order.
 */
#include "local/services/publish_desk.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/store/intake_test_support.h"
#include "local/store/publish_test_rows.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

using testing::FakeHost;
using testing::PublishRows;
using testing::StoreKind;

// The desk's fixed present, 2027-01-15T08:00:00Z. It has to lie between kEarlier and kLater: a
// target scheduled at kEarlier is due and one at kLater is not, whatever day the tests run.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
const std::string kNowText = utcTimestamp(kNow);
const std::string kEarlier = "2026-01-01T00:00:00.000000Z";
const std::string kLater = "2099-01-01T00:00:00.000000Z";

// Runs the task to its end and turns a coded failure into its code, so a test can compare it as
// text. An empty result means that the task ended without throwing; its value is dropped. An
// exception of another type passes through and fails the test.
template <typename T>
std::string codeOf(QCoro::Task<T> task) {
  try {
    // The task is moved because a QCoro task cannot be copied.
    runToEnd(std::move(task));
  } catch (const QuotaException& failure) {
    return failure.code();
  }
  return "";
}

// --- where the browser ended -------------------------------------------------------------------

struct PageCase {
  // Printed when the row does not match, since the two enum values alone would not tell which row
  // it was.
  const char* name;
  Json page;
  const char* op;
  const char* platform;
  PublishPage expected;
};

// Builds the map of a page that loaded. Rows for a failed load or for a missing address write
// their map by hand, because this always sets "failed" to false and includes a "url".
Json page(const std::string& url, const std::string& title = "", bool signedIn = false) {
  return {{"failed", false}, {"url", url}, {"title", title}, {"signedIn", signedIn}};
}

// The rows also fix which sign wins when several are present. A failed load is offline even with a
// valid watch address, and a captcha counts even on a foreign host. A foreign host means login
// even when the page says it is signed in, and a sign-in title or address beats a path that looks
// like a video. What matches nothing ends as login: "/shorts/abc" is published, but
// "/shorts/abc/more" is not.
TEST(ClassifyBrowse, TellsEachPageFromItsAddressTitleAndState) {
  const std::vector<PageCase> cases = {
      {"failed load",
       {{"failed", true}, {"url", "https://www.youtube.com/watch?v=a"}},
       "publish",
       "youtube",
       PublishPage::offline},
      {"empty address", page(""), "publish", "youtube", PublishPage::offline},
      {"no address", {{"failed", false}}, "publish", "youtube", PublishPage::offline},
      {"captcha in address", page("https://www.tiktok.com/captcha?x=1"), "publish", "tiktok",
       PublishPage::captcha},
      {"captcha in title", page("https://x.com/a/status/1", "Solve the CAPTCHA"), "publish", "x",
       PublishPage::captcha},
      {"captcha beats a foreign host", page("https://captcha.example.com/"), "publish", "x",
       PublishPage::captcha},
      {"foreign host", page("https://accounts.google.com/ServiceLogin"), "publish", "youtube",
       PublishPage::login},
      {"look-alike host", page("https://evilyoutube.com/watch?v=a"), "publish", "youtube",
       PublishPage::login},
      {"other platform's host", page("https://x.com/a/status/1"), "publish", "threads",
       PublishPage::login},
      {"home signed in", page("https://www.instagram.com/", "", true), "home", "instagram",
       PublishPage::signedInHome},
      {"home signed out", page("https://www.instagram.com/", "", false), "home", "instagram",
       PublishPage::login},
      {"home on a foreign host", page("https://example.com/", "", true), "home", "instagram",
       PublishPage::login},
      {"login address", page("https://www.instagram.com/accounts/login/"), "publish", "instagram",
       PublishPage::login},
      {"sign-in title", page("https://www.tiktok.com/@a/video/12", "Sign-in"), "publish", "tiktok",
       PublishPage::login},
      {"signin address", page("https://rutube.ru/signin/video/abc/"), "publish", "rutube",
       PublishPage::login},
      {"sign-in service", page("https://accounts.youtube.com/watch?v=a"), "publish", "youtube",
       PublishPage::login},
      {"checkpoint", page("https://www.instagram.com/p/abc/?checkpoint=1"), "publish", "instagram",
       PublishPage::login},
      {"plain http", page("http://www.youtube.com/watch?v=abc"), "publish", "youtube",
       PublishPage::login},
      {"youtube watch", page("https://www.youtube.com/watch?v=abc"), "publish", "youtube",
       PublishPage::published},
      {"youtube watch without id", page("https://www.youtube.com/watch?v="), "publish", "youtube",
       PublishPage::login},
      {"youtube short", page("https://youtube.com/shorts/abc"), "publish", "youtube",
       PublishPage::published},
      {"youtube short deeper", page("https://youtube.com/shorts/abc/more"), "publish", "youtube",
       PublishPage::login},
      {"youtube short link", page("https://youtu.be/abc"), "publish", "youtube",
       PublishPage::published},
      {"youtube short link bare", page("https://youtu.be/"), "publish", "youtube",
       PublishPage::login},
      {"youtube studio", page("https://studio.youtube.com/channel/x"), "publish", "youtube",
       PublishPage::login},
      {"instagram reel", page("https://www.instagram.com/reel/Cabc/"), "publish", "instagram",
       PublishPage::published},
      {"instagram post", page("https://www.instagram.com/p/Cabc"), "publish", "instagram",
       PublishPage::published},
      {"instagram profile", page("https://www.instagram.com/someone/"), "publish", "instagram",
       PublishPage::login},
      {"threads post", page("https://www.threads.net/@me/post/Cabc"), "publish", "threads",
       PublishPage::published},
      {"threads new domain", page("https://www.threads.com/@me/post/Cabc/"), "publish", "threads",
       PublishPage::published},
      {"tiktok video", page("https://www.tiktok.com/@me/video/7301"), "publish", "tiktok",
       PublishPage::published},
      {"tiktok video id not a number", page("https://www.tiktok.com/@me/video/abc"), "publish",
       "tiktok", PublishPage::login},
      {"x status", page("https://x.com/me/status/1799"), "publish", "x", PublishPage::published},
      {"former twitter status", page("https://twitter.com/me/status/1799/"), "publish", "x",
       PublishPage::published},
      {"x home", page("https://x.com/home"), "publish", "x", PublishPage::login},
      {"rutube video", page("https://rutube.ru/video/0a1b2c/"), "publish", "rutube",
       PublishPage::published},
      {"dzen video", page("https://dzen.ru/video/watch/65ab"), "publish", "dzen",
       PublishPage::published},
      {"dzen feed", page("https://dzen.ru/video"), "publish", "dzen", PublishPage::login},
      {"unknown platform", page("https://vimeo.com/1"), "publish", "vimeo", PublishPage::login},
      {"not a map", Json("published"), "publish", "youtube", PublishPage::login},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the ones after it.
  for (const auto& c : cases) {
    EXPECT_EQ(classifyBrowse(c.page, c.op, c.platform), c.expected) << c.name;
  }
}

// A subdomain has to end in a dot and the domain: "m.youtube.com" passes, while "evilyoutube.com"
// merely ends in the same letters and "youtube.com.evil.net" has the domain in the wrong place.
// Letter case is ignored. An unknown platform is refused even with its own domain, as "vimeo"
// shows.
TEST(PublishHostAllowed, TakesThePlatformsDomainsAndTheirSubdomainsOnly) {
  struct Case {
    const char* platform;
    const char* host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"youtube", "youtube.com", true},
      {"youtube", "m.youtube.com", true},
      {"youtube", "youtu.be", true},
      {"youtube", "WWW.YouTube.com", true},
      {"youtube", "evilyoutube.com", false},
      {"youtube", "youtube.com.evil.net", false},
      {"youtube", "google.com", false},
      {"instagram", "www.instagram.com", true},
      {"threads", "threads.net", true},
      {"threads", "www.threads.com", true},
      {"threads", "instagram.com", false},
      {"x", "x.com", true},
      {"x", "mobile.twitter.com", true},
      {"x", "xx.com", false},
      {"tiktok", "www.tiktok.com", true},
      {"rutube", "rutube.ru", true},
      {"dzen", "dzen.ru", true},
      {"dzen", "rutube.ru", false},
      {"vimeo", "vimeo.com", false},
      {"youtube", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(publishHostAllowed(c.platform, c.host), c.allowed) << c.platform << " " << c.host;
  }
}

// --- the host's browser and notifications -------------------------------------------------------

TEST(ChannelBrowser, AsksTheHostAndReadsItsAnswer) {
  FakeHost host;
  host.answer("publishBrowser", page("https://www.tiktok.com/@me/video/1"));
  ChannelBrowser browser(host);
  const PublishRequest request{"tiktok", "/m/a.mp4", "A title", "A summary", {"one", "two"}};
  EXPECT_EQ(runToEnd(browser.publish(request)), PublishPage::published);
  // The request's fields travel beside "op", which is "publish" here; the page map that comes back
  // is classified for that operation and the request's platform.
  const Json expected = {{"op", "publish"},    {"platform", "tiktok"},   {"filePath", "/m/a.mp4"},
                         {"title", "A title"}, {"summary", "A summary"}, {"tags", {"one", "two"}}};
  ASSERT_EQ(host.callsOf("publishBrowser").size(), 1U);
  EXPECT_EQ(host.callsOf("publishBrowser")[0].dump(), expected.dump());
}

// A reply that is not a map is matched as a word. Null, a number and an unknown word all read as
// login, so an odd reply asks for a person instead of counting as published.
TEST(ChannelBrowser, ReadsAWordAsItsPage) {
  const std::vector<std::pair<Json, PublishPage>> cases = {
      {"signed_in", PublishPage::signedInHome},
      {"published", PublishPage::published},
      {"captcha", PublishPage::captcha},
      {"offline", PublishPage::offline},
      {"login", PublishPage::login},
      {"anything", PublishPage::login},
      {nullptr, PublishPage::login},
      {42, PublishPage::login},
  };
  for (const auto& [reply, expected] : cases) {
    FakeHost host;
    host.answer("publishBrowser", reply);
    ChannelBrowser browser(host);
    EXPECT_EQ(runToEnd(browser.publish(PublishRequest{"x", "/m.mp4", "", "", {}})), expected)
        << reply.dump();
  }
}

// A host with no handler and a host that reports an error give the same code; the host's own
// "no_browser" does not reach the caller.
TEST(ChannelBrowser, AHostWithoutABrowserIsUnavailable) {
  FakeHost missing;
  // The temporary browser lives until the end of the full expression, and codeOf finishes the task
  // within it. Keeping the task in a variable and running it in a later statement would leave it
  // using a destroyed browser.
  EXPECT_EQ(codeOf(ChannelBrowser(missing).publish(PublishRequest{"x", "/m.mp4", "", "", {}})),
            "browser_unavailable");
  FakeHost failing;
  failing.fail("publishBrowser", "no_browser", "words");
  EXPECT_EQ(codeOf(ChannelBrowser(failing).publish(PublishRequest{"x", "/m.mp4", "", "", {}})),
            "browser_unavailable");
}

TEST(ChannelNotifier, SendsTheEventAndIgnoresAHostThatCannotShowIt) {
  FakeHost host;
  host.answer("publishNotice", nullptr);
  runToEnd(ChannelNotifier(host).show(PublishEvent{"t1", "x", "captcha", true}));
  const Json expected = {
      {"targetId", "t1"}, {"platform", "x"}, {"reason", "captcha"}, {"human", true}};
  ASSERT_EQ(host.callsOf("publishNotice").size(), 1U);
  EXPECT_EQ(host.callsOf("publishNotice")[0].dump(), expected.dump());

  // Both ways a host can fail to show a notice must end without an exception, or a lost notice
  // would break off the run that sent it.
  FakeHost missing;
  EXPECT_NO_THROW(runToEnd(ChannelNotifier(missing).show(PublishEvent{"t1", "x", "r", false})));
  FakeHost failing;
  failing.fail("publishNotice", "no_dbus");
  EXPECT_NO_THROW(runToEnd(ChannelNotifier(failing).show(PublishEvent{"t1", "x", "r", false})));
}

// --- the desk -----------------------------------------------------------------------------------

class PublishDeskTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // Opens the kind of ledger the test parameter names and fills in what targets refer to.
  // Description "d1" belongs to clip "c1", whose job gives the movie "/movies/one.mp4"; "d-none"
  // belongs to "c2", which has no job and so no movie.
  PublishDeskTest()
      : _ledger(GetParam() == StoreKind::file
                    ? Ledger::file(_dir.filePath("store/vantle.sqlite").toStdString())
                    : Ledger::memory()),
        rows(_ledger.database()),
        desk(_ledger, platformBrowser(host), platformNotifier(host), [] { return kNow; }) {
    host.answerWith("publishBrowser", [this](const Json& arguments) -> Json {
      // Checked first because front() on an empty deque is undefined. The HostError reaches the
      // desk as "browser_unavailable", so a publication that a test did not queue a reply for
      // shows up as a failed run.
      if (pages.empty()) throw HostError("browser_gone");
      Json reply = pages.front();
      pages.pop_front();
      // Recorded only once a reply is there, so the list counts answered publications, whatever
      // page they ended on.
      published.push_back(arguments.at("filePath").get<std::string>());
      return reply;
    });
    host.answer("publishNotice", nullptr);
    rows.batch("b1");
    rows.clip("c1", "b1");
    rows.description("d1", "b1", "c1", "Clip one");
    rows.job("j1", "b1", "c1", "2026-01-02", "/movies/one.mp4");
    rows.clip("c2", "b1");
    rows.description("d-none", "b1", "c2", "No movie");
  }

  // The payloads of the notices sent so far; the size tells how often the user was told something.
  std::vector<Json> notices() { return host.callsOf("publishNotice"); }

 private:
  // Members are built in the order of declaration and destroyed in reverse. The directory must
  // exist before a file ledger opens in it, and the ledger must be gone before the directory is
  // removed, so these two come first.
  QTemporaryDir _dir;
  Ledger _ledger;

 protected:
  // Both wrappers in the desk point at this host, so it has to stay declared before `desk`.
  FakeHost host;
  std::deque<Json> pages;  // the browser's replies, one per publication
  // Movie paths in the order they were sent, including those whose reply was offline, captcha or
  // login.
  std::vector<std::string> published;
  // Writes to the same database the desk reads, so a row added in a test is there for the next
  // run.
  PublishRows rows;
  // Last, so that it is destroyed before the ledger and the host it uses.
  PublishDesk desk;
};

TEST_P(PublishDeskTest, ListsTargetsAndAccounts) {
  EXPECT_TRUE(desk.targets().empty());
  const PlatformAccounts signedOut = {{"youtube", false}, {"instagram", false}, {"threads", false},
                                      {"x", false},       {"tiktok", false},    {"rutube", false},
                                      {"dzen", false}};
  EXPECT_EQ(desk.accounts(), signedOut);
  // Only the value 1 reads as signed in: "youtube" with 2 stays false. "facebook" is not in the
  // fixed list and adds no entry, so index 2, "threads", is the single change.
  rows.account("threads", 1);
  rows.account("youtube", 2);
  rows.account("facebook", 1);
  PlatformAccounts expected = signedOut;
  expected[2].second = true;
  EXPECT_EQ(desk.accounts(), expected);

  // Both are scheduled for the same time, so the creation time decides. They are inserted in the
  // opposite order to show that the result does not simply follow insertion.
  rows.target("b", "d1", "x", kEarlier, "2026-01-02");
  rows.target("a", "d1", "x", kEarlier, "2026-01-01");
  const auto targets = desk.targets();
  ASSERT_EQ(targets.size(), 2U);
  EXPECT_EQ(targets[0].id, "a");
  EXPECT_EQ(targets[1].id, "b");
  // Listing asks nothing of the host.
  EXPECT_TRUE(host.calls().empty());
}

TEST_P(PublishDeskTest, APublishedMovieIsRecordedWithItsSteps) {
  rows.target("t", "d1", "youtube", kEarlier, "2026-01-01");
  pages.push_back(page("https://www.youtube.com/watch?v=abc"));
  // A success is no event: the run answers nothing and no notice is sent.
  EXPECT_EQ(runToEnd(desk.runDue()), std::nullopt);
  // The text holds the status, the failure reason ("-" for none) and the retry count.
  EXPECT_EQ(rows.state("t"), "published - 0");
  // The log keeps each step with its time, and "running" is written before the outcome. Both times
  // are equal because the clock stands still.
  EXPECT_EQ(rows.log("t"), "running:-@" + kNowText + " published:-@" + kNowText);
  const auto calls = host.callsOf("publishBrowser");
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].at("title"), "Clip one");
  EXPECT_EQ(calls[0].at("summary"), "Summary of Clip one");
  EXPECT_EQ(calls[0].at("tags"), Json({"one", "two"}));
  EXPECT_EQ(calls[0].at("filePath"), "/movies/one.mp4");
  EXPECT_TRUE(notices().empty());
}

TEST_P(PublishDeskTest, ARunTakesDueTargetsInOrderAndStopsAtOneThatNeedsAPerson) {
  rows.target("first", "d1", "x", kEarlier, "2026-01-01");
  rows.target("not-due", "d1", "x", kLater, "2026-01-01");
  rows.target("second", "d1", "instagram", kEarlier, "2026-01-02");
  rows.target("third", "d1", "x", kEarlier, "2026-01-03");
  // "first" takes "published" and "second" takes "captcha". Had the run gone on to "third", the
  // queue would be empty and the run would fail instead of answering the event.
  pages.push_back("published");
  pages.push_back("captcha");
  const auto event = runToEnd(desk.runDue());
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (PublishEvent{"second", "instagram", "captcha", true}));
  EXPECT_EQ(desk.lastEvent(), event);
  EXPECT_EQ(rows.state("first"), "published - 0");
  // Waiting for a person is not counted as a failure: the retry count stays 0.
  EXPECT_EQ(rows.state("second"), "needs_human captcha 0");
  EXPECT_EQ(rows.state("third"), "scheduled - 0");
  EXPECT_EQ(rows.state("not-due"), "scheduled - 0");
  ASSERT_EQ(notices().size(), 1U);
  EXPECT_EQ(notices()[0].dump(), Json({{"targetId", "second"},
                                       {"platform", "instagram"},
                                       {"reason", "captcha"},
                                       {"human", true}})
                                     .dump());
}

TEST_P(PublishDeskTest, AnOfflineTargetIsRetriedOnLaterRunsAndGivenUpAtTheThirdFailure) {
  rows.target("t", "d1", "x", kEarlier, "2026-01-01");
  // "signed_in" means the browser ended on the home page with nothing published; the desk counts
  // it as offline too. The count goes 1, 2, 3 over three runs, and 3 equals kMaxRetries, so the
  // third run gives up.
  pages = {"offline", "signed_in", "offline"};
  EXPECT_EQ(runToEnd(desk.runDue()), std::nullopt);
  // One step per run: the target put back waits for the next run.
  EXPECT_EQ(published.size(), 1U);
  EXPECT_EQ(rows.state("t"), "scheduled offline 1");
  EXPECT_EQ(runToEnd(desk.runDue()), std::nullopt);
  EXPECT_EQ(rows.state("t"), "scheduled offline 2");
  const auto event = runToEnd(desk.runDue());
  // Only giving up is an event. The first two failures put the target back without telling the
  // user, hence the single notice below.
  EXPECT_EQ(event, (PublishEvent{"t", "x", "offline", false}));
  EXPECT_EQ(rows.state("t"), "failed offline 3");
  EXPECT_EQ(notices().size(), 1U);
  // A failed target is never taken again.
  EXPECT_EQ(runToEnd(desk.runDue()), std::nullopt);
  EXPECT_EQ(published.size(), 3U);
}

TEST_P(PublishDeskTest, ATargetWithoutAMovieIsRetriedWithoutTheBrowser) {
  // Starts with two failures, so the missing movie is the third: 2 + 1 reaches kMaxRetries and the
  // target fails for good in one run.
  rows.target("t", "d-none", "x", kEarlier, "2026-01-01", "scheduled", 2);
  const auto event = runToEnd(desk.runDue());
  EXPECT_EQ(event, (PublishEvent{"t", "x", "missing_output", false}));
  EXPECT_EQ(rows.state("t"), "failed missing_output 3");
  EXPECT_TRUE(host.callsOf("publishBrowser").empty());
}

TEST_P(PublishDeskTest, AnUnreachableBrowserStopsTheRunAndLeavesTheTargetScheduled) {
  // The last three arguments preset the status, the retry count and the failure reason, so the
  // test can see that all three survive the stopped run.
  rows.target("t", "d1", "x", kEarlier, "2026-01-01", "scheduled", 1, "offline");
  rows.target("next", "d1", "x", kEarlier, "2026-01-02");
  host.fail("publishBrowser", "no_browser");
  EXPECT_EQ(codeOf(desk.runDue()), "browser_unavailable");
  // An unreachable browser says nothing about the target, so neither its count nor its earlier
  // reason changes.
  EXPECT_EQ(rows.state("t"), "scheduled offline 1");
  EXPECT_EQ(rows.state("next"), "scheduled - 0");
  // The next run takes it again.
  host.answer("publishBrowser", "published");
  EXPECT_EQ(runToEnd(desk.runDue()), std::nullopt);
  // Publishing clears the failure reason but keeps the count of earlier failures, so it reads "-
  // 1" and not "- 0".
  EXPECT_EQ(rows.state("t"), "published - 1");
  EXPECT_EQ(rows.state("next"), "published - 0");
}

TEST_P(PublishDeskTest, ARunSkipsTheTargetsItIsToldTo) {
  // Due and created first, so without the skip it would take the only queued reply.
  rows.target("skipped", "d1", "x", kEarlier, "2026-01-01");
  rows.target("taken", "d1", "x", kEarlier, "2026-01-02");
  pages.push_back("published");
  EXPECT_EQ(runToEnd(desk.runDue({"skipped"})), std::nullopt);
  EXPECT_EQ(rows.state("skipped"), "scheduled - 0");
  EXPECT_EQ(rows.state("taken"), "published - 0");
}

// Both refusals come before anything is changed: no step is logged for the published target, and
// the host is not called.
TEST_P(PublishDeskTest, ContinuingTakesOnlyATargetThatWaitsForAPerson) {
  rows.target("done", "d1", "x", kEarlier, "2026-01-01", "published");
  EXPECT_EQ(codeOf(desk.continueTarget("none")), "not_found");
  EXPECT_EQ(codeOf(desk.continueTarget("done")), "invalid_spec");
  EXPECT_EQ(rows.log("done"), "");
  EXPECT_TRUE(host.calls().empty());
}

TEST_P(PublishDeskTest, ContinuingRunsTheTargetThenTheOtherDueTargets) {
  // Scheduled for kLater, yet it runs: continuing a target does not wait for its time.
  rows.target("waiting", "d1", "x", kLater, "2026-01-01", "needs_human", 1, "login");
  rows.target("other", "d1", "tiktok", kEarlier, "2026-01-02");
  pages = {"published", "login"};
  const auto event = runToEnd(desk.continueTarget("waiting"));
  // The continued target was published and has no event of its own, so the event of the run that
  // followed is answered.
  EXPECT_EQ(event, (PublishEvent{"other", "tiktok", "login", true}));
  EXPECT_EQ(rows.state("waiting"), "published - 1");
  // The target is first put back to "scheduled" and then takes the same steps as in a normal run.
  EXPECT_EQ(rows.log("waiting"),
            "scheduled:-@" + kNowText + " running:-@" + kNowText + " published:-@" + kNowText);
  EXPECT_EQ(rows.state("other"), "needs_human login 0");
}

TEST_P(PublishDeskTest, ContinuingAnswersTheTargetsOwnEventFirst) {
  rows.target("waiting", "d1", "x", kEarlier, "2026-01-01", "needs_human", 2, "captcha");
  rows.target("other", "d1", "tiktok", kEarlier, "2026-01-02");
  // "offline" brings "waiting" from 2 failures to 3, which ends it. That needs no person, so the
  // run goes on and "other" takes "captcha". Each target sends a notice, although only one event
  // can be answered.
  pages = {"offline", "captcha"};
  // Failing for good, the target's own event wins over the run's.
  EXPECT_EQ(runToEnd(desk.continueTarget("waiting")),
            (PublishEvent{"waiting", "x", "offline", false}));
  EXPECT_EQ(rows.state("other"), "needs_human captcha 0");
  EXPECT_EQ(notices().size(), 2U);
}

// A second login page stops everything after it, as in a plain run: "other" is due but stays
// scheduled and the browser is asked once.
TEST_P(PublishDeskTest, ContinuingATargetThatNeedsAPersonAgainRunsNothingElse) {
  rows.target("waiting", "d1", "x", kEarlier, "2026-01-01", "needs_human", 0, "login");
  rows.target("other", "d1", "tiktok", kEarlier, "2026-01-02");
  pages = {"login"};
  EXPECT_EQ(runToEnd(desk.continueTarget("waiting")),
            (PublishEvent{"waiting", "x", "login", true}));
  EXPECT_EQ(rows.state("other"), "scheduled - 0");
  EXPECT_EQ(published.size(), 1U);
}

// Runs every desk test once on a file ledger and once on an in-memory one, so the two kinds must
// behave alike. Without this the TEST_P bodies would not run at all.
INSTANTIATE_TEST_SUITE_P(Stores, PublishDeskTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

}  // namespace
}  // namespace vantle
