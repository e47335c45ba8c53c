#include "local/app/pages/youtube_card.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local/app/state/copy.h"
#include "local/channel/run_to_end.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

using testing::FakeHost;

// A host whose session reports `status` and keeps one saved session with a YouTube cookie.
struct SessionHost {
  FakeHost host;
  Json status = Json::object();
  std::vector<std::string> ops;

  SessionHost() {
    host.answerWith("youtubeSession", [this](const Json& arguments) -> Json {
      const std::string op = arguments.at("op").get<std::string>();
      ops.push_back(op);
      if (op == "status") return status;
      if (op == "read") {
        const Json cookie = {{"domain", ".youtube.com"}, {"name", "SID"}, {"value", "v"}};
        return Json{{"cookies", Json::array({cookie})}, {"userAgent", ""}}.dump();
      }
      return nullptr;
    });
  }
};

struct Card {
  SessionHost fake;
  YouTubeSession session{fake.host};
  std::unique_ptr<YouTubeCard> card;

  explicit Card(YouTubeCard::Form form = YouTubeCard::Form::full, const Copy& copy = copyFor("en"))
      : card(std::make_unique<YouTubeCard>(session, copy, form)) {}

  void report(Json status) {
    fake.status = std::move(status);
    runToEnd(session.refresh());
    card->refreshNow();
  }
  QPushButton* button(const char* name) const { return card->findChild<QPushButton*>(name); }
  QLabel* label(const char* name) const { return card->findChild<QLabel*>(name); }
  bool shows(const char* name) const {
    QWidget* widget = card->findChild<QWidget*>(name);
    return widget != nullptr && widget->isVisibleTo(card.get());
  }
  // The names of the buttons shown.
  std::vector<std::string> buttons() const {
    std::vector<std::string> names;
    for (const char* name : {"youtube-connect", "youtube-capture", "youtube-disconnect"}) {
      if (shows(name)) names.emplace_back(name);
    }
    return names;
  }
  // Whether every button is enabled (true) or every one disabled (false); fails when mixed.
  std::optional<bool> allEnabled() const {
    std::optional<bool> all;
    for (const char* name : {"youtube-connect", "youtube-capture", "youtube-disconnect"}) {
      const bool enabled = button(name)->isEnabled();
      if (all && *all != enabled) return std::nullopt;
      all = enabled;
    }
    return all;
  }
};

TEST(YouTubeCard, EachSessionStateShowsItsButtons) {
  const struct {
    const char* state;
    Json status;
    std::vector<std::string> buttons;
    const char* connect;
    const char* statusLine;
    bool hint;
  } cases[] = {
      {"no profile",
       Json::object(),
       {"youtube-connect"},
       "Connect YouTube",
       "Connect a separate Chromium (or Chrome) profile for YouTube",
       false},
      {"a profile left",
       {{"hasProfile", true}},
       {"youtube-connect", "youtube-disconnect"},
       "Connect YouTube",
       "Connect a separate Chromium (or Chrome) profile for YouTube",
       false},
      {"browser open",
       {{"browserOpen", true}, {"hasProfile", true}},
       {"youtube-connect", "youtube-capture", "youtube-disconnect"},
       "Connect YouTube",
       "Connect a separate Chromium (or Chrome) profile for YouTube",
       true},
      {"connected",
       {{"connected", true}, {"hasProfile", true}},
       {"youtube-connect", "youtube-disconnect"},
       "Sign in again",
       "YouTube session saved on this computer",
       false},
      // Only an exact true counts.
      {"not quite connected",
       {{"connected", "true"}, {"browserOpen", 1}},
       {"youtube-connect"},
       "Connect YouTube",
       "Connect a separate Chromium (or Chrome) profile for YouTube",
       false},
  };
  for (const auto& c : cases) {
    Card card;
    card.report(c.status);
    EXPECT_EQ(card.buttons(), c.buttons) << c.state;
    EXPECT_EQ(card.button("youtube-connect")->text().toStdString(), c.connect) << c.state;
    EXPECT_EQ(card.label("youtube-status")->text().toStdString(), c.statusLine) << c.state;
    EXPECT_EQ(card.shows("youtube-hint"), c.hint) << c.state;
    EXPECT_TRUE(card.shows("youtube-keychain")) << c.state;
    EXPECT_FALSE(card.shows("youtube-error")) << c.state;
    EXPECT_EQ(card.allEnabled(), true) << c.state;
  }
}

TEST(YouTubeCard, ARunningActionDisablesEveryButtonUntilItEnds) {
  Card card;
  card.report({{"browserOpen", true}, {"hasProfile", true}});
  card.fake.host.hold("youtubeSession");
  QTest::mouseClick(card.button("youtube-capture"), Qt::LeftButton);
  ASSERT_TRUE(card.session.busy());
  card.card->refreshNow();
  EXPECT_EQ(card.allEnabled(), false);
  // A second click while busy asks the host nothing more.
  const auto asked = card.fake.host.calls().size();
  QTest::mouseClick(card.button("youtube-connect"), Qt::LeftButton);
  EXPECT_EQ(card.fake.host.calls().size(), asked);

  card.fake.status = Json::object();  // the capture finds no live browser and nothing saved
  ASSERT_TRUE(testing::waitFor([&] {
    while (card.fake.host.waiting("youtubeSession") > 0) card.fake.host.release("youtubeSession");
    return !card.session.busy();
  }));
  ASSERT_TRUE(testing::turnPassed());  // the card's update after the session's last notification
  EXPECT_EQ(card.allEnabled(), true);
  EXPECT_EQ(card.session.error(), "youtube_browser_closed");
  EXPECT_EQ(card.label("youtube-error")->text().toStdString(),
            "Open the separate Chromium (or Chrome) window and sign in again.");
}

