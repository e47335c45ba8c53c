#pragma once

// The look every screen of the window shares: one palette, one style sheet and the body font.
// Views never pick colours or fonts of their own; they mark a button as filled or outlined with
// the dynamic property "variant" and take the few colours the palette has no role for from
// below.
//
//   button->setProperty("variant", "filled");    // or "outlined"
//
// The body font is "Inter" falling back to "InterCyrillic", headings "Literata" falling back to
// "LiterataCyrillic"; the files come from the "fonts" folder beside the executable.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QApplication;
class QLabel;

namespace vantle {

// The colour table of the theme, ARGB.
namespace themeColour {
inline constexpr QRgb kPrimary = 0xFF176447;    // selection, focus, cursor, mark
inline constexpr QRgb kOnPrimary = 0xFFF7F9F5;  // text on primary and on error
inline constexpr QRgb kMuted = 0xFF5D7164;      // secondary and muted text
inline constexpr QRgb kError = 0xFF8C2F2F;      // error and notice text
inline constexpr QRgb kSurface = 0xFFFFFFFF;
inline constexpr QRgb kOnSurface = 0xFF1D332A;
inline constexpr QRgb kPage = 0xFFF7F9F5;  // page and canvas background
inline constexpr QRgb kLine = 0xFFDCE5DB;  // lines and borders
inline constexpr QRgb kSelectedNavigation = 0xFFEAF3ED;
inline constexpr QRgb kNoticeBand = 0xFFFBEFEC;
inline constexpr QRgb kErrorBox = 0xFFFFF7F5;
inline constexpr QRgb kErrorBoxBorder = 0xFFF0DAD5;
}  // namespace themeColour

struct Theme {
  QPalette palette;
  QString styleSheet;
  QFont font;  // the body font: Inter, then InterCyrillic
};

// The base light theme.
Theme vantleTheme();

// The base theme refined for the desktop window, denser, with hover and focus tints: the one the
// window uses.
Theme vantleDesktopTheme();

// What registering the theme's font files left out: the file names that were missing or could
// not be read. Qt draws those faces with system fonts instead (or thickens the regular outlines
// for a missing weight), so the window still opens.
struct ThemeFonts {
  QString folder;
  QStringList missing;
  bool complete() const { return missing.isEmpty(); }
};

// Registers Inter and Literata, with their semibold and bold files and the "InterCyrillic" and
// "LiterataCyrillic" fallbacks, from the fonts folder beside the executable. Once per process;
// later calls answer the first result. Logs one warning naming the missing files. Call on the
// application's thread before the first window is shown.
ThemeFonts registerThemeFonts();

// Registers the fonts, then makes the theme the application's: Fusion style (the one style that
// draws the palette as given on every desktop), palette, body font and style sheet.
ThemeFonts applyTheme(QApplication& app, const Theme& theme);

// The heading style: the given pixel size of semibold Literata, line height 1.2, in the text
// colour.
struct HeadingStyle {
  QFont font;
  QColor colour;
  double lineHeight = 1.2;
};
HeadingStyle wordmarkStyle(int size);

// Sets a label in the heading style. Its text stays plain text (headings show stored titles), and
// it is at least one line of the style's line height tall.
void applyHeadingStyle(QLabel& label, const HeadingStyle& style);

// For the tests: adds each file of the folder as an application font and answers the names of
// those that were missing or not a font.
QStringList _addFontFiles(const QString& folder, const QStringList& files);

}  // namespace vantle
