/*
 * Checks the themes by drawing real widgets and reading back the pixels, palettes and fonts Qt
 * ends up with, not the text of the style sheet. The colour tests put one widget on a Page, which
 * applies the theme to a window and shows it, and then compare grabbed pixels within one step per
 * channel. The font tests register the theme's files first and then match the faces Qt resolves to
 * those files by their naming tables. The last test changes the palette, font and style of the
 * QApplication that every test shares, so it saves them before and puts them back after.
 */
#include "local/app/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRawFont>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "local/render/font_catalogue.h"

namespace vantle {
namespace {

using namespace themeColour;

// Colours are compared as "#AARRGGBB" text, so a failure prints a readable colour and a difference
// in alpha counts too.
QString describe(QRgb colour) { return QColor::fromRgba(colour).name(QColor::HexArgb); }

// Colours within one step per channel: the style rounds tints.
::testing::AssertionResult near(QRgb actual, QRgb expected) {
  // Alpha is left out. Against an expected (243, 247, 246), a pixel of (244, 246, 246) passes and
  // one of (245, 247, 246) fails.
  if (std::abs(qRed(actual) - qRed(expected)) <= 1 &&
      std::abs(qGreen(actual) - qGreen(expected)) <= 1 &&
      std::abs(qBlue(actual) - qBlue(expected)) <= 1) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << describe(actual).toStdString() << " instead of " << describe(expected).toStdString();
}

// A page in the given theme holding one widget, as the window would lay it out.
struct Page {
  // The window is a member and becomes the parent of the widget through the layout, so it deletes
  // the widget when the page ends. Pass a widget made with new, and do not delete it.
  QWidget window;
  QWidget* widget = nullptr;

  Page(const Theme& theme, QWidget* child) : widget(child) {
    window.setPalette(theme.palette);
    window.setFont(theme.font);
    window.setStyleSheet(theme.styleSheet);
    auto* layout = new QVBoxLayout(&window);
    // The margin leaves a strip of bare window around the widget, so column 0 of the widget is its
    // own border and not the edge of the window.
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(child);
    window.resize(240, 120);
    window.show();
  }