TEST(YouTubeCard, AnOpenLeaseDisablesEveryButton) {
  Card card;
  // The browser is closed: the lease is the saved cookies, without a live capture first.
  card.report({{"connected", true}, {"hasProfile", true}});
  auto lease = runToEnd(card.session.cookiesFor("https://www.youtube.com/watch?v=abc"));
  ASSERT_TRUE(lease);
  ASSERT_EQ(card.session.leases(), 1);
  card.card->refreshNow();
  EXPECT_EQ(card.buttons(), (std::vector<std::string>{"youtube-connect", "youtube-disconnect"}));
  EXPECT_EQ(card.allEnabled(), false);

  card.fake.ops.clear();
  QTest::mouseClick(card.button("youtube-disconnect"), Qt::LeftButton);
  EXPECT_TRUE(card.fake.ops.empty());  // nothing reaches the host while the lease is open

  lease->close();
  EXPECT_TRUE(testing::waitFor([&] { return card.allEnabled() == true; }));
}

TEST(YouTubeCard, TheCallersBusyFlagDisablesEveryButton) {
  Card card;
  card.report({{"browserOpen", true}});
  card.card->setBusy(true);
  EXPECT_EQ(card.allEnabled(), false);
  card.card->setBusy(false);
  EXPECT_EQ(card.allEnabled(), true);
}

TEST(YouTubeCard, ButtonsRunTheirActions) {
  const struct {
    const char* button;
    const char* op;
  } cases[] = {{"youtube-connect", "open"}, {"youtube-disconnect", "disconnect"}};
  for (const auto& c : cases) {
    Card card;
    card.report({{"hasProfile", true}});
    card.fake.ops.clear();
    QTest::mouseClick(card.button(c.button), Qt::LeftButton);
    ASSERT_TRUE(testing::waitFor([&] { return !card.session.busy(); })) << c.button;
    ASSERT_FALSE(card.fake.ops.empty()) << c.button;
    EXPECT_EQ(card.fake.ops.front(), c.op) << c.button;
  }
}

TEST(YouTubeCard, FailuresAreWordedByCodeAndLanguage) {
  const struct {
    const char* language;
    const char* code;
    bool connected;
    const char* text;
  } cases[] = {
      {"en", "youtube_chrome_missing", false, "Install Chromium or Google Chrome to connect."},
      {"en", "youtube_login_required", false,
       "Finish signing in to YouTube in the separate Chromium (or Chrome) window."},
      {"en", "youtube_close_chrome", true,
       "Session saved. Close the separate Vantle Chromium (or Chrome) window manually."},
      {"en", "youtube_close_chrome", false,
       "Close the separate Vantle Chromium (or Chrome) window, then delete the remaining profile "
       "here."},
      {"en", "debug_unreachable", false,
       "Could not connect. Finish signing in, then try saving again."},
      {"ru", "youtube_chrome_missing", false,
       "Для подключения установите Chromium или Google Chrome."},
      {"ru", "youtube_close_chrome", false,
       "Закройте отдельное окно Chromium (или Chrome) Vantle и повторите удаление профиля."},
      {"es", "youtube_login_required", false,
       "No se pudo conectar. Completa el inicio de sesión y vuelve a guardar."},
  };
  for (const auto& c : cases) {
    Card card(YouTubeCard::Form::full, copyFor(c.language));
    const std::string code = c.code;
    const bool connected = c.connected;
    card.fake.host.answerWith("youtubeSession", [code, connected](const Json& arguments) -> Json {
      const std::string op = arguments.at("op").get<std::string>();
      if (op == "open") throw HostError(code);
      return Json{{"connected", connected}};
    });
    runToEnd(card.session.open());
    card.card->refreshNow();
    EXPECT_TRUE(card.shows("youtube-error")) << c.code;
    EXPECT_EQ(card.label("youtube-error")->text().toStdString(), c.text)
        << c.language << " " << c.code;
  }
}

TEST(YouTubeCard, TheCompactFormShowsButtonsHintAndErrorOnly) {
  Card card(YouTubeCard::Form::compact);
  card.report({{"browserOpen", true}});
  EXPECT_FALSE(card.shows("youtube-title"));
  EXPECT_FALSE(card.shows("youtube-status"));
  EXPECT_FALSE(card.shows("youtube-keychain"));
  EXPECT_TRUE(card.shows("youtube-hint"));
  EXPECT_EQ(card.buttons(),
            (std::vector<std::string>{"youtube-connect", "youtube-capture", "youtube-disconnect"}));

  CompactYouTubeCard embedded(card.session, copyFor("en"));
  EXPECT_FALSE(embedded.findChild<QWidget*>("youtube-title")->isVisibleTo(&embedded));
}

TEST(YouTubeCard, TheFirstShowReadsTheStatusOnceAndTheLanguageSwitchesInPlace) {
  Card card;
  card.fake.status = {{"connected", true}};
  card.card->show();
  ASSERT_TRUE(testing::waitFor([&] { return card.session.connected(); }));
  ASSERT_TRUE(testing::turnPassed());
  EXPECT_EQ(card.button("youtube-connect")->text().toStdString(), "Sign in again");
  card.card->hide();
  card.card->show();
  ASSERT_TRUE(testing::turnPassed());
  EXPECT_EQ(std::count(card.fake.ops.begin(), card.fake.ops.end(), "status"), 1);

  QPushButton* before = card.button("youtube-connect");
  card.card->setCopy(copyFor("ru"));
  EXPECT_EQ(card.button("youtube-connect"), before);
  EXPECT_EQ(before->text().toStdString(), "Войти заново");
  EXPECT_EQ(card.label("youtube-status")->text().toStdString(),
            "Сессия YouTube сохранена на этом компьютере");
}

}  // namespace
}  // namespace vantle
