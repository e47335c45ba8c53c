/*
 * Shows the state of a YouTubeSession as labels and three buttons, and turns clicks into calls on
 * that session. Session state is not cached here: when the session signals a change, a zero-delay
 * timer is started and _refresh reads everything again. The texts come from constant tables and
 * are picked by the language code that setCopy stores. setCopy and setBusy do not wait for the
 * timer but redraw at once through refreshNow.
 */
#include "local/app/youtube_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <initializer_list>

#include "local/app/theme.h"
#include "local/app/view_refresh.h"
#include "local/process/entry_guard.h"

namespace vantle {
namespace {

// One text of the card in its three languages.
struct Words {
  // The tables below fill these by position, so the order must stay English, Spanish, Russian. The
  // bytes must be UTF-8, because say decodes them as such.
  const char* english;
  const char* spanish;
  const char* russian;
};

constexpr Words kSaved = {"YouTube session saved on this computer",
                          "Sesión de YouTube guardada en este equipo",
                          "Сессия YouTube сохранена на этом компьютере"};
constexpr Words kNotConnected = {"Connect a separate Chrome profile for YouTube",
                                 "Conecta un perfil separado de Chrome para YouTube",
                                 "Подключите отдельный профиль Chrome для YouTube"};
constexpr Words kSignInAgain = {"Sign in again", "Volver a iniciar sesión", "Войти заново"};
constexpr Words kConnect = {"Connect YouTube", "Conectar YouTube", "Подключить YouTube"};
constexpr Words kCapture = {"Save connection", "Guardar conexión", "Сохранить подключение"};
constexpr Words kDisconnect = {"Disconnect and delete browser profile",
                               "Desconectar y borrar perfil del navegador",
                               "Отключить и удалить профиль браузера"};
constexpr Words kHint = {
    "Sign in yourself in Chrome, then save the connection here. Keep this separate browser open "
    "for downloads.",
    "Inicia sesión en Chrome y guarda la conexión aquí. Mantén este navegador abierto para las "
    "descargas.",
    "Войдите в Chrome самостоятельно и нажмите «Сохранить подключение» здесь. Оставьте отдельный "
    "браузер открытым для скачивания."};
constexpr Words kKeychain = {
    "Session is kept in the system keyring and never sent to Vantle servers.",
    "La sesión se guarda en el almacén de claves del sistema y no se envía a los servidores de "
    "Vantle.",
    "Сессия хранится в системном хранилище ключей и не передаётся на серверы Vantle."};

// Spanish has one sentence for every failure.
constexpr const char* kSpanishFailure =
    "No se pudo conectar. Completa el inicio de sesión y vuelve a guardar.";
constexpr Words kChromeMissing = {"Install Chromium or Google Chrome to connect.", kSpanishFailure,
                                  "Для подключения установите Chromium или Google Chrome."};
constexpr Words kLoginRequired = {"Finish signing in to YouTube in the separate Chrome window.",
                                  kSpanishFailure,
                                  "Завершите вход в YouTube в отдельном окне Chrome."};
// Shares its error code with kCloseChrome; _errorText picks between the two by whether the session
// is connected.
constexpr Words kCloseChromeSaved = {
    "Session saved. Close the separate Vantle Chrome window manually.", kSpanishFailure,
    "Сессия сохранена. Закройте отдельное окно Chrome Vantle вручную."};
constexpr Words kCloseChrome = {
    "Close the separate Vantle Chrome window, then delete the remaining profile here.",
    kSpanishFailure, "Закройте отдельное окно Chrome Vantle и повторите удаление профиля."};
constexpr Words kBrowserClosed = {"Open the separate Chrome window and sign in again.",
                                  kSpanishFailure,
                                  "Откройте отдельное окно Chrome и войдите заново."};
constexpr Words kConnectFailed = {
    "Could not connect. Finish signing in, then try saving again.", kSpanishFailure,
    "Не удалось подключить сессию. Завершите вход и повторите сохранение."};

// The code must match exactly: "ru" and "es" select their texts, while anything else, such as
// "es-MX" or an empty code, falls back to English.
QString say(const std::string& language, const Words& words) {
  if (language == "ru") return QString::fromUtf8(words.russian);
  if (language == "es") return QString::fromUtf8(words.spanish);
  return QString::fromUtf8(words.english);
}

// The button starts without text; setCopy or _refresh fills it in. The parent owns it, and the
// variant is stored as a dynamic property that a style sheet can select on.
QPushButton* actionButton(QWidget* parent, const char* name, const char* variant) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setProperty("variant", variant);
  return button;
}

}  // namespace

