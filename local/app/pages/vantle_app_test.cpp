/*
 * Drives the real window, with its controller, over a fake host and checks what a user would see:
 * the sidebar, language, notices, scrolling and closing. Each test calls make() first, since the
 * controller, the frame and the widget lookups all go through the harness it creates. Work that is
 * detached or refreshed on a later turn needs settle() or waitFor() before its result is checked,
 * while language switches and label resizing are checked at once. Exports run as coroutines
 * against the scripted host, which can answer, fail or be held in the middle of a render.
 */
#include "local/app/pages/vantle_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <string>
#include <vector>

#include "local/app/pages/cabinet_screen.h"
#include "local/app/pages/notice_banner.h"
#include "local/app/pages/window_test_support.h"
#include "local/app/state/controller_insides_test.h"
#include "local/app/state/copy.h"
#include "local/render/caption_document.h"
#include "local/store/intake_test_support.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

using testing::FakeHost;
using testing::WindowHarness;

// Starts from the default caption spec, so only the parts the tests depend on are set: one text,
// and merging switched off.
std::string studioDocument() {
  Json document = Json::parse(defaultCaptionSpec());
  document["texts"] = Json::array({captionDocument("Hello", "outline")});
  document["merge"]["enabled"] = false;
  return document.dump();
}

// The host is declared before the harness and so is destroyed after it, because the harness is
// built on a reference to it.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    host.answer("durationMs", 3000);
    // The flag is read on each call, so a test can make renders fail after the fixture is built. A
    // successful answer also writes the destination file, as a real render would leave one.
    host.answerWith("renderVideo", [this](const Json& map) -> Json {
      if (failRenders) throw HostError("render_failed", "decode");
      testing::writeFile(map.at("dest").get<std::string>(), "movie");
      return Json{{"mode", "software"}, {"backend", "libx264"}};
    });
  }

  // May be called repeatedly in one test. The new harness is built before the old one is
  // destroyed, so pointers found in the earlier window must not be used afterwards.
  void make(const std::string& language = "en") {
    harness = std::make_unique<WindowHarness>(host, language);
  }
  EntitlementController& controller() { return *harness->controller; }
  CabinetScreen& cabinet() { return harness->cabinet(); }
  template <typename T>
  T* find(const char* name) {
    // Null when the window has no child of that type and name; a test that expects a widget to be
    // gone relies on this.
    return harness->window->findChild<T*>(name);
  }

  // Clips of the open batch, with files, and a design the export accepts.
  void addClips(int count) {
    for (int index = 0; index < count; ++index) {
      const std::string name = "clip" + std::to_string(index) + ".mp4";
      const std::string path = harness->dir.filePath(QString::fromStdString(name)).toStdString();
      testing::writeFile(path, "video");
      // The file is written before the upload is recorded, so the clip never points at a missing
      // path.
      ControllerInsides::intake(controller()).addUpload(5, name, path);
    }
    controller().saveStudio(studioDocument());
    controller().addLinks("");  // reloads the clips
  }

  // Runs an export to its end.
  void exportAll() {
    bool done = false;
    // The lambda captures by reference and its coroutine uses those captures after each
    // suspension, so the closure has to stay a named local until `done` is true.
    auto exporting = [&]() -> QCoro::Task<> {
      co_await controller().submit();
      done = true;
    };
    auto running = exporting();
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_TRUE(testing::waitFor([&] { return done; }));
  }

  FakeHost host;
  bool failRenders = false;
  std::unique_ptr<WindowHarness> harness;
};

// The widths sit on both sides of the switch: 959 gives the 76 px icon bar, 960 the 216 px sidebar
// with labels, and 1280 shows that it grows no further.
TEST_F(ShellTest, TheSidebarShowsLabelsFromNineHundredSixtyPixels) {
  struct Case {
    int width;
    int sidebar;
    bool labels;
  };
  for (const Case& c : std::vector<Case>{{959, 76, false}, {960, 216, true}, {1280, 216, true}}) {
    make();
    ASSERT_TRUE(harness->show({c.width, 700}));
    harness->settle();
    EXPECT_EQ(find<QWidget>("sidebar")->width(), c.sidebar) << c.width;
    EXPECT_EQ(cabinet().compact(), !c.labels);
    EXPECT_EQ(find<QLabel>("wordmark")->isVisible(), c.labels);
    const FrameTexts& texts = copyFor("en").frame();
    const std::string* names[] = {&texts.workspace, &texts.library, &texts.settings};
    for (int index = 0; index < 3; ++index) {
      // The buttons are numbered from 0 in the same order as `names`, so index 1 must carry the
      // library label.
      auto* button = find<QAbstractButton>(QStringLiteral("desktop-nav-%1").arg(index).toUtf8());
      ASSERT_NE(button, nullptr);
      const QString label = QString::fromStdString(*names[index]);
      // Icon-only or not, the entry is named by its label for assistive technology.
      EXPECT_EQ(button->accessibleName(), label);
      EXPECT_EQ(button->toolTip(), label);
      auto* text = button->findChild<QLabel*>("navLabel");
      EXPECT_EQ(text->isVisible(), c.labels);
    }
  }
}

