#include "local/app/pages/youtube_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <initializer_list>

#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/process/entry_guard.h"

namespace vantle {
namespace {

QPushButton* actionButton(QWidget* parent, const char* name, const char* variant) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setProperty("variant", variant);
  return button;
}

}  // namespace

YouTubeCard::YouTubeCard(YouTubeSession& session, const Copy& copy, Form form, QWidget* parent)
    : QWidget(parent), _session(session), _form(form), _texts(&copy.youtubeCard()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _title = plainLabel(QStringLiteral("YouTube"), this, "youtube-title");
  applyHeadingStyle(*_title, wordmarkStyle(16));
  _status = plainLabel(QString(), this, "youtube-status");
  _connect = actionButton(this, "youtube-connect", "filled");
  _capture = actionButton(this, "youtube-capture", "outlined");
  _disconnect = actionButton(this, "youtube-disconnect", "outlined");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(_connect);
  buttons->addWidget(_capture);
  buttons->addWidget(_disconnect);
  buttons->addStretch(1);
  _hint = plainLabel(QString(), this, "youtube-hint");
  _keychain = plainLabel(QString(), this, "youtube-keychain");
  _error = plainLabel(QString(), this, "youtube-error");
  for (QLabel* label : {_status, _hint, _keychain, _error}) label->setWordWrap(true);
  _error->setStyleSheet(
      QStringLiteral("color: %1;").arg(QColor::fromRgba(themeColour::kError).name()));
  layout->addWidget(_title);
  layout->addWidget(_status);
  layout->addLayout(buttons);
  layout->addWidget(_hint);
  layout->addWidget(_keychain);
  layout->addWidget(_error);
  const bool full = _form == Form::full;
  _title->setVisible(full);
  _status->setVisible(full);
  _keychain->setVisible(full);

  // The actions' failures end in the session's error, never escape; the guard reports anything
  // else. The session outlives the card, so nothing here waits on the card.
  YouTubeSession* target = &_session;
  connect(_connect, &QPushButton::clicked, this,
          guardedSlot("youtube connect", [target] { return target->open(); }));
  connect(_capture, &QPushButton::clicked, this,
          guardedSlot("youtube capture", [target] { return target->capture(); }));
  connect(_disconnect, &QPushButton::clicked, this,
          guardedSlot("youtube disconnect", [target] { return target->disconnect(); }));

  // The session notifies several times per action; the card updates once per turn.
  _pending.setSingleShot(true);
  _pending.setInterval(0);
  connect(&_pending, &QTimer::timeout, this, guardedSlot("youtube card", [this] { _refresh(); }));
  connect(&_session, &YouTubeSession::changed, this, [this] { _pending.start(); });
  setCopy(copy);
}

void YouTubeCard::setCopy(const Copy& copy) {
  _texts = &copy.youtubeCard();
  setTextKept(*_hint, qs(_texts->hint));
  setTextKept(*_keychain, qs(_texts->keychain));
  setTextKept(*_capture, qs(_texts->capture));
  setTextKept(*_disconnect, qs(_texts->disconnect));
  refreshNow();
}

void YouTubeCard::setBusy(bool busy) {
  if (_callerBusy == busy) return;
  _callerBusy = busy;
  refreshNow();
}

void YouTubeCard::refreshNow() {
  _pending.stop();
  _refresh();
}

void YouTubeCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_statusAsked) return;
  _statusAsked = true;
  detach(_session.refresh(), "youtube status");
}

void YouTubeCard::_refresh() {
  const bool connected = _session.connected();
  const bool browserOpen = _session.browserOpen();
  setTextKept(*_status, qs(connected ? _texts->saved : _texts->notConnected));
  setTextKept(*_connect, qs(connected ? _texts->signInAgain : _texts->connect));
  _capture->setVisible(browserOpen);
  _disconnect->setVisible(connected || browserOpen || _session.hasProfile());
  _hint->setVisible(browserOpen);

  const bool disabled = _callerBusy || _session.busy() || _session.leases() > 0;
  for (QPushButton* button : {_connect, _capture, _disconnect}) button->setEnabled(!disabled);

  const auto& code = _session.error();
  setTextKept(*_error, code ? _errorText(*code) : QString());
  _error->setVisible(code.has_value());
}

QString YouTubeCard::_errorText(const std::string& code) const {
  if (code == "youtube_chrome_missing") return qs(_texts->chromeMissing);
  if (code == "youtube_login_required") return qs(_texts->loginRequired);
  if (code == "youtube_close_chrome") {
    return qs(_session.connected() ? _texts->closeChromeSaved : _texts->closeChrome);
  }
  if (code == "youtube_browser_closed") return qs(_texts->browserClosed);
  return qs(_texts->connectFailed);
}

}  // namespace vantle
