/*
 * Animates a button's icon by stepping through turned drawings of one named icon, and puts the
 * resting icon back when stopped. The endless animation _turn supplies the step, and _showFrame
 * touches the button only when that step changes.
 */
#include "local/app/pages/icon_spinner.h"

#include <utility>

#include "local/app/pages/icons.h"

namespace vantle {
namespace {

// Twelve steps a turn: smooth enough at this size, and each step is drawn once.
constexpr int kFrames = 12;
constexpr int kTurnMilliseconds = 900;

}  // namespace

IconSpinner::IconSpinner(QAbstractButton& button, QIcon resting, QString spinner, QColor colour,
                         int size)
    : QObject(&button),
      _button(&button),
      _resting(std::move(resting)),
      _spinner(std::move(spinner)),
      _colour(colour),
      _size(size) {
  _turn.setStartValue(0);
  _turn.setEndValue(kFrames);
  _turn.setDuration(kTurnMilliseconds);
  _turn.setLoopCount(-1);
  // The end value 12 is the same picture as 0, so the remainder folds it back and the loop closes
  // without a jump.
  connect(&_turn, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { _showFrame(value.toInt() % kFrames); });
  _button->setIcon(_resting);
}

void IconSpinner::setRunning(bool running) {
  if (running == this->running()) return;
  if (running) {
    _showFrame(0);
    _turn.start();
    return;
  }
  _turn.stop();
  // No step is 0 or less than 0 but this one, so the next start draws step 0 again instead of
  // taking it as already shown.
  _frame = -1;
  if (_button) _button->setIcon(_resting);
}

bool IconSpinner::running() const { return _turn.state() == QAbstractAnimation::Running; }

void IconSpinner::_showFrame(int frame) {
  if (frame == _frame || !_button) return;
  _frame = frame;
  // Each step turns the icon by 30 degrees: step 3 is drawn at 90.
  _button->setIcon(icon(_spinner, _colour, _size, frame * 360 / kFrames));
}

}  // namespace vantle
