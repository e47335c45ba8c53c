// The window without a mouse: on every page, Tab reaches each control a user can see and use,
// and each button that shows no text still has a name for assistive technology.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextEdit>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "local/app/pages/cabinet_screen.h"
#include "local/app/pages/window_test_support.h"
#include "local/app/state/controller_insides_test.h"
#include "local/render/caption_document.h"
#include "local/store/intake_test_support.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

std::string studioDocument() {
  Json document = Json::parse(defaultCaptionSpec());
  document["texts"] = Json::array({captionDocument("Hello", "outline")});
  document["merge"]["enabled"] = false;
  return document.dump();
}

// A control is something the user types into, picks from or presses; the scroll bars of the
// scroll areas are moved with the keys of the content and take no focus of their own.
bool isControl(QWidget* widget) {
  if (qobject_cast<QScrollBar*>(widget) != nullptr) return false;
  // The parts a combo box or a spin box is made of take its focus.
  for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (qobject_cast<QComboBox*>(up) != nullptr || qobject_cast<QAbstractSpinBox*>(up) != nullptr)
      return false;
  }
  return qobject_cast<QAbstractButton*>(widget) != nullptr ||
         qobject_cast<QLineEdit*>(widget) != nullptr ||
         qobject_cast<QPlainTextEdit*>(widget) != nullptr ||
         qobject_cast<QTextEdit*>(widget) != nullptr ||
         qobject_cast<QComboBox*>(widget) != nullptr ||
         qobject_cast<QAbstractSlider*>(widget) != nullptr ||
         qobject_cast<QAbstractSpinBox*>(widget) != nullptr ||
         qobject_cast<QAbstractItemView*>(widget) != nullptr;
}

QString describe(QWidget* widget) {
  QString text = QString::fromUtf8(widget->metaObject()->className());
  if (!widget->objectName().isEmpty()) text += " " + widget->objectName();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) text += " \"" + button->text() + "\"";
  return text;
}

class WindowKeyboardTest : public ::testing::Test {
 protected:
  WindowKeyboardTest() {
    host.answer("durationMs", 3000);
    host.answerWith("renderVideo", [](const Json& map) -> Json {
      testing::writeFile(map.at("dest").get<std::string>(), "movie");
      return Json{{"mode", "software"}, {"backend", "libx264"}};
    });
  }

  // A window whose pages all have something to show: a finished batch with its descriptions in
  // the library, and an open batch of two clips with its design in the workspace.
  void make(QSize size) {
    harness = std::make_unique<testing::WindowHarness>(host);
    EntitlementController& controller = *harness->controller;
    addClips({"a.mp4", "b.mp4"});
    bool done = false;
    auto exporting = [&]() -> QCoro::Task<> {
      co_await controller.submit();
      done = true;
    };
    auto running = exporting();
    ASSERT_TRUE(testing::waitFor([&] { return done; }));
    addClips({"c.mp4", "d.mp4"});
    controller.setCaptionMode("individual");
    controller.addLinks("");
    ASSERT_TRUE(harness->show(size));
    harness->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(harness->window.get()));
    harness->settle();
  }
  void addClips(const std::vector<std::string>& names) {
    EntitlementController& controller = *harness->controller;
    for (const auto& name : names) {
      const std::string path = harness->dir.filePath(QString::fromStdString(name)).toStdString();
      testing::writeFile(path, "video");
      ControllerInsides::intake(controller).addUpload(5, name, path);
    }
    controller.saveStudio(studioDocument());
    controller.addLinks("");
  }

  void showPage(Page page) {
    harness->cabinet().showPage(page);
    harness->settle();
    // The page's views update and lay out on turns of their own.
    ASSERT_TRUE(testing::turnPassed());
    ASSERT_TRUE(testing::turnPassed());
  }
  std::vector<QWidget*> visibleControls() {
    std::vector<QWidget*> controls;
    for (QWidget* widget : harness->window->findChildren<QWidget*>()) {
      if (widget->isVisible() && widget->isEnabled() && isControl(widget)) {
        controls.push_back(widget);
      }
    }
    return controls;
  }
  // Presses Tab until the focus comes back to where the round started; gives every widget the
  // focus passed through.
  QSet<QWidget*> tabRound() {
    VantleApp& window = *harness->window;
    QSet<QWidget*> reached;
    QWidget* first = nullptr;
    for (int press = 0; press < 1000; ++press) {
      QWidget* at = window.focusWidget() != nullptr ? window.focusWidget() : &window;
      QTest::keyClick(at, Qt::Key_Tab);
      QWidget* now = window.focusWidget();
      if (now == nullptr) break;
      if (now == first) break;
      if (first == nullptr) first = now;
      reached.insert(now);
    }
    return reached;
  }

  // The buttons of an exclusive group (the sidebar's entries) are one stop of the Tab round, as
  // radio buttons are; the arrow keys move between them. From each member Tab reached, the arrows
  // must reach the others. Moving the focus in such a group also presses the button, so the page
  // shown may change; the caller shows its page again.
  void arrowThroughGroups(QSet<QWidget*>& reached) {
    VantleApp& window = *harness->window;
    const QSet<QWidget*> stops = reached;
    for (QWidget* stop : stops) {
      auto* button = qobject_cast<QAbstractButton*>(stop);
      if (button == nullptr || button->group() == nullptr || !button->group()->exclusive()) {
        continue;
      }
      const auto members = button->group()->buttons();
      for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
        button->setFocus(Qt::TabFocusReason);
        for (int press = 0; press < members.size(); ++press) {
          QWidget* at = window.focusWidget();
          if (at == nullptr) break;
          QTest::keyClick(at, key);
          if (window.focusWidget() != nullptr) reached.insert(window.focusWidget());
        }
      }
    }
  }

  testing::FakeHost host;
  std::unique_ptr<testing::WindowHarness> harness;
};

TEST_F(WindowKeyboardTest, TabReachesEveryVisibleControlOfEachPage) {
  for (const QSize size : {QSize(1280, 800), QSize(900, 700)}) {
    make(size);
    for (const Page page : {Page::workspace, Page::library, Page::settings}) {
      SCOPED_TRACE(std::to_string(size.width()) + " wide, page " +
                   std::to_string(static_cast<int>(page)));
      showPage(page);
      const std::vector<QWidget*> controls = visibleControls();
      EXPECT_GT(controls.size(), 3u);
      QSet<QWidget*> reached = tabRound();
      arrowThroughGroups(reached);
      for (QWidget* control : controls) {
        EXPECT_TRUE(reached.contains(control))
            << "Tab never reaches " << describe(control).toStdString();
      }
    }
  }
}

TEST_F(WindowKeyboardTest, EveryButtonWithoutTextHasAnAccessibleName) {
  for (const QSize size : {QSize(1280, 800), QSize(900, 700)}) {
    make(size);
    EXPECT_EQ(harness->cabinet().compact(), size.width() < CabinetScreen::kCompactBelow);
    int iconOnly = 0;
    for (const Page page : {Page::workspace, Page::library, Page::settings}) {
      SCOPED_TRACE(std::to_string(size.width()) + " wide, page " +
                   std::to_string(static_cast<int>(page)));
      showPage(page);
      for (QAbstractButton* button : harness->window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || !button->text().trimmed().isEmpty()) continue;
        ++iconOnly;
        EXPECT_FALSE(button->accessibleName().trimmed().isEmpty())
            << describe(button).toStdString() << " has no name";
      }
    }
    // The sidebar's three entries at least show no text of their own.
    EXPECT_GE(iconOnly, 3);
  }
}

}  // namespace
}  // namespace vantle