// The name beside the mark is 23 px where it fits and shrinks, whole, where it does not.
TEST_F(ShellTest, TheWordmarkIsScaledDownToFit) {
  make();
  ASSERT_TRUE(harness->show({1280, 700}));
  harness->settle();
  auto* wordmark = find<QLabel>("wordmark");
  EXPECT_EQ(wordmark->font().pixelSize(), 23);
  EXPECT_LE(QFontMetrics(wordmark->font()).horizontalAdvance(wordmark->text()), wordmark->width());
  // No settle() follows: the font has to adapt within the resize itself. At 40 px it must end up
  // strictly between 5 and 23 px and still fit the whole text.
  wordmark->resize(40, wordmark->height());
  EXPECT_LT(wordmark->font().pixelSize(), 23);
  EXPECT_GT(wordmark->font().pixelSize(), 5);
  EXPECT_LE(QFontMetrics(wordmark->font()).horizontalAdvance(wordmark->text()), 40);
  // Widening must bring back the full 23 px, which fails if the size is computed from the already
  // reduced font.
  wordmark->resize(400, wordmark->height());
  EXPECT_EQ(wordmark->font().pixelSize(), 23);
}

// Codes are matched exactly: "RU" in capitals, an empty code and the unknown "de" all end as "en".
// Window, frame and page title are checked together because each could hold a different language.
TEST_F(ShellTest, TheRootKeepsOnlyLanguagesItHasTextsFor) {
  for (const auto& [code, kept] : std::vector<std::pair<std::string, std::string>>{
           {"en", "en"}, {"es", "es"}, {"ru", "ru"}, {"de", "en"}, {"", "en"}, {"RU", "en"}}) {
    make(code);
    EXPECT_EQ(harness->window->languageCode(), kept) << code;
    EXPECT_EQ(cabinet().languageCode(), kept) << code;
    EXPECT_EQ(find<QLabel>("pageTitle")->text(),
              QString::fromStdString(copyFor(kept).frame().workspace));
  }
}

TEST_F(ShellTest, TheLaunchWorkStartsOnceTheWindowIsBuilt) {
  make();
  // The launch work is detached by the constructor, so the event loop gets a chance to run before
  // the result is read.
  harness->settle();
  EXPECT_TRUE(controller().launched());
}

TEST_F(ShellTest, ANoticeWithASentenceShowsTheBannerAndAlertsAssistiveTechnology) {
  make();
  ASSERT_TRUE(harness->show({1280, 800}));
  auto* banner = find<NoticeBanner>("noticeBanner");
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisible());

  // Qt hands accessibility events only to a listening screen reader, which the offscreen
  // platform never has: the banner's own announcement stands for the alert it raised.
  QSignalSpy alerts(banner, &NoticeBanner::announced);
  controller().saveStudio(studioDocument());  // no open batch in an empty store
  ASSERT_EQ(controller().notice(), "batch_closed");
  harness->settle();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->text().toStdString(), copyFor("en").batchClosed);
  ASSERT_EQ(alerts.count(), 1);
  EXPECT_EQ(alerts.at(0).at(0).toString(), banner->text());

  // The same notice again is no news: no second alert.
  controller().saveStudio(studioDocument());
  controller().addLinks("");
  harness->settle();
  EXPECT_EQ(alerts.count(), 1);

  // A language switch re-words the banner in place.
  auto* menu = find<QComboBox>("languageMenu");
  menu->setCurrentIndex(2);
  // QComboBox emits `activated` only for a user's choice, not for setCurrentIndex, so the test
  // sends it by hand. Index 2 is Russian.
  emit menu->activated(2);
  EXPECT_EQ(banner->text().toStdString(), copyFor("ru").batchClosed);
}

