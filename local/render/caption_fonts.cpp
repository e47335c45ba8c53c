#include "local/render/caption_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include "local/render/font_catalogue.h"

namespace vantle {
namespace {

// Makes `alias` stand for the family of the catalogue font `name`, then for the fallbacks.
// The fallbacks go into the substitution list rather than a font's own list of families: Qt tries
// every family of such a list by its plain name before any substitution, so "Inter" second in the
// list would win over a "LiterataCyrillic" first.
bool registerAlias(const char* alias, const char* name, const QStringList& fallbacks) {
  QStringList families;
  const auto path = catalogFont(name);
  const int id = path ? QFontDatabase::addApplicationFont(QString::fromStdString(*path)) : -1;
  if (id >= 0) families = QFontDatabase::applicationFontFamilies(id);
  const bool registered = !families.isEmpty();
  if (registered) families = {families.first()};
  for (const QString& fallback : fallbacks) {
    if (!families.contains(fallback)) families.append(fallback);
  }
  QFont::insertSubstitutions(QString::fromUtf8(alias), families);
  return registered;
}

}  // namespace

bool registerCaptionFonts() {
  // Adding the same file twice would register it twice; the result of the first run stands.
  static const bool registered = [] {
    const QString emoji = QString::fromUtf8(kEmojiFamily);
    const QStringList fallbacks = {QStringLiteral("Inter"), QStringLiteral("Literata"), emoji};
    QFont::insertSubstitution(QStringLiteral("Inter"), emoji);
    QFont::insertSubstitution(QStringLiteral("Literata"), emoji);
    const bool inter = registerAlias(kInterCyrillic, "inter", fallbacks);
    const bool literata = registerAlias(kLiterataCyrillic, "literata", fallbacks);
    return inter && literata;
  }();
  return registered;
}

}  // namespace vantle
