// The frame as a reader sees it, in each language at a wide and a narrow window: every text
// fits, nothing overlaps, every character has a glyph. A picture of each is kept.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <ostream>
#include <string>

#include "local/app/pages/cabinet_screen.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/window_test_support.h"
#include "local/testing/fake_host.h"
#include "local/testing/layout_check.h"
#include "local/testing/screenshot.h"

namespace vantle {
namespace {

struct LayoutCase {
  std::string language;
  QSize size;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.language << " " << c.size.width() << "x" << c.size.height();
}

class ShellLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ShellLayoutTest, EveryTextFitsAndHasItsGlyphs) {
  const LayoutCase& c = GetParam();
  applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()), vantleDesktopTheme());
  testing::FakeHost host;
  testing::WindowHarness harness(host, c.language);
  // A notice in the band too, so its sentence is checked with the rest.
  harness.controller->saveStudio("{}");
  ASSERT_TRUE(harness.controller->notice());
  ASSERT_TRUE(harness.show(c.size));
  harness.settle();
  const QString name = QStringLiteral("shell-%1-%2x%3")
                           .arg(QString::fromStdString(c.language))
                           .arg(c.size.width())
                           .arg(c.size.height());
  EXPECT_FALSE(testing::saveScreenshot(*harness.window, name).isEmpty());
  const QStringList problems = testing::layoutProblems(*harness.window);
  EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ShellLayoutTest,
    ::testing::Values(LayoutCase{"en", {1280, 800}}, LayoutCase{"en", {900, 700}},
                      LayoutCase{"es", {1280, 800}}, LayoutCase{"es", {900, 700}},
                      LayoutCase{"ru", {1280, 800}}, LayoutCase{"ru", {900, 700}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) {
      return info.param.language + "_" + std::to_string(info.param.size.width());
    });

}  // namespace
}  // namespace vantle