// The notice is set here, yet its code has no sentence to show, so the banner must stay hidden and
// announce nothing.
TEST_F(ShellTest, ACodeWithoutASentenceShowsNoBanner) {
  make();
  ASSERT_TRUE(harness->show({1280, 800}));
  addClips(1);
  // Set after the clips are added and before the export, so the first render already throws.
  failRenders = true;
  QSignalSpy alerts(find<NoticeBanner>("noticeBanner"), &NoticeBanner::announced);
  exportAll();
  ASSERT_EQ(controller().notice(), "render_failed");
  harness->settle();
  EXPECT_FALSE(find<NoticeBanner>("noticeBanner")->isVisible());
  EXPECT_EQ(alerts.count(), 0);
}

TEST_F(ShellTest, TheLanguageMenuRelabelsTheFrameAndThePagesInPlace) {
  make();
  auto* workspace = new QLabel("content");
  std::vector<std::string> relabelled;
  // Takes the place of the workspace page the window installed; the callback records each language
  // it is handed.
  cabinet().setPage(Page::workspace, workspace,
                    [&](const Copy& copy) { relabelled.push_back(copy.languageCode); });
  auto* title = find<QLabel>("pageTitle");
  auto* nav = find<QAbstractButton>("desktop-nav-1");
  auto* menu = find<QComboBox>("languageMenu");
  EXPECT_EQ(menu->currentText(), "English");
  QSignalSpy changed(&cabinet(), &CabinetScreen::languageChanged);

  menu->setCurrentIndex(1);
  emit menu->activated(1);
  EXPECT_EQ(title->text(), "Espacio de trabajo");
  EXPECT_EQ(nav->accessibleName(), "Biblioteca y archivos");
  // Exactly one entry: installing the page did not call the callback, and one switch calls it
  // once.
  EXPECT_EQ(relabelled, std::vector<std::string>{"es"});
  EXPECT_EQ(harness->window->languageCode(), "es");
  EXPECT_EQ(changed.count(), 1);
  // The same widgets, re-labelled: nothing was rebuilt.
  EXPECT_EQ(find<QLabel>("pageTitle"), title);
  EXPECT_EQ(cabinet().page(Page::workspace), workspace);

  menu->setCurrentIndex(2);
  emit menu->activated(2);
  EXPECT_EQ(title->text(), "Рабочая область");
  EXPECT_EQ(relabelled, (std::vector<std::string>{"es", "ru"}));
}

TEST_F(ShellTest, EachPageKeepsItsScrollPosition) {
  make();
  // The library and the settings page scroll in the frame; the workspace scrolls its own columns.
  for (Page page : {Page::library, Page::settings}) {
    EXPECT_NE(cabinet().page(page), nullptr);
    auto* tall = new QWidget;
    // Far taller than the 800 px window, so the scroll bars have enough range for the positions
    // set below.
    tall->setMinimumHeight(4000);
    cabinet().setPage(page, tall, nullptr);
    EXPECT_EQ(cabinet().page(page), tall);
  }
  EXPECT_EQ(find<QWidget>("libraryPage"), nullptr);  // the empty frame made way
  // The frame gives the workspace no scroll area of its own, hence the null.
  EXPECT_EQ(cabinet().scrollArea(Page::workspace), nullptr);
  ASSERT_TRUE(harness->show({1280, 800}));
  auto bar = [&](Page page) { return cabinet().scrollArea(page)->verticalScrollBar(); };
  auto click = [&](int index) {
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("desktop-nav-%1").arg(index).toUtf8()),
                      Qt::LeftButton);
  };
  click(1);
  EXPECT_EQ(cabinet().currentPage(), Page::library);
  EXPECT_TRUE(cabinet().scrollArea(Page::library)->isVisible());
  EXPECT_EQ(find<QLabel>("pageTitle")->text(),
            QString::fromStdString(copyFor("en").frame().library));
  // The two pages get different values, 120 and 300, so a position shared between them or swapped
  // would show.
  bar(Page::library)->setValue(120);
  click(2);
  bar(Page::settings)->setValue(300);
  // Goes by way of the workspace, so the library is really hidden and shown again before its
  // position is read.
  click(0);
  EXPECT_FALSE(cabinet().scrollArea(Page::library)->isVisible());
  click(1);
  EXPECT_EQ(bar(Page::library)->value(), 120);
  click(2);
  EXPECT_EQ(bar(Page::settings)->value(), 300);
}

