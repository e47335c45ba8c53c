/*
 * Shows or hides one band of text according to an optional sentence, and raises an accessibility
 * alert and a signal only when the words on show are new.
 */
#include "local/app/pages/notice_banner.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"

namespace vantle {

NoticeBanner::NoticeBanner(QWidget* parent) : QFrame(parent) {
  setObjectName("noticeBanner");
  setAutoFillBackground(true);
  QPalette band = palette();
  band.setColor(QPalette::Window, QColor::fromRgba(themeColour::kNoticeBand));
  band.setColor(QPalette::WindowText, QColor::fromRgba(themeColour::kError));
  setPalette(band);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(28, 12, 28, 12);
  _text = plainLabel(QString(), this, "noticeText");
  _text->setWordWrap(true);
  layout->addWidget(_text);
  hide();
}

void NoticeBanner::setSentence(const std::optional<std::string>& sentence) {
  if (!sentence) {
    hide();
    return;
  }
  const QString words = qs(*sentence);
  // Must be worked out before setText and show change both of its inputs. Hiding leaves the old
  // words in the label, so "A", nullopt, "A" counts as news twice, while "A", "A" counts once.
  const bool news = isHidden() || _text->text() != words;
  _text->setText(words);
  setAccessibleName(words);
  show();
  if (news) {
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    emit announced(words);
  }
}

QString NoticeBanner::text() const { return isHidden() ? QString() : _text->text(); }

}  // namespace vantle
