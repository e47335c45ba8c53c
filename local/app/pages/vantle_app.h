#pragma once

// The window of window mode: the frame with its pages over the one controller. It starts the
// launch work once, tells the controller each time the application comes back to the
// foreground, and asks before a close would stop an export, an import or a link check.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <string>

class QCloseEvent;

namespace vantle {

class CabinetScreen;
class EntitlementController;

class VantleApp : public QWidget {
  Q_OBJECT

 public:
  // `languageCode` is kept when the window has texts for it ("en", "es", "ru"), else English.
  VantleApp(std::string languageCode, EntitlementController& controller, QWidget* parent = nullptr);

  EntitlementController& controller() const { return _controller; }
  CabinetScreen& cabinet() const { return *_cabinet; }
  const std::string& languageCode() const { return _language; }
  // The question shown while a close waits for the user's answer, or null.
  QMessageBox* closeQuestion() const { return _question; }

 Q_SIGNALS:
  // The window was closed (after the user agreed to stop running work, when some ran).
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The three pages and the cards they hold, each following the language of the frame.
  void _installPages();
  bool _busy() const;
  void _askBeforeClosing();
  void _stateChanged(Qt::ApplicationState state);

  EntitlementController& _controller;
  std::string _language;
  CabinetScreen* _cabinet;
  QPointer<QMessageBox> _question;
  bool _stopAgreed = false;
  // Qt reports the application active once its first window shows: that is the start, not a
  // return to the foreground. Only an activation after that first one, following an inactive or
  // hidden spell, counts.
  bool _activatedOnce = false;
  bool _away = false;
};

}  // namespace vantle
