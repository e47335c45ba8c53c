#include "local/testing/layout_check.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QToolButton>
#include <QVector>
#include <QWidget>

namespace vantle::testing {

namespace {

struct TextWidget {
  QWidget* widget;
  QString text;
  QRect shown;  // the part of the widget inside all its ancestors, in window coordinates
};

QString nameOf(const QWidget* widget) {
  const QString name = widget->objectName();
  return name.isEmpty() ? QString::fromUtf8(widget->metaObject()->className()) : name;
}

QString describe(const TextWidget& entry) {
  return QStringLiteral("%1 \"%2\"").arg(nameOf(entry.widget), entry.text);
}

bool insideScrollArea(const QWidget* widget, const QWidget* window) {
  for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
    if (qobject_cast<const QAbstractScrollArea*>(up)) return true;
  }
  return false;
}

QRect shownRect(const QWidget* widget, const QWidget* window) {
  QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
  for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
    shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
  }
  return shown & window->rect();
}

// The text the widget shows, or null when it shows none (an icon-only tool button, a pixmap).
QString shownText(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* tool = qobject_cast<QToolButton*>(widget)) {
    return tool->toolButtonStyle() == Qt::ToolButtonIconOnly ? QString() : tool->text();
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    return edit->text().isEmpty() ? edit->placeholderText() : edit->displayText();
  }
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  return {};
}

// The room the widget has for its text, and the room the text needs.
struct Room {
  QSize needed;
  QSize given;
};

Room labelRoom(QLabel& label, QSize given) {
  if (label.wordWrap()) {
    const int height = label.heightForWidth(given.width());
    return {QSize(label.minimumSizeHint().width(), height), given};
  }
  return {label.sizeHint(), given};
}

Room editRoom(QLineEdit& edit, const QString& text, QSize given) {
  QStyleOptionFrame option;
  option.initFrom(&edit);
  option.rect = QRect(QPoint(0, 0), given);
  option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
  const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
  const QMargins margins = edit.textMargins();
  const QFontMetrics metrics(edit.font());
  // The line edit keeps a 2-pixel margin and room for the cursor on each side.
  return {QSize(metrics.horizontalAdvance(text) + margins.left() + margins.right() + 4,
                metrics.height()),
          contents.size()};
}

Room comboRoom(QComboBox& combo, const QString& text, QSize given) {
  QStyleOptionComboBox option;
  option.initFrom(&combo);
  option.rect = QRect(QPoint(0, 0), given);
  const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, &combo);
  const QFontMetrics metrics(combo.font());
  return {QSize(metrics.horizontalAdvance(text), metrics.height()), field.size()};
}

Room roomOf(QWidget& widget, const QString& text, QSize given) {
  if (auto* label = qobject_cast<QLabel*>(&widget)) return labelRoom(*label, given);
  if (auto* edit = qobject_cast<QLineEdit*>(&widget)) return editRoom(*edit, text, given);
  if (auto* combo = qobject_cast<QComboBox*>(&widget)) return comboRoom(*combo, text, given);
  return {widget.sizeHint(), given};
}

void checkFit(const TextWidget& entry, const QWidget& window, QStringList& problems) {
  QWidget& widget = *entry.widget;
  // Outside a scroll area a widget cut off by its parents shows only the part inside them.
  QSize given = widget.size();
  if (!insideScrollArea(&widget, &window)) given = given.boundedTo(entry.shown.size());
  const Room room = roomOf(widget, entry.text, given);
  if (widget.property("elides").toBool()) {
    // It shortens its text itself, so what it shows must then fit: a text that still runs past
    // its edge is cut mid-letter instead of ending in an ellipsis. (A field the user types in
    // scrolls its text instead.)
    const bool field = qobject_cast<QLineEdit*>(&widget) != nullptr;
    if (!field && room.needed.width() > room.given.width() && !entry.text.contains(QChar(0x2026))) {
      problems << QStringLiteral("%1 is cut without an ellipsis: needs %2, has %3")
                      .arg(describe(entry))
                      .arg(room.needed.width())
                      .arg(room.given.width());
    }
    return;
  }
  if (room.needed.width() > room.given.width() || room.needed.height() > room.given.height()) {
    problems << QStringLiteral("%1 does not fit: needs %2 x %3, has %4 x %5")
                    .arg(describe(entry))
                    .arg(room.needed.width())
                    .arg(room.needed.height())
                    .arg(room.given.width())
                    .arg(room.given.height());
  }
}

