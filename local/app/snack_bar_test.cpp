// The snack bar's action reads clearly on the dark bar and follows the window's language.

#include "local/app/snack_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "local/app/theme.h"

namespace vantle {
namespace {

// The relative luminance and contrast ratio of two colours, as accessibility guidelines count them.
double luminance(const QColor& colour) {
  const auto channel = [](double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double x = luminance(a);
  const double y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(SnackBarTest, TheActionReadsClearlyOnTheBarAndIsRelabelled) {
  applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()), vantleDesktopTheme());
  QWidget window;
  window.resize(800, 400);
  SnackBar bar(&window);
  window.show();
  bar.showLasting("/home/user/Movies/movie.mp4", "Show", [] {});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* action = bar.findChild<QPushButton*>("snack-bar-action");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), "Show");

  const QImage picture = bar.grab().toImage();
  const QColor background = QColor::fromRgba(themeColour::kOnSurface);
  const QRect area(action->mapTo(&bar, QPoint(0, 0)), action->size());
  // The text's own colour: the pixel of the action that stands out most from the bar.
  QColor text = background;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor pixel = picture.pixelColor(x, y);
      if (contrast(pixel, background) > contrast(text, background)) text = pixel;
    }
  }
  EXPECT_GE(contrast(text, background), 7.0) << text.name().toStdString();

  bar.setActionLabel("Abrir");
  EXPECT_EQ(action->text(), "Abrir");
}

// Every view of the window shows its short messages on one bar; a bar that moves into the window
// later takes the place of the one there.
TEST(SnackBarTest, TheWindowKeepsOneBar) {
  QWidget window;
  auto* page = new QWidget(&window);
  auto* inner = new QWidget(page);
  SnackBar& first = SnackBar::of(*inner);
  EXPECT_EQ(first.parentWidget(), &window);
  EXPECT_EQ(&SnackBar::of(*page), &first);

  auto* own = new SnackBar(page);
  own->attach(&window);
  const auto bars = window.findChildren<SnackBar*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(bars.size(), 1);
  EXPECT_EQ(bars.front(), own);
  EXPECT_EQ(&SnackBar::of(*inner), own);
}

}  // namespace
}  // namespace vantle
