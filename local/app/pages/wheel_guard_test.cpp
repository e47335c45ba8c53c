// The wheel over a page scrolls it; a menu, slider or number field under the pointer changes only
// while it has the focus.

#include "local/app/pages/wheel_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <memory>

namespace vantle {
namespace {

// A small scrolling page with one control of each guarded kind. The scroll area owns the content
// and, through it, the controls, so the plain pointers stay valid as long as the Page lives.
struct Page {
  std::unique_ptr<QScrollArea> area = std::make_unique<QScrollArea>();
  QComboBox* menu = nullptr;
  QSlider* slider = nullptr;
  QSpinBox* number = nullptr;

  Page() {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    menu = new QComboBox;
    menu->addItems({"Low", "Medium", "High"});
    // Each control starts in the middle of its range, here 1 of 0 to 2, so a wheel step in either
    // direction would change it.
    menu->setCurrentIndex(1);
    slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    number = new QSpinBox;
    number->setRange(0, 100);
    number->setValue(50);
    for (QWidget* control : {static_cast<QWidget*>(menu), static_cast<QWidget*>(slider),
                             static_cast<QWidget*>(number)}) {
      layout->addWidget(control);
    }
    // Makes the content much taller than the 200 px area, so there is something to scroll.
    layout->addSpacing(2000);
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->resize(300, 200);
    area->show();
  }
};

// Sends one notch downwards, an angle of -120, at the widget's centre. Delivery through sendEvent
// passes the application's event filters, which is where the guard sits.
void turnWheelOver(QWidget& widget) {
  const QPointF at(widget.width() / 2.0, widget.height() / 2.0);
  QWheelEvent wheel(at, widget.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&widget, &wheel);
}

// Reads the widget and its value through functions taking a Page, because the tests build a new
// page for every control.
struct Control {
  const char* name;
  std::function<QWidget*(Page&)> widget;
  std::function<int(Page&)> value;
};

const Control kControls[] = {
    {"menu", [](Page& p) { return p.menu; }, [](Page& p) { return p.menu->currentIndex(); }},
    {"slider", [](Page& p) { return p.slider; }, [](Page& p) { return p.slider->value(); }},
    {"number", [](Page& p) { return p.number; }, [](Page& p) { return p.number->value(); }},
};

class WheelGuardTest : public testing::Test {
 protected:
  // Installed for the length of one test and removed again, so the guard does not reach other
  // tests in the process.
  WheelGuardTest() { qApp->installEventFilter(&_guard); }
  ~WheelGuardTest() override { qApp->removeEventFilter(&_guard); }

 private:
  WheelGuard _guard;
};

TEST_F(WheelGuardTest, AnUnfocusedControlLeavesItsValueAndThePageScrolls) {
  for (const Control& control : kControls) {
    SCOPED_TRACE(control.name);
    // A new page each time, so the scroll bar starts at 0 and an earlier control's scrolling
    // cannot satisfy the check.
    Page page;
    const int before = control.value(page);
    turnWheelOver(*control.widget(page));
    EXPECT_EQ(control.value(page), before);
    EXPECT_GT(page.area->verticalScrollBar()->value(), 0);
  }
}

TEST_F(WheelGuardTest, AFocusedControlTakesTheWheel) {
  for (const Control& control : kControls) {
    SCOPED_TRACE(control.name);
    Page page;
    page.area->activateWindow();
    // A widget has the keyboard focus only inside the active window, so activation has to come
    // before setFocus().
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.area.get()));
    control.widget(page)->setFocus();
    ASSERT_TRUE(control.widget(page)->hasFocus());
    const int before = control.value(page);
    turnWheelOver(*control.widget(page));
    EXPECT_NE(control.value(page), before);
    // The control used up the wheel, so nothing was passed on to the page.
    EXPECT_EQ(page.area->verticalScrollBar()->value(), 0);
  }
}

// A scroll bar is also a QAbstractSlider, so without its exemption the guard would treat it as an
// unfocused slider and swallow the wheel.
TEST_F(WheelGuardTest, TheScrollBarItselfStillScrolls) {
  Page page;
  turnWheelOver(*page.area->verticalScrollBar());
  EXPECT_GT(page.area->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace vantle
