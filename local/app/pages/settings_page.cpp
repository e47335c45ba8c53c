/*
 * Assembles the settings page and keeps its texts current along two paths. A language change is
 * passed by setCopy to each child card and then to the page's own labels; a controller change
 * reaches _refresh through ViewRefresh. The page itself renders just the heading, the card title
 * and the notice, and leaves the rest to the child widgets.
 */
#include "local/app/pages/settings_page.h"

#include <QVBoxLayout>
#include <initializer_list>

#include "local/app/pages/ai_service_card.h"
#include "local/app/pages/output_settings.h"
#include "local/app/pages/page_parts.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/app/pages/youtube_card.h"

namespace vantle {
namespace {

constexpr int kCardSpacing = 20;

}  // namespace

SettingsPage::SettingsPage(EntitlementController& controller, const Copy& copy, QWidget* parent)
    : QWidget(parent), _controller(controller), _copy(copy) {
  // The page scrolls in the window's own page area; it holds no scroll area of its own.
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(kCardSpacing);
  _heading = pageHeading(this, QStringLiteral("settings-page"));
  page->addLayout(_heading.layout);

  _title = plainLabel(QString(), this, "settings-title");
  QFrame* card = pageCard(this, "settings-card", _title, kCardSpacing);
  // The cast relies on pageCard installing a QVBoxLayout on every card it returns.
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  _youtube = new YouTubeCard(controller.youtubeSession(), copy, YouTubeCard::Form::full, card);
  _quality = new QualitySettings(controller, copy, card);
  _logo = new DefaultLogoSettings(controller, copy, card);
  _ai = new AiServiceCard(controller, copy, card);
  _notice = plainLabel(QString(), card, "settings-notice");
  _notice->setWordWrap(true);
  _notice->setStyleSheet(
      QStringLiteral("color: %1;").arg(QColor::fromRgba(themeColour::kError).name()));
  // The list order is the order on screen. Its type is spelled out because the pointers have
  // different classes and no common type could be deduced.
  for (QWidget* widget : std::initializer_list<QWidget*>{_youtube, _quality, _logo, _ai, _notice}) {
    layout->addWidget(widget);
  }
  page->addWidget(card);
  page->addStretch(1);

  _label(copy);
  _view = new ViewRefresh(controller, *this, [this] { _refresh(); });
}

void SettingsPage::_label(const Copy& copy) {
  setTextKept(*_heading.title, qs(copy.frame().settings));
  setTextKept(*_heading.subtitle, QStringLiteral("Vantle Local"));
  setTextKept(*_title, qs(copy.settingsCardTitle));
}

void SettingsPage::setCopy(const Copy& copy) {
  // Stored before _view->now(), since _refresh looks the notice up in _copy and would otherwise
  // show it in the previous language.
  _copy = copy;
  _label(copy);
  _youtube->setCopy(copy);
  _quality->setCopy(copy);
  _logo->setCopy(copy);
  _ai->setCopy(copy);
  _view->now();
}

void SettingsPage::refreshNow() {
  _youtube->refreshNow();
  _quality->refreshNow();
  _logo->refreshNow();
  _ai->refreshNow();
  _view->now();
}

void SettingsPage::_refresh() {
  // No notice, or a code without a sentence, gives an empty optional: the label is then emptied
  // and hidden.
  const auto sentence = _copy.noticeFor(_controller.notice());
  setTextKept(*_notice, sentence ? qs(*sentence) : QString());
  _notice->setVisible(sentence.has_value());
}

}  // namespace vantle
