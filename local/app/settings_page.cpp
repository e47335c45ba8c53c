/*
 * Builds the settings view as one scrolling column: a heading, four cards and a notice line. The
 * page holds little state of its own; new texts and forced refreshes are handed on to each card,
 * while the page itself writes the heading and the notice. The notice is derived from the
 * controller's current one by a callback given to the view refresher.
 */
#include "local/app/settings_page.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <initializer_list>

#include "local/app/ai_service_card.h"
#include "local/app/output_settings.h"
#include "local/app/theme.h"
#include "local/app/view_refresh.h"
#include "local/app/youtube_card.h"

namespace vantle {
namespace {

constexpr int kCardSpacing = 20;

}  // namespace

SettingsPage::SettingsPage(EntitlementController& controller, const Copy& copy, QWidget* parent)
    : QWidget(parent), _controller(controller), _copy(copy) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("settings-scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);

  auto* column = new QWidget(scroll);
  auto* layout = new QVBoxLayout(column);
  layout->setSpacing(kCardSpacing);
  _title = plainLabel(QString(), column, "settings-title");
  applyHeadingStyle(*_title, wordmarkStyle(22));
  _youtube = new YouTubeCard(controller.youtubeSession(), copy, YouTubeCard::Form::full, column);
  _quality = new QualitySettings(controller, copy, column);
  _logo = new DefaultLogoSettings(controller, copy, column);
  _ai = new AiServiceCard(controller, copy, column);
  _notice = plainLabel(QString(), column, "settings-notice");
  _notice->setWordWrap(true);
  _notice->setStyleSheet(
      QStringLiteral("color: %1;").arg(QColor::fromRgba(themeColour::kError).name()));
  // The list type is spelled out because the pointers have different classes, from which a bare
  // braced list could not deduce one. Its order is the order on screen.
  for (QWidget* widget :
       std::initializer_list<QWidget*>{_title, _youtube, _quality, _logo, _ai, _notice}) {
    layout->addWidget(widget);
  }
  // Takes up the spare height, so a tall window leaves the cards packed at the top.
  layout->addStretch(1);
  scroll->setWidget(column);

  setTextKept(*_title, QString::fromStdString(copy.settingsCardTitle));
  // Comes last because the callback writes to _notice, which must exist by then.
  _view = new ViewRefresh(controller, *this, [this] { _refresh(); });
}

void SettingsPage::setCopy(const Copy& copy) {
  _copy = copy;
  setTextKept(*_title, QString::fromStdString(copy.settingsCardTitle));
  _youtube->setCopy(copy);
  _quality->setCopy(copy);
  _logo->setCopy(copy);
  _ai->setCopy(copy);
  // Runs after _copy is replaced, since the notice's sentence is looked up in it.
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
  const auto sentence = _copy.noticeFor(_controller.notice());
  // Without a sentence the label is emptied as well as hidden, so no old notice lingers in it.
  setTextKept(*_notice, sentence ? QString::fromStdString(*sentence) : QString());
  _notice->setVisible(sentence.has_value());
}

}  // namespace vantle