// Keeps a reference to the session, not a copy. Every widget must exist before setCopy runs at the
// end, since that call writes to them.
YouTubeCard::YouTubeCard(YouTubeSession& session, const Copy& copy, Form form, QWidget* parent)
    : QWidget(parent), _session(session), _form(form), _language(copy.languageCode) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _title = plainLabel(QStringLiteral("YouTube"), this, "youtube-title");
  applyHeadingStyle(*_title, wordmarkStyle(16));
  _status = plainLabel(QString(), this, "youtube-status");
  _connect = actionButton(this, "youtube-connect", "filled");
  _capture = actionButton(this, "youtube-capture", "outlined");
  _disconnect = actionButton(this, "youtube-disconnect", "outlined");
  // Created without a parent; addLayout below hands it to the outer layout, which then owns it.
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
  // These three depend only on the form, so their visibility is set once here. The buttons, hint
  // and error follow the session and are shown or hidden in _refresh.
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
  // Starting a running timer restarts it, so three signals in one turn of the event loop still
  // lead to one _refresh.
  connect(&_session, &YouTubeSession::changed, this, [this] { _pending.start(); });
  // Runs last to fill in the texts and do the first refresh, so the card is complete before any
  // signal arrives.
  setCopy(copy);
}

// The language has to be stored first, as every text below is chosen by it. Texts that also depend
// on the session, such as the status, connect button and error, are redone by refreshNow.
void YouTubeCard::setCopy(const Copy& copy) {
  _language = copy.languageCode;
  setTextKept(*_hint, say(_language, kHint));
  setTextKept(*_keychain, say(_language, kKeychain));
  _capture->setText(say(_language, kCapture));
  _disconnect->setText(say(_language, kDisconnect));
  refreshNow();
}

// Adds the caller's own reason to block the buttons. Passing false does not enable them by itself,
// because _refresh also checks the session.
void YouTubeCard::setBusy(bool busy) {
  if (_callerBusy == busy) return;
  _callerBusy = busy;
  refreshNow();
}

void YouTubeCard::refreshNow() {
  // Drops a refresh that is already queued, since it would only repeat the one done now.
  _pending.stop();
  _refresh();
}

void YouTubeCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again whenever the card is hidden and reshown, but the status is requested
  // only on the first. The flag is set before the call so that a nested show event cannot request
  // it twice.
  if (_statusAsked) return;
  _statusAsked = true;
  detach(_session.refresh(), "youtube status");
}

void YouTubeCard::_refresh() {
  const bool connected = _session.connected();
  const bool browserOpen = _session.browserOpen();
  setTextKept(*_status, say(_language, connected ? kSaved : kNotConnected));
  setTextKept(*_connect, say(_language, connected ? kSignInAgain : kConnect));
  _capture->setVisible(browserOpen);
  // A leftover profile is enough to offer deletion: with no connection and no open browser, the
  // button still appears while hasProfile is true.
  _disconnect->setVisible(connected || browserOpen || _session.hasProfile());
  _hint->setVisible(browserOpen);

  // Any single reason blocks all three buttons; one lease disables them even when neither the
  // caller nor the session is busy.
  const bool disabled = _callerBusy || _session.busy() || _session.leases() > 0;
  for (QPushButton* button : {_connect, _capture, _disconnect}) button->setEnabled(!disabled);

  const auto& code = _session.error();
  // Without an error the old text is cleared as well as hidden, so a past failure cannot reappear.
  setTextKept(*_error, code ? _errorText(*code) : QString());
  _error->setVisible(code.has_value());
}

// Codes are compared literally, and an unrecognised one gets the general connection message
// instead of an empty label.
QString YouTubeCard::_errorText(const std::string& code) const {
  if (code == "youtube_chrome_missing") return say(_language, kChromeMissing);
  if (code == "youtube_login_required") return say(_language, kLoginRequired);
  if (code == "youtube_close_chrome") {
    // One code covers two situations: a connected session is already saved and only the window is
    // left to close, otherwise the profile still has to be deleted.
    return say(_language, _session.connected() ? kCloseChromeSaved : kCloseChrome);
  }
  if (code == "youtube_browser_closed") return say(_language, kBrowserClosed);
  return say(_language, kConnectFailed);
}

}  // namespace vantle
