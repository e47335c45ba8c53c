// The YouTube connection card's texts, in English, Spanish and Russian.

#include <string_view>

#include "local/app/state/copy.h"

namespace vantle {
namespace {

// Spanish has one sentence for every failure.
constexpr const char* kSpanishFailure =
    "No se pudo conectar. Completa el inicio de sesión y vuelve a guardar.";

// Built on the first call and kept until the program ends, so the returned reference stays valid
// and later calls cost no new table. The initialisers name their members, and C++ wants them in
// the order YouTubeCardTexts declares them: a new member goes in the same place here, in spanish()
// and in russian().
const YouTubeCardTexts& english() {
  static const YouTubeCardTexts texts{
      .saved = "YouTube session saved on this computer",
      .notConnected = "Connect a separate Chromium (or Chrome) profile for YouTube",
      .signInAgain = "Sign in again",
      .connect = "Connect YouTube",
      .capture = "Save connection",
      .disconnect = "Disconnect and delete browser profile",
      .hint =
          "Sign in yourself in Chromium (or Chrome), then save the connection here. Keep this "
          "separate browser open for downloads.",
      .keychain = "Session is kept in the system keyring and never sent to Vantle servers.",
      .chromeMissing = "Install Chromium or Google Chrome to connect.",
      .loginRequired = "Finish signing in to YouTube in the separate Chromium (or Chrome) window.",
      .closeChromeSaved =
          "Session saved. Close the separate Vantle Chromium (or Chrome) window manually.",
      .closeChrome =
          "Close the separate Vantle Chromium (or Chrome) window, then delete the "
          "remaining profile here.",
      .browserClosed = "Open the separate Chromium (or Chrome) window and sign in again.",
      .connectFailed = "Could not connect. Finish signing in, then try saving again.",
  };
  return texts;
}

// The last six members take kSpanishFailure, so an edit to that constant changes six texts of the
// card at once. To give one of them its own sentence, replace the constant on that member alone.
const YouTubeCardTexts& spanish() {
  static const YouTubeCardTexts texts{
      .saved = "Sesión de YouTube guardada en este equipo",
      .notConnected = "Conecta un perfil separado de Chromium (o Chrome) para YouTube",
      .signInAgain = "Volver a iniciar sesión",
      .connect = "Conectar YouTube",
      .capture = "Guardar conexión",
      .disconnect = "Desconectar y borrar perfil del navegador",
      .hint =
          "Inicia sesión en Chromium (o Chrome) y guarda la conexión aquí. Mantén este "
          "navegador abierto para las descargas.",
      .keychain =
          "La sesión se guarda en el almacén de claves del sistema y no se envía a los "
          "servidores de Vantle.",
      .chromeMissing = kSpanishFailure,
      .loginRequired = kSpanishFailure,
      .closeChromeSaved = kSpanishFailure,
      .closeChrome = kSpanishFailure,
      .browserClosed = kSpanishFailure,
      .connectFailed = kSpanishFailure,
  };
  return texts;
}

// Unlike spanish(), this table has a separate sentence for each failure. The hint quotes the label
// of the save button word for word, so a change to `capture` has to be repeated inside `hint`, or
// the card would name a button that isn't there.
const YouTubeCardTexts& russian() {
  static const YouTubeCardTexts texts{
      .saved = "Сессия YouTube сохранена на этом компьютере",
      .notConnected = "Подключите отдельный профиль Chromium (или Chrome) для YouTube",
      .signInAgain = "Войти заново",
      .connect = "Подключить YouTube",
      .capture = "Сохранить подключение",
      .disconnect = "Отключить и удалить профиль браузера",
      .hint =
          "Войдите в Chromium (или Chrome) самостоятельно и нажмите «Сохранить подключение» "
          "здесь. Оставьте отдельный браузер открытым для скачивания.",
      .keychain = "Сессия хранится в системном хранилище ключей и не передаётся на серверы Vantle.",
      .chromeMissing = "Для подключения установите Chromium или Google Chrome.",
      .loginRequired = "Завершите вход в YouTube в отдельном окне Chromium (или Chrome).",
      .closeChromeSaved =
          "Сессия сохранена. Закройте отдельное окно Chromium (или Chrome) Vantle "
          "вручную.",
      .closeChrome =
          "Закройте отдельное окно Chromium (или Chrome) Vantle и повторите удаление "
          "профиля.",
      .browserClosed = "Откройте отдельное окно Chromium (или Chrome) и войдите заново.",
      .connectFailed = "Не удалось подключить сессию. Завершите вход и повторите сохранение.",
  };
  return texts;
}

}  // namespace

// The three arguments are evaluated before _inLanguage chooses, so the first call builds the three
// tables whatever the language. They share one type: with two of them swapped the code would still
// compile and the card would appear in the wrong language. Keep the order English, Spanish,
// Russian.
const YouTubeCardTexts& Copy::youtubeCard() const {
  return _inLanguage(english(), spanish(), russian());
}

}  // namespace vantle
