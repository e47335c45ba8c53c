#include "local/app/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QtDebug>
#include <cmath>

#include "local/render/caption_fonts.h"
#include "local/render/font_catalogue.h"

namespace vantle {
namespace {

using namespace themeColour;

// The hover and focus tints of the desktop theme: the primary colour at 5 % and 13 % alpha.
constexpr QRgb kHoverTint = 0x0D176447;
constexpr QRgb kFocusTint = 0x22176447;
// The desktop theme's text on a disabled filled button.
constexpr QRgb kDesktopDisabledText = 0xFF8A9C90;
// A disabled filled button is one fixed colour whatever its state, so it never looks pressable.
constexpr QRgb kDisabledFill = kLine;
// The primary colour's light container: the pale green of the selected navigation.
constexpr QRgb kPrimaryContainer = kSelectedNavigation;

// The regular faces come with the caption fonts; the theme adds the weights it names.
const QStringList& weightFiles() {
  static const QStringList files = {"inter-semibold.ttf", "inter-bold.ttf", "literata-semibold.ttf",
                                    "literata-bold.ttf"};
  return files;
}

QString css(QRgb argb) {
  const QColor colour = QColor::fromRgba(argb);
  if (colour.alpha() == 255) return colour.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alpha());
}

// A tint laid over an opaque colour, as one opaque colour: a style sheet paints a field's
// background once, so the white under a hover tint has to be part of the colour itself.
QRgb over(QRgb tint, QRgb base) {
  const double alpha = qAlpha(tint) / 255.0;
  auto channel = [alpha](int top, int bottom) {
    return static_cast<int>(std::lround(top * alpha + bottom * (1 - alpha)));
  };
  return qRgb(channel(qRed(tint), qRed(base)), channel(qGreen(tint), qGreen(base)),
              channel(qBlue(tint), qBlue(base)));
}

QFont bodyFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Inter"), QString::fromUtf8(kInterCyrillic)});
  return font;
}

QPalette basePalette() {
  QPalette palette(QColor::fromRgba(kSurface), QColor::fromRgba(kPage));
  const auto set = [&palette](QPalette::ColorRole role, QRgb argb) {
    palette.setColor(role, QColor::fromRgba(argb));
  };
  set(QPalette::Window, kPage);
  set(QPalette::WindowText, kOnSurface);
  set(QPalette::Base, kSurface);
  set(QPalette::AlternateBase, kPage);
  set(QPalette::Text, kOnSurface);
  set(QPalette::PlaceholderText, kMuted);
  set(QPalette::Button, kSurface);
  set(QPalette::ButtonText, kOnSurface);
  set(QPalette::Highlight, kPrimary);
  set(QPalette::HighlightedText, kOnPrimary);
  set(QPalette::Link, kPrimary);
  set(QPalette::LinkVisited, kPrimary);
  set(QPalette::ToolTipBase, kSurface);
  set(QPalette::ToolTipText, kOnSurface);
  set(QPalette::Mid, kLine);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, QColor::fromRgba(kMuted));
  }
  return palette;
}

// Buttons that are neither filled nor outlined keep the style's own look on the palette.
QString baseButtons() {
  return QStringLiteral(
             "QPushButton[variant=\"filled\"], QPushButton[variant=\"outlined\"] {"
             " border-radius: 12px; padding: 10px 14px; font-size: 16px; }"
             "QPushButton[variant=\"filled\"] { background-color: %1; color: %2; border: none; }"
             "QPushButton[variant=\"filled\"]:disabled { background-color: %3; color: %4; }"
             "QPushButton[variant=\"outlined\"] {"
             " background-color: transparent; color: %5; border: 1px solid %4; }"
             "QPushButton[variant=\"outlined\"]:disabled { color: %4; }")
      .arg(css(kPrimary), css(kOnPrimary), css(kDisabledFill), css(kMuted), css(kOnSurface));
}

// A tonal button: the primary colour's light container as its fill, its text in the primary colour
// and no border; disabled it takes the filled button's one fixed colour. The padding and type
// follow the outlined button of the same theme, so the two line up in a row.
QString tonalButtons(bool desktop) {
  return QStringLiteral(
             "QPushButton[variant=\"tonal\"] { background-color: %1; color: %2; border: none;"
             " border-radius: 12px; min-height: 0px; %3 }"
             "QPushButton[variant=\"tonal\"]:hover { background-color: %4; }"
             "QPushButton[variant=\"tonal\"]:focus { background-color: %5; }"
             "QPushButton[variant=\"tonal\"]:disabled { background-color: %6; color: %7; }")
      .arg(css(kPrimaryContainer), css(kPrimary),
           desktop ? QStringLiteral("padding: 13px 14px; font-size: 13px; font-weight: 600;")
                   : QStringLiteral("padding: 10px 14px; font-size: 16px;"),
           css(over(kHoverTint, kPrimaryContainer)), css(over(kFocusTint, kPrimaryContainer)),
           css(kDisabledFill), css(desktop ? kDesktopDisabledText : kMuted));
}

