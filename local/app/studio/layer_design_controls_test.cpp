// The layer card's swatches as assistive technology hears them, and its title kept to two lines.

#include "local/app/studio/layer_design_controls.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetrics>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>
#include <utility>

#include "local/app/state/copy.h"
#include "local/testing/layout_check.h"

namespace vantle {
namespace {

// Reads each swatch through the interface that the factory installed by DesignColors hands out,
// then presses one and follows the mark to its new place.
TEST(DesignColorsTest, TheCurrentSwatchIsSelectedNotChecked) {
  std::optional<QColor> picked;
  DesignColors colours([&](QColor colour) { picked = colour; });
  colours.setCopy(copyFor("en"));
  const auto& palette = designPalette();
  colours.setCurrent(palette[2]);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    QAccessibleInterface* swatch = QAccessible::queryAccessibleInterface(&colours.swatch(i));
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(swatch->role(), QAccessible::Button);
    EXPECT_EQ(swatch->text(QAccessible::Name),
              "Color " + QString::number(palette[static_cast<std::size_t>(i)].rgba(), 16));
    EXPECT_EQ(swatch->state().selected, i == 2);
    EXPECT_TRUE(swatch->state().selectable);
    EXPECT_FALSE(swatch->state().checked);
    EXPECT_FALSE(swatch->state().checkable);
  }
  // The loop builds its expected names from the palette; this literal pins the format itself, with
  // alpha first and lower-case digits.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&colours.swatch(0))->text(QAccessible::Name),
            "Color ffffffff");

  // Pressing a swatch through assistive technology picks its colour, as a tap does.
  QAccessibleInterface* fifth = QAccessible::queryAccessibleInterface(&colours.swatch(4));
  ASSERT_NE(fifth->actionInterface(), nullptr);
  fifth->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->rgba(), palette[4].rgba());
  // The press has only reported the colour. The mark moves when the owner passes it back, as done
  // here, and the interface fetched earlier reads the new state live.
  colours.setCurrent(*picked);
  EXPECT_TRUE(fifth->state().selected);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(&colours.swatch(2))->state().selected);
}

// The swatches are named in the window's language, and again when it changes.
TEST(DesignColorsTest, TheSwatchesAreNamedInTheLanguageOfTheCopy) {
  DesignColors colours([](QColor) {});
  // Spanish and English share a spelling, so Russian stands between them: each step to or from it
  // must replace the name.
  const std::pair<const char*, const char*> cases[] = {{"es", "Color ffffffff"},
                                                       {"ru", "\u0426\u0432\u0435\u0442 ffffffff"},
                                                       {"en", "Color ffffffff"}};
  for (const auto& [language, name] : cases) {
    SCOPED_TRACE(language);
    colours.setCopy(copyFor(language));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&colours.swatch(0))->text(QAccessible::Name),
              QString::fromUtf8(name));
  }
}

// A title and whether it is too long for two lines at the width of the test window.
struct TitleCase {
  const char* title;
  bool shortened;
};

// Shows the card in a real window, because the title is fitted to the header's width and that is
// known only after layout.
TEST(LayerDesignControlsTest, TheTitleKeepsToTwoLinesEndingInAnEllipsis) {
  const TitleCase cases[] = {
      {"Logo", false},
      {"Captions over the clips of the batch, placed where the design column shows them and kept "
       "there for every movie",
       true},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.title);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Empty callbacks will do, since they are called on user actions and this test makes none.
    auto* card = new LayerDesignControls("en", c.title, {}, &window);
    layout->addWidget(card);
    layout->addStretch(1);
    window.resize(280, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    // The swatches are tool buttons too, but sit deeper, inside the card's body. Searching direct
    // children alone finds the header.
    auto* header = card->findChild<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(header, nullptr);
    const QString shown = header->text();
    const QStringList lines = shown.split('\n');
    EXPECT_LE(lines.size(), 2);
    EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.shortened) << shown.toStdString();
    // The text can be compared as it is because the title has no ampersand, which the header would
    // double.
    if (!c.shortened) {
      EXPECT_EQ(shown, c.title);
    }
    const QFontMetrics metrics(header->font());
    // The same sum as in TitleButton::_fit, 16 included; the two have to change together.
    const int room = header->width() - header->iconSize().width() - 16;
    for (const QString& line : lines) {
      EXPECT_LE(metrics.horizontalAdvance(line), room) << line.toStdString();
    }
    // The button has to grow with its text, or a second line would be cut off.
    EXPECT_GE(header->height(), lines.size() * metrics.lineSpacing());
    EXPECT_EQ(header->toolTip(), c.title);
    EXPECT_EQ(testing::layoutProblems(window), QStringList());
  }
}

}  // namespace
}  // namespace vantle