void checkGlyphs(const TextWidget& entry, QStringList& problems) {
  const QFontMetrics metrics(entry.widget->font());
  QString text = entry.text;
  if (qobject_cast<QAbstractButton*>(entry.widget)) text.remove(QLatin1Char('&'));
  for (const uint character : text.toUcs4()) {
    if (QChar::isSpace(character) || QChar::category(character) == QChar::Other_Control) continue;
    if (!metrics.inFontUcs4(character)) {
      problems << QStringLiteral("%1: the font %2 has no glyph for U+%3")
                      .arg(describe(entry), entry.widget->font().family())
                      .arg(character, 4, 16, QLatin1Char('0'));
    }
  }
}

// Qt takes a single "&" in a button's or a group's text as the mark of a keyboard shortcut: it
// is not shown and the next letter is underlined. A catalogue text that holds "&" must reach
// such a widget doubled ("&&").
bool marksAShortcut(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] != QLatin1Char('&')) return true;
    ++i;
  }
  return false;
}

void checkShortcut(const TextWidget& entry, QStringList& problems) {
  const bool takesShortcuts = qobject_cast<QAbstractButton*>(entry.widget) != nullptr ||
                              qobject_cast<QGroupBox*>(entry.widget) != nullptr;
  if (takesShortcuts && marksAShortcut(entry.text)) {
    problems << QStringLiteral("%1 shows a shortcut underline").arg(describe(entry));
  }
}

// The tabs of a tab bar show their texts the same way.
void checkTabs(QWidget& window, QStringList& problems) {
  for (QTabBar* bar : window.findChildren<QTabBar*>()) {
    if (!bar->isVisible()) continue;
    for (int index = 0; index < bar->count(); ++index) {
      if (marksAShortcut(bar->tabText(index))) {
        problems << QStringLiteral("%1 tab \"%2\" shows a shortcut underline")
                        .arg(nameOf(bar), bar->tabText(index));
      }
    }
  }
}

// A page scrolls in one place: a scroll area inside another scrolls inside a scrolling page.
// (Lists and text fields scroll their own content and are not counted.)
void checkNestedScrolling(QWidget& window, QStringList& problems) {
  for (QScrollArea* area : window.findChildren<QScrollArea*>()) {
    if (!area->isVisible()) continue;
    for (QWidget* up = area->parentWidget(); up != nullptr && up != &window;
         up = up->parentWidget()) {
      if (auto* outer = qobject_cast<QScrollArea*>(up)) {
        problems << QStringLiteral("%1 scrolls inside %2").arg(nameOf(area), nameOf(outer));
        break;
      }
    }
  }
}

// A stable key names one widget: tests, assistive technology and stored scroll positions find a
// control by it. Qt's own inner widgets (named "qt_...") and the parts of a repeated row (the
// dynamic property "repeats") are not keys.
void checkUniqueKeys(QWidget& window, QStringList& problems) {
  QMap<QString, int> seen;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    const QString name = widget->objectName();
    if (name.isEmpty() || name.startsWith(QStringLiteral("qt_")) || !widget->isVisible() ||
        widget->property("repeats").toBool()) {
      continue;
    }
    seen[name] += 1;
  }
  for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
    if (it.value() > 1) {
      problems << QStringLiteral("the key %1 names %2 widgets").arg(it.key()).arg(it.value());
    }
  }
}

bool related(const QWidget* a, const QWidget* b) {
  return a->isAncestorOf(b) || b->isAncestorOf(a);
}

}  // namespace

QStringList layoutProblems(QWidget& window) {
  QVector<TextWidget> texts;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (!widget->isVisible() || widget->window() != &window) continue;
    const QString text = shownText(widget);
    if (text.isEmpty()) continue;
    const QRect shown = shownRect(widget, &window);
    if (shown.isEmpty()) continue;  // scrolled out of sight
    texts.push_back({widget, text, shown});
  }
  QStringList problems;
  for (const TextWidget& entry : texts) {
    checkFit(entry, window, problems);
    checkGlyphs(entry, problems);
    checkShortcut(entry, problems);
  }
  checkTabs(window, problems);
  checkNestedScrolling(window, problems);
  checkUniqueKeys(window, problems);
  for (qsizetype i = 0; i < texts.size(); ++i) {
    for (qsizetype j = i + 1; j < texts.size(); ++j) {
      if (related(texts[i].widget, texts[j].widget)) continue;
      if (texts[i].shown.intersects(texts[j].shown)) {
        problems << QStringLiteral("%1 overlaps %2").arg(describe(texts[i]), describe(texts[j]));
      }
    }
  }
  return problems;
}

}  // namespace vantle::testing
