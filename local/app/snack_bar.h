#pragma once

// A short message bar along the bottom of the window, drawn inside it (the window opens no
// dialogs of its own). A short message closes by itself after a few seconds; a lasting one, such
// as the export's saved location, stays until the user dismisses it and may carry one action.

#include <QFrame>
#include <QString>
#include <QTimer>
#include <functional>

class QLabel;
class QPushButton;

namespace vantle {

class SnackBar : public QFrame {
  Q_OBJECT

 public:
  // How long a short message stays.
  static constexpr int kShortMilliseconds = 4000;

  // Lives in `host` (the window, or the page until it has one) and follows its width.
  explicit SnackBar(QWidget* host);

  // The window's one bar: the bar that lives in the window `inside` belongs to, made there when
  // the window has none yet. Look it up at each message rather than keep it: a bar attached to
  // the window later takes its place.
  static SnackBar& of(QWidget& inside);

  // Moves the bar into another widget, at the bottom of it, above its other children. A bar the
  // host already had goes, so that the window keeps one bar and one message at a time.
  void attach(QWidget* host);

  // A message that closes by itself.
  void showShort(const QString& text);
  // A message that stays until dismissed; `action` runs when its button is pressed (the bar
  // stays).
  void showLasting(const QString& text, const QString& actionLabel, std::function<void()> action);
  void dismiss();
  // Relabels the action of the message on show (the window's language changed).
  void setActionLabel(const QString& label);

  QString text() const;
  bool lasting() const { return _lasting; }
  // Whether the bar is showing a message that will close by itself.
  bool closing() const { return _timer.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _show(const QString& text);
  void _place();

  QLabel* _text;
  QPushButton* _action;
  QPushButton* _dismiss;
  QTimer _timer;
  std::function<void()> _onAction;
  bool _lasting = false;
};

}  // namespace vantle