  // A pixel of the widget, in its own coordinates, as the page draws it.
  QRgb pixel(int x, int y) {
    // Grabs the window and not the widget, so a translucent tint is blended with the page behind
    // it. The mapped point is used as an image pixel as it is, which holds at a device pixel ratio
    // of 1.
    const QImage image = window.grab().toImage();
    return image.pixel(widget->mapTo(&window, QPoint(x, y)));
  }
  int middle() const { return widget->height() / 2; }
};

QPushButton* button(const char* variant, bool enabled = true) {
  auto* result = new QPushButton(QStringLiteral("Save"));
  // Set before the button joins a page: a style sheet rule that selects on a property is evaluated
  // when the widget is polished, and a later change would not restyle it by itself.
  result->setProperty("variant", variant);
  result->setEnabled(enabled);
  return result;
}

struct PaletteCase {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
  QRgb colour;
};

TEST(Theme, PaletteRolesCarryTheTableColours) {
  // The Inactive row keeps a selection in the primary colour when its window loses focus. The
  // Disabled rows need entries of their own because a palette stores each colour group separately.
  const PaletteCase cases[] = {
      {QPalette::Active, QPalette::Window, kPage},
      {QPalette::Active, QPalette::WindowText, kOnSurface},
      {QPalette::Active, QPalette::Base, kSurface},
      {QPalette::Active, QPalette::Text, kOnSurface},
      {QPalette::Active, QPalette::PlaceholderText, kMuted},
      {QPalette::Active, QPalette::Highlight, kPrimary},
      {QPalette::Active, QPalette::HighlightedText, kOnPrimary},
      {QPalette::Active, QPalette::Link, kPrimary},
      {QPalette::Active, QPalette::Mid, kLine},
      {QPalette::Inactive, QPalette::Highlight, kPrimary},
      {QPalette::Disabled, QPalette::Text, kMuted},
      {QPalette::Disabled, QPalette::ButtonText, kMuted},
  };
  // Both themes have to carry the same table.
  for (const Theme& theme : {vantleTheme(), vantleDesktopTheme()}) {
    for (const PaletteCase& c : cases) {
      EXPECT_EQ(describe(theme.palette.color(c.group, c.role).rgba()), describe(c.colour))
          << "group " << c.group << " role " << c.role;
    }
  }
}

struct PixelCase {
  const char* name;
  bool desktop;
  const char* variant;
  bool enabled;
  int x;  // a column of the button at its middle row; negative counts from the right edge
  QRgb colour;
};

TEST(Theme, ButtonVariantsDrawTheirFillAndBorder) {
  const QRgb white = kSurface;
  // Column 0 lies on the border and column 5 inside it. Column -6 mirrors column 5: on a button
  // 220 wide it becomes 214, five columns in from the last one, 219.
  const PixelCase cases[] = {
      {"base filled fill", false, "filled", true, 5, kPrimary},
      {"base filled, disabled", false, "filled", false, 5, kLine},
      {"base outlined border", false, "outlined", true, 0, kMuted},
      {"base outlined inside", false, "outlined", true, 5, kPage},
      {"desktop filled fill", true, "filled", true, 5, kPrimary},
      {"desktop filled, right edge", true, "filled", true, -6, kPrimary},
      {"desktop filled, disabled", true, "filled", false, 5, kLine},
      {"desktop outlined border", true, "outlined", true, 0, kLine},
      {"desktop outlined inside", true, "outlined", true, 5, kPage},
      {"base tonal fill", false, "tonal", true, 5, kSelectedNavigation},
      {"desktop tonal fill", true, "tonal", true, 5, kSelectedNavigation},
      {"desktop tonal has no border", true, "tonal", true, 0, kSelectedNavigation},
      {"desktop tonal, disabled", true, "tonal", false, 5, kLine},
      {"plain button keeps the style", true, nullptr, true, 5, white},
  };
  for (const PixelCase& c : cases) {
    // A null variant leaves the property unset, so no variant rule can match. The enabled flag is
    // not applied to such a button.
    QPushButton* target = c.variant ? button(c.variant, c.enabled) : new QPushButton("Save");
    Page page(c.desktop ? vantleDesktopTheme() : vantleTheme(), target);
    const int x = c.x >= 0 ? c.x : target->width() + c.x;
    if (c.variant) {
      EXPECT_TRUE(near(page.pixel(x, page.middle()), c.colour)) << c.name;
    } else {
      // Fusion shades a plain button from the palette's button colour: never the primary.
      EXPECT_FALSE(near(page.pixel(x, page.middle()), kPrimary)) << c.name;
    }
  }
}

TEST(Theme, DesktopButtonsCarryTheirFontAndTextColour) {
  // Page shows its window, which polishes the button, so the font and palette read below already
  // include what the style sheet sets.
  Page filled(vantleDesktopTheme(), button("filled"));
  const QFont font = filled.widget->font();
  EXPECT_EQ(font.pixelSize(), 13);
  EXPECT_EQ(font.weight(), QFont::DemiBold);
  EXPECT_EQ(font.families().value(0), "Inter");
  EXPECT_EQ(describe(filled.widget->palette().color(QPalette::ButtonText).rgba()),
            describe(kSurface));

  Page outlined(vantleDesktopTheme(), button("outlined"));
  EXPECT_EQ(outlined.widget->font().weight(), QFont::Normal);
  EXPECT_EQ(describe(outlined.widget->palette().color(QPalette::ButtonText).rgba()),
            describe(kPrimary));

  Page tonal(vantleDesktopTheme(), button("tonal"));
  EXPECT_EQ(tonal.widget->font().pixelSize(), 13);
  EXPECT_EQ(describe(tonal.widget->palette().color(QPalette::ButtonText).rgba()),
            describe(kPrimary));

  // The same variant under the base theme has larger text, 16 px instead of 13, and its own text
  // colour, so a rule leaking from one theme into the other shows here.
  Page base(vantleTheme(), button("filled"));
  EXPECT_EQ(base.widget->font().pixelSize(), 16);
  EXPECT_EQ(describe(base.widget->palette().color(QPalette::ButtonText).rgba()),
            describe(kOnPrimary));
}

TEST(Theme, DesktopHoverTintsOverTheirBackground) {
  // The primary colour at 13/255 over white and over the page.
  Page field(vantleDesktopTheme(), new QLineEdit);
  EXPECT_TRUE(near(field.pixel(6, field.middle()), kSurface));
  EXPECT_TRUE(near(field.pixel(0, field.middle()), kLine));
  // Stands in for the pointer: the hover state is read from this attribute. No repaint has to be
  // requested, because pixel() draws the window afresh.
  field.widget->setAttribute(Qt::WA_UnderMouse, true);
  // The tint moves each channel 13/255, about 5 %, of the way from the background to the primary
  // colour: over white, red goes from 255 to 243.
  EXPECT_TRUE(near(field.pixel(6, field.middle()), qRgb(243, 247, 246)));

  Page outlined(vantleDesktopTheme(), button("outlined"));
  outlined.widget->setAttribute(Qt::WA_UnderMouse, true);
  // A push button counts as hovered only once the pointer has moved over its face.
  const QPointF inside(outlined.widget->width() / 2.0, outlined.middle());
  QMouseEvent move(QEvent::MouseMove, inside, outlined.widget->mapToGlobal(inside), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  // sendEvent delivers the move before it returns, so the next grab already sees the button
  // hovered.
  QApplication::sendEvent(outlined.widget, &move);
  EXPECT_TRUE(near(outlined.pixel(6, outlined.middle()), qRgb(236, 241, 236)));
}

TEST(Theme, FocusedFieldBorderTakesThePrimaryColour) {
  Page field(vantleDesktopTheme(), new QLineEdit);
  // A widget has keyboard focus only while its window is the active one. The assertion below stops
  // the test if that fails, because the border would then show its resting colour.
  QApplication::setActiveWindow(&field.window);
  field.widget->setFocus();
  ASSERT_TRUE(field.widget->hasFocus());
  EXPECT_TRUE(near(field.pixel(0, field.middle()), kPrimary));
}

TEST(Theme, FontFilesOfTheThemeAreAllRegistered) {
  const ThemeFonts fonts = registerThemeFonts();
  EXPECT_EQ(fonts.folder.toStdString(), catalogFolder());
  EXPECT_TRUE(fonts.complete()) << fonts.missing.join(", ").toStdString()
                                << " (run scripts/fonts and rebuild)";
  // Once per process: the second call answers the same.
  EXPECT_EQ(registerThemeFonts().missing, fonts.missing);
}

TEST(Theme, MissingOrBrokenFontFilesAreNamed) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile broken(folder.filePath("broken.ttf"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // The file exists and can be read but holds no font, so it fails in another way than the absent
  // one. Both are reported, in the order they were asked for.
  broken.write("not a font");
  broken.close();
  EXPECT_EQ(_addFontFiles(folder.path(), {"absent.ttf", "broken.ttf"}),
            QStringList({"absent.ttf", "broken.ttf"}));
  // A font is not named. (The installed file: a font added from this folder would vanish with
  // it, and Qt would then draw that face with another font.)
  EXPECT_EQ(_addFontFiles(QString::fromStdString(catalogFolder()), {"inter-bold.ttf"}),
            QStringList());
}

// The style is written without spaces because the test strips them from what Qt reports: "Semi
// Bold" and "SemiBold" both match.
struct FaceCase {
  QFont font;
  const char* family;
  const char* style;
  const char* file;
};

// Whether a resolved face is the one of the given file of the fonts folder: their naming tables
// are the same bytes.
bool isFaceOf(const QRawFont& face, const char* file) {
  // The size does not affect the naming table. The validity check matters: a file that cannot be
  // loaded has an empty table, which would equal that of a face without one.
  const QRawFont expected(QString::fromStdString(catalogFolder()) + '/' + file, 16);
  return expected.isValid() && face.fontTable("name") == expected.fontTable("name");
}

// Works on a copy. The fixed 16 px also replaces the size of a wordmark font, so only family and
// weight tell the cases apart.
QFont weighted(QFont font, QFont::Weight weight) {
  font.setPixelSize(16);
  font.setWeight(weight);
  return font;
}

TEST(Theme, NamedWeightsResolveToTheirOwnFiles) {
  // Comes before any font is resolved; otherwise Qt could only choose among the fonts of the
  // system.
  registerThemeFonts();
  const QFont body = vantleTheme().font;
  const FaceCase cases[] = {
      {weighted(body, QFont::Normal), "Inter", "Regular", "inter.ttf"},
      {weighted(body, QFont::DemiBold), "Inter", "SemiBold", "inter-semibold.ttf"},
      {weighted(body, QFont::Bold), "Inter", "Bold", "inter-bold.ttf"},
      {wordmarkStyle(18).font, "Literata", "SemiBold", "literata-semibold.ttf"},
      {weighted(wordmarkStyle(16).font, QFont::Bold), "Literata", "Bold", "literata-bold.ttf"},
  };
  for (const FaceCase& c : cases) {
    // The face's own style name: a thickened regular face would still say "Regular".
    const QRawFont raw = QRawFont::fromFont(c.font);
    EXPECT_EQ(raw.familyName().toStdString(), c.family) << c.style;
    EXPECT_EQ(raw.styleName().remove(' ').toStdString(), c.style) << c.family;
    EXPECT_EQ(QFontInfo(c.font).styleName().remove(' ').toStdString(), c.style) << c.family;
    EXPECT_TRUE(isFaceOf(raw, c.file)) << c.file;
  }
}

// Every glyph of the laid-out text, with the faces that drew it.
struct Laid {
  QList<QRawFont> faces;
  // Glyph index 0 is the font's "missing character" glyph.
  int missingGlyphs = 0;
};
Laid layOut(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  // Glyph runs exist only for lines that were created, and a line can be created only between
  // beginLayout and endLayout.
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  Laid laid;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    laid.faces.append(run.rawFont());
    for (const quint32 glyph : run.glyphIndexes()) laid.missingGlyphs += glyph == 0 ? 1 : 0;
  }
  return laid;
}

TEST(Theme, CyrillicLabelsRenderInTheThemeFamilies) {
  registerThemeFonts();
  const QString russian = QString::fromUtf8("Привет, мир");
  // Names the Cyrillic family alone, so the case shows that this name resolves by itself and not
  // merely behind the main family.
  QFont interFallback;
  interFallback.setFamilies({"InterCyrillic"});
  QFont literataFallback;
  literataFallback.setFamilies({"LiterataCyrillic"});
  const std::pair<QFont, const char*> cases[] = {
      {weighted(vantleTheme().font, QFont::Normal), "inter.ttf"},
      {weighted(vantleTheme().font, QFont::DemiBold), "inter-semibold.ttf"},
      {wordmarkStyle(18).font, "literata-semibold.ttf"},
      {interFallback, "inter.ttf"},
      {literataFallback, "literata.ttf"},
  };
  for (const auto& [font, file] : cases) {
    // Drawn by the theme's own file, not a system font standing in for missing letters.
    const Laid laid = layOut(russian, font);
    // With no faces the loop below would check nothing and still pass.
    ASSERT_FALSE(laid.faces.isEmpty()) << file;
    for (const QRawFont& face : laid.faces) EXPECT_TRUE(isFaceOf(face, file)) << file;
    EXPECT_EQ(laid.missingGlyphs, 0) << file;
    const QRawFont raw = QRawFont::fromFont(font);
    for (const QChar letter : russian) EXPECT_TRUE(raw.supportsCharacter(letter)) << file;
  }
}

TEST(Theme, WordmarkStyleIsSemiboldLiterataInTheTextColour) {
  const HeadingStyle style = wordmarkStyle(18);
  EXPECT_EQ(style.font.families(), QStringList({"Literata", "LiterataCyrillic"}));
  EXPECT_EQ(style.font.pixelSize(), 18);
  EXPECT_EQ(style.font.weight(), QFont::DemiBold);
  EXPECT_DOUBLE_EQ(style.lineHeight, 1.2);
  EXPECT_EQ(describe(style.colour.rgba()), describe(kOnSurface));
  EXPECT_EQ(wordmarkStyle(16).font.pixelSize(), 16);

  QLabel label(QStringLiteral("<b>Batch</b>"));
  applyHeadingStyle(label, style);
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.font().families().value(0), "Literata");
  EXPECT_EQ(label.font().weight(), QFont::DemiBold);
  EXPECT_EQ(describe(label.palette().color(QPalette::WindowText).rgba()), describe(kOnSurface));
  EXPECT_EQ(label.minimumHeight(), 22);  // 18 px at a line height of 1.2, rounded up
}

TEST(Theme, ApplyingTheThemeMakesItTheApplications) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  // Saved before applyTheme replaces them. The checks up to the restoring lines are EXPECTs, so a
  // failed one does not skip the restoring.
  const QPalette palette = QApplication::palette();
  const QFont font = QApplication::font();
  const QString style = app->style()->name();

  const Theme theme = vantleDesktopTheme();
  EXPECT_TRUE(applyTheme(*app, theme).complete());
  EXPECT_EQ(describe(QApplication::palette().color(QPalette::Window).rgba()), describe(kPage));
  EXPECT_EQ(QApplication::font().families().value(0), "Inter");
  EXPECT_EQ(app->styleSheet(), theme.styleSheet);
  QPushButton plain("Save");
  // A widget that was never shown gets its style sheet font only when it is polished.
  plain.ensurePolished();
  EXPECT_EQ(QFontInfo(plain.font()).family().toStdString(), "Inter");

  // Without the sheet the application's style is the one below it.
  app->setStyleSheet(QString());
  EXPECT_EQ(app->style()->name().toLower().toStdString(), "fusion");
  QApplication::setPalette(palette);
  QApplication::setFont(font);
  // The name is empty when the style cannot be created by name, and then there is nothing to ask
  // for.
  if (!style.isEmpty()) QApplication::setStyle(style);
}

}  // namespace
}  // namespace vantle