// Compact density: a control is its text plus the padding below, with no minimum height.
QString desktopButtons() {
  return QStringLiteral(
             "QPushButton[variant=\"filled\"], QPushButton[variant=\"outlined\"] {"
             " border-radius: 12px; font-size: 13px; min-height: 0px; }"
             "QPushButton[variant=\"filled\"] { background-color: %1; color: %2; border: none;"
             " padding: 15px 18px; font-weight: 600; }"
             "QPushButton[variant=\"filled\"]:disabled { background-color: %3; color: %4; }"
             "QPushButton[variant=\"outlined\"] { background-color: transparent; color: %1;"
             " border: 1px solid %5; padding: 13px 14px; font-weight: 400; }"
             "QPushButton[variant=\"outlined\"]:hover { background-color: %6; }"
             "QPushButton[variant=\"outlined\"]:focus { background-color: %7; }"
             "QPushButton[variant=\"outlined\"]:disabled { background-color: transparent;"
             " color: %4; }")
      .arg(css(kPrimary), css(kSurface), css(kDisabledFill), css(kDesktopDisabledText), css(kLine),
           css(kHoverTint), css(kFocusTint));
}

QString desktopFields() {
  return QStringLiteral(
             "QLineEdit, QTextEdit, QPlainTextEdit, QComboBox {"
             " background-color: %1; color: %2; border: 1px solid %3; border-radius: 12px;"
             " padding: 13px 14px; min-height: 0px; }"
             "QLineEdit:hover, QTextEdit:hover, QPlainTextEdit:hover, QComboBox:hover {"
             " background-color: %4; }"
             "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus {"
             " border-color: %5; }"
             "QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled,"
             " QComboBox:disabled { color: %6; }"
             "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
             " border: none; width: 20px; }")
      .arg(css(kSurface), css(kOnSurface), css(kLine), css(over(kHoverTint, kSurface)),
           css(kPrimary), css(kMuted));
}

}  // namespace

Theme vantleTheme() {
  return Theme{basePalette(), baseButtons() + tonalButtons(false), bodyFont()};
}

Theme vantleDesktopTheme() {
  Theme theme = vantleTheme();
  theme.styleSheet = desktopButtons() + tonalButtons(true) + desktopFields();
  return theme;
}

QStringList _addFontFiles(const QString& folder, const QStringList& files) {
  QStringList missing;
  for (const QString& file : files) {
    if (QFontDatabase::addApplicationFont(folder + '/' + file) < 0) missing.append(file);
  }
  return missing;
}

ThemeFonts registerThemeFonts() {
  // Adding the same file twice would register its faces twice; the first result stands.
  static const ThemeFonts fonts = [] {
    ThemeFonts result{QString::fromStdString(catalogFolder()), {}};
    if (!registerCaptionFonts()) {
      // The caption fonts register the regular faces; name the ones they could not find.
      for (const char* name : {"inter", "literata"}) {
        if (!catalogFont(name)) result.missing.append(QStringLiteral("%1.ttf").arg(name));
      }
    }
    result.missing += _addFontFiles(result.folder, weightFiles());
    if (!result.complete()) {
      qWarning().noquote() << "vantle: font files missing or unreadable in" << result.folder
                           << "(" + result.missing.join(", ") + "); system fonts stand in"
                           << "(run scripts/fonts and rebuild)";
    }
    return result;
  }();
  return fonts;
}

ThemeFonts applyTheme(QApplication& app, const Theme& theme) {
  ThemeFonts fonts = registerThemeFonts();
  QApplication::setStyle(QStringLiteral("Fusion"));
  app.setPalette(theme.palette);
  app.setFont(theme.font);
  app.setStyleSheet(theme.styleSheet);
  return fonts;
}

HeadingStyle wordmarkStyle(int size) {
  HeadingStyle style;
  style.font.setFamilies({QStringLiteral("Literata"), QString::fromUtf8(kLiterataCyrillic)});
  style.font.setPixelSize(size);
  style.font.setWeight(QFont::DemiBold);
  style.colour = QColor::fromRgba(kOnSurface);
  return style;
}

void applyHeadingStyle(QLabel& label, const HeadingStyle& style) {
  label.setTextFormat(Qt::PlainText);
  label.setFont(style.font);
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, style.colour);
  label.setPalette(palette);
  label.setMinimumHeight(static_cast<int>(std::ceil(style.font.pixelSize() * style.lineHeight)));
}

}  // namespace vantle
