#pragma once

// The YouTube sign-in card: the session's state and its three actions (connect or sign in again,
// save the connection, disconnect and delete the browser profile). The full form stands on the
// settings page with a title, a status line and a note on where the session is kept; the compact
// form (CompactYouTubeCard) sits in the workspace's link panel and shows only the buttons, the
// browser hint and the error.
//
// Every button is disabled while the caller is busy, while a session action runs, and while a
// download holds a cookie lease. The texts are the card's own, chosen by the language of the
// `Copy` it is given. Object names: "youtube-connect", "youtube-capture", "youtube-disconnect",
// "youtube-title", "youtube-status", "youtube-hint", "youtube-keychain", "youtube-error".

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <string>

#include "local/app/state/copy.h"
#include "local/services/youtube_session.h"

namespace vantle {

class YouTubeCard : public QWidget {
 public:
  enum class Form { full, compact };

  // The session must outlive the card.
  YouTubeCard(YouTubeSession& session, const Copy& copy, Form form = Form::full,
              QWidget* parent = nullptr);

  void setCopy(const Copy& copy);
  // The caller's own busy flag (an import or a link check): disables the buttons while set.
  void setBusy(bool busy);
  // Runs a pending update at once.
  void refreshNow();

 protected:
  // The first show reads the host's status once.
  void showEvent(QShowEvent* event) override;

 private:
  void _refresh();
  QString _errorText(const std::string& code) const;

  YouTubeSession& _session;
  Form _form;
  const YouTubeCardTexts* _texts;  // the card's texts in the window's language
  bool _callerBusy = false;
  bool _statusAsked = false;
  QTimer _pending;
  QLabel* _title = nullptr;
  QLabel* _status = nullptr;
  QPushButton* _connect = nullptr;
  QPushButton* _capture = nullptr;
  QPushButton* _disconnect = nullptr;
  QLabel* _hint = nullptr;
  QLabel* _keychain = nullptr;
  QLabel* _error = nullptr;
};

// The compact form, for the workspace's link panel.
class CompactYouTubeCard : public YouTubeCard {
 public:
  CompactYouTubeCard(YouTubeSession& session, const Copy& copy, QWidget* parent = nullptr)
      : YouTubeCard(session, copy, Form::compact, parent) {}
};

}  // namespace vantle
