#pragma once

// The small spinner of a busy button: while work runs, a named icon of the set turns in the
// button's icon place; when it stops the button's own icon comes back.

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>

namespace vantle {

class IconSpinner : public QObject {
 public:
  // `resting` is the button's icon when nothing runs; `spinner` names the icon that turns, drawn
  // in `colour` at `size` pixels.
  IconSpinner(QAbstractButton& button, QIcon resting, QString spinner, QColor colour, int size);

  // Starts or stops the turning; the same state again changes nothing.
  void setRunning(bool running);
  bool running() const;

 private:
  void _showFrame(int frame);

  QPointer<QAbstractButton> _button;
  QIcon _resting;
  QString _spinner;
  QColor _colour;
  int _size;
  int _frame = -1;
  QVariantAnimation _turn;
};

}  // namespace vantle
