#pragma once

// Finds the texts a window shows that do not come from the catalogue: every label, button, menu
// entry, placeholder, group title, tool tip and name for assistive technology is taken apart into
// what the catalogue says (its texts, and the pieces of a text with "%1" places), what the page
// shows of the user's data (names, titles, ids, numbers) and the product's own names; a text with
// words left over was written somewhere else.

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "local/app/state/copy.h"

namespace vantle::testing {

// The names no language translates.
inline const QStringList kProductNames = {
    "Vantle Local · 1.1.1+12",
    "Vantle Local",
    "Together AI",
    "Vantle",
    "YouTube",
    "Chromium",
    "Google Chrome",
    "Chrome",
    "English",
    "Español",
    "Русский",
    "Qwen/Qwen3.5-9B",
    "libx264",
};

inline QStringList cataloguePieces(const Copy& copy) {
  std::vector<std::string> texts;
  for (const CopyField& field : copyFields) texts.push_back(copy.*field.member);
  for (const std::string& text : copy.pageTableTexts()) texts.push_back(text);
  for (const std::string& text : copy.noticeTexts()) texts.push_back(text);
  static const QRegularExpression place(QStringLiteral("%\\d"));
  QStringList pieces;
  for (const std::string& text : texts) {
    for (const QString& piece : QString::fromStdString(text).split(place)) {
      if (!piece.trimmed().isEmpty()) pieces << piece.trimmed();
    }
  }
  return pieces;
}

inline QStringList shownTexts(QWidget& window) {
  QStringList texts;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      texts << QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) texts << edit->placeholderText();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) texts << edit->placeholderText();
    if (auto* menu = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < menu->count(); ++i) texts << menu->itemText(i);
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) texts << group->title();
    texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
  }
  texts.removeAll(QString());
  texts.removeDuplicates();
  return texts;
}

// Whether what is left is a shortened piece of the data: each part around an ellipsis stands in
// one data text ("Sommerurlaub an der Küste mit d…" of a clip's long name).
inline bool elidedData(const QString& rest, const QStringList& data) {
  if (!rest.contains(QChar(0x2026))) return false;
  for (const QString& part : rest.split(QChar(0x2026))) {
    // A long name may be broken over two lines: spaces and breaks count alike.
    const QString piece = part.simplified();
    if (piece.isEmpty()) continue;
    const bool found = std::any_of(data.begin(), data.end(), [&](const QString& text) {
      return text.simplified().contains(piece);
    });
    if (!found) return false;
  }
  return true;
}

// The shown texts that keep words after the catalogue's pieces, the data and the product names
// are taken out.
inline QStringList textsOutsideCatalogue(QWidget& window, const Copy& copy, QStringList data) {
  QStringList known = cataloguePieces(copy);
  known << data << kProductNames;
  known.removeAll(QString());
  // The longest first, so a sentence goes whole before a word of it is looked for.
  std::sort(known.begin(), known.end(),
            [](const QString& a, const QString& b) { return a.size() > b.size(); });
  static const QRegularExpression ids(QStringLiteral("\\b[0-9a-f]{8}\\b"));
  static const QRegularExpression letters(QStringLiteral("\\p{L}{2,}"));
  QStringList outside;
  // A piece is taken out only where it stands as whole words, so a short one ("de") never cuts
  // a word of an unknown text into pieces that pass.
  std::vector<QRegularExpression> patterns;
  for (const QString& piece : known) {
    patterns.emplace_back(
        QStringLiteral("(?<!\\p{L})%1(?!\\p{L})").arg(QRegularExpression::escape(piece)));
  }
  for (const QString& text : shownTexts(window)) {
    QString rest = text;
    for (const QRegularExpression& pattern : patterns) rest.replace(pattern, QStringLiteral(" "));
    rest.replace(ids, QStringLiteral(" "));
    if (rest.contains(letters) && !elidedData(rest, data))
      outside << QStringLiteral("\"%1\" (left: \"%2\")").arg(text, rest.simplified());
  }
  return outside;
}

}  // namespace vantle::testing
