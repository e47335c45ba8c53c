// The window's icons come from the installed set, in the theme's colours; a name the set lacks is
// an empty icon, never a crash.

#include "local/app/pages/icons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <cstdlib>

#include "local/app/pages/icon_spinner.h"
#include "local/app/pages/theme.h"

namespace vantle {
namespace {

// Every icon name the window's sources ask for: the names in each statement that calls icon(...)
// or setButtonIcon(...) or makes an IconSpinner, and the entries of the k...Icons name tables.
QSet<QString> namesTheWindowUses() {
  static const QRegularExpression statement(R"(\b(?:icon|setButtonIcon|IconSpinner)\(([^;]*);)");
  static const QRegularExpression table(R"(k\w*Icons\[\]\s*=\s*\{([^}]*)\})");
  static const QRegularExpression literal(R"re("([a-z0-9_]+)")re");
  QSet<QString> names;
  QDirIterator sources(QStringLiteral(VANTLE_SOURCE_DIR "/local/app"), {"*.cpp"}, QDir::Files,
                       QDirIterator::Subdirectories);
  while (sources.hasNext()) {
    const QString path = sources.next();
    const QString file = QFileInfo(path).fileName();
    if (file.endsWith("_test.cpp") || file == "icons.cpp" || file == "icon_spinner.cpp") continue;
    QFile source(path);
    EXPECT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
    const QString text = QString::fromUtf8(source.readAll());
    for (const auto* group : {&statement, &table}) {
      for (auto match = group->globalMatch(text); match.hasNext();) {
        const QString inside = match.next().captured(1);
        for (auto name = literal.globalMatch(inside); name.hasNext();) {
          names.insert(name.next().captured(1));
        }
      }
    }
  }
  return names;
}

QImage picture(const QIcon& icon, int size, QIcon::Mode mode = QIcon::Normal) {
  return icon.pixmap(size, size, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colours of the painted pixels (more than a third covered), each once.
QSet<QRgb> paintedColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qAlpha(pixel) > 85) colours.insert(qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)));
    }
  }
  return colours;
}

// Within a few steps a channel: partly covered pixels are stored premultiplied, which rounds.
::testing::AssertionResult near(QRgb actual, QRgb expected) {
  const auto far = [](int a, int b) { return std::abs(a - b) > 3; };
  if (far(qRed(actual), qRed(expected)) || far(qGreen(actual), qGreen(expected)) ||
      far(qBlue(actual), qBlue(expected))) {
    return ::testing::AssertionFailure() << QColor(actual).name().toStdString() << " instead of "
                                         << QColor(expected).name().toStdString();
  }
  return ::testing::AssertionSuccess();
}

QRect paintedBounds(const QImage& image) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 128) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

TEST(IconsTest, EveryIconTheWindowUsesIsInTheInstalledSet) {
  const QSet<QString> names = namesTheWindowUses();
  // The navigation, the export, links and save buttons at least.
  ASSERT_GE(names.size(), 8) << "the window's icon names were not found in its sources";
  for (const QString& name : names) {
    EXPECT_TRUE(hasIcon(name)) << name.toStdString() << ".svg is not in "
                               << iconFolder().toStdString() << " (run scripts/icons)";
    EXPECT_FALSE(icon(name, Qt::black).isNull()) << name.toStdString();
  }
}

TEST(IconsTest, DrawsTheShapesInTheColourAndGreysTheDisabledState) {
  const QColor primary = QColor::fromRgba(themeColour::kPrimary);
  const QIcon save = icon("save", primary, 20);
  ASSERT_FALSE(save.isNull());
  const QImage normal = picture(save, 20);
  EXPECT_EQ(normal.size(), QSize(20, 20));
  const QSet<QRgb> colours = paintedColours(normal);
  ASSERT_FALSE(colours.isEmpty()) << "nothing painted";
  for (const QRgb colour : colours) EXPECT_TRUE(near(colour, primary.rgb()));
  // Twice the size for a dense screen is drawn from the outlines, not scaled up.
  EXPECT_EQ(picture(save, 40).size(), QSize(40, 40));

  const QSet<QRgb> disabled = paintedColours(picture(save, 20, QIcon::Disabled));
  ASSERT_FALSE(disabled.isEmpty());
  for (const QRgb colour : disabled) EXPECT_TRUE(near(colour, themeColour::kMuted));
}

TEST(IconsTest, IsDrawnOncePerNameColourSizeAndAngle) {
  const QIcon first = icon("link", Qt::white, 18);
  EXPECT_EQ(icon("link", Qt::white, 18).cacheKey(), first.cacheKey());
  EXPECT_NE(icon("link", Qt::black, 18).cacheKey(), first.cacheKey());
  EXPECT_NE(icon("link", Qt::white, 20).cacheKey(), first.cacheKey());
  // "link" is a wide shape: a quarter turn stands it upright.
  const QRect flat = paintedBounds(picture(first, 18));
  const QRect turned = paintedBounds(picture(icon("link", Qt::white, 18, 90), 18));
  EXPECT_GT(flat.width(), flat.height());
  EXPECT_GT(turned.height(), turned.width());
}

TEST(IconsTest, AMissingIconIsEmpty) {
  EXPECT_FALSE(hasIcon("no_such_icon"));
  EXPECT_TRUE(icon("no_such_icon", Qt::black).isNull());
  QPushButton button;
  button.setIcon(icon("no_such_icon", Qt::black));
  EXPECT_TRUE(button.icon().isNull());
}

TEST(IconsTest, TheSpinnerTurnsWhileRunningAndGivesTheRestingIconBack) {
  QPushButton button;
  const QIcon resting = icon("link", Qt::white, 18);
  IconSpinner spinner(button, resting, "autorenew", Qt::white, 18);
  EXPECT_EQ(button.icon().cacheKey(), resting.cacheKey());
  EXPECT_FALSE(spinner.running());

  spinner.setRunning(true);
  EXPECT_TRUE(spinner.running());
  const qint64 first = button.icon().cacheKey();
  EXPECT_NE(first, resting.cacheKey());
  EXPECT_EQ(first, icon("autorenew", Qt::white, 18).cacheKey());
  // It moves on to the next step of the turn.
  EXPECT_TRUE(QTest::qWaitFor([&] { return button.icon().cacheKey() != first; }, 3000));
  EXPECT_NE(button.icon().cacheKey(), resting.cacheKey());

  spinner.setRunning(false);
  EXPECT_FALSE(spinner.running());
  EXPECT_EQ(button.icon().cacheKey(), resting.cacheKey());
}

}  // namespace
}  // namespace vantle