// One scroll area per page: the workspace's columns do not sit inside a second, scrolling page.
TEST_F(ShellTest, TheWorkspaceScrollsOnlyInItsOwnColumns) {
  make();
  ASSERT_TRUE(harness->show({1280, 800}));
  harness->settle();
  const std::vector<QScrollArea*> areas = cabinet().scrollAreas(Page::workspace);
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(areas.empty());
  for (QScrollArea* area : areas) {
    // Walks up to the top window, so a scroll area at any depth above a column is found, not just
    // a direct parent.
    for (QWidget* up = area->parentWidget(); up != nullptr; up = up->parentWidget()) {
      EXPECT_EQ(qobject_cast<QScrollArea*>(up), nullptr) << area->objectName().toStdString();
    }
  }
}

TEST_F(ShellTest, TheFirstActivationKeepsTheNoticeAndAReturnToTheFrontClearsIt) {
  make();
  // Raised before the window is shown, so the first activation has a notice it could wrongly
  // clear.
  controller().saveStudio(studioDocument());
  ASSERT_EQ(controller().notice(), "batch_closed");
  ASSERT_TRUE(harness->show({1280, 800}));
  harness->window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(harness->window.get()));
  ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
  // Lets a full turn pass, so that a clear wrongly started by the activation would have had time
  // to happen.
  ASSERT_TRUE(testing::turnPassed());
  EXPECT_EQ(controller().notice(), "batch_closed");
  EXPECT_TRUE(find<NoticeBanner>("noticeBanner")->isVisible());

  // Away, then back. The offscreen platform never leaves the active state by itself, so the
  // test says what a desktop says when the user switches away and returns.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  // Going away must not clear the notice by itself; only the return does.
  ASSERT_TRUE(testing::turnPassed());
  EXPECT_EQ(controller().notice(), "batch_closed");
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  // The return starts a detached controller task, so the cleared notice is waited for, not
  // expected at once.
  EXPECT_TRUE(testing::waitFor([&] { return !controller().notice(); }));
  harness->settle();
  EXPECT_FALSE(find<NoticeBanner>("noticeBanner")->isVisible());
}

TEST_F(ShellTest, ClosingWhileAnExportRunsAsksFirst) {
  make();
  ASSERT_TRUE(harness->show({1280, 800}));
  QSignalSpy closed(harness->window.get(), &VantleApp::closed);
  addClips(1);
  // The render is held unanswered, which keeps submitting() true for as long as the test needs.
  host.hold("renderVideo");
  bool done = false;
  auto exporting = [&]() -> QCoro::Task<> {
    co_await controller().submit();
    done = true;
  };
  auto running = exporting();
  // Waits until the render has reached the host; closing earlier might find no export running yet.
  ASSERT_TRUE(testing::waitFor([&] { return host.waiting("renderVideo") == 1; }));
  ASSERT_TRUE(controller().submitting());

  // Declining keeps the window open, with the export going on.
  EXPECT_FALSE(harness->window->close());
  QMessageBox* question = harness->window->closeQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_TRUE(question->isVisible());
  QTest::mouseClick(question->findChild<QAbstractButton*>("closeQuestionKeep"), Qt::LeftButton);
  harness->settle();
  EXPECT_TRUE(harness->window->isVisible());
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(controller().submitting());

  // Agreeing to stop closes it.
  EXPECT_FALSE(harness->window->close());
  // Fetched again, because the first box deleted itself when it was closed and the old pointer is
  // dangling.
  question = harness->window->closeQuestion();
  ASSERT_NE(question, nullptr);
  QTest::mouseClick(question->findChild<QAbstractButton*>("closeQuestionStop"), Qt::LeftButton);
  // Agreeing only queues the second close, so the loop has to turn before the window is hidden.
  harness->settle();
  EXPECT_FALSE(harness->window->isVisible());
  EXPECT_EQ(closed.count(), 1);

  // The export is still held and its coroutine refers to locals of this test, so it must finish
  // before they go. Releasing inside the poll also covers renders that reach the host later.
  ASSERT_TRUE(testing::waitFor([&] {
    if (host.waiting("renderVideo") > 0) host.release("renderVideo");
    return done;
  }));
}

TEST_F(ShellTest, ClosingAnIdleWindowAsksNothing) {
  make();
  ASSERT_TRUE(harness->show({1280, 800}));
  QSignalSpy closed(harness->window.get(), &VantleApp::closed);
  EXPECT_TRUE(harness->window->close());
  // Null shows that the question was never opened, not merely closed again.
  EXPECT_EQ(harness->window->closeQuestion(), nullptr);
  EXPECT_EQ(closed.count(), 1);
}

}  // namespace
}  // namespace vantle
