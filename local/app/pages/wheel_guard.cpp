#include "local/app/pages/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

namespace vantle {
namespace {

// The controls whose value a wheel changes; a scroll bar is the page's own and keeps the wheel.
bool takesWheelAsValue(const QWidget& widget) {
  if (qobject_cast<const QScrollBar*>(&widget) != nullptr) return false;
  return qobject_cast<const QComboBox*>(&widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(&widget) != nullptr ||
         qobject_cast<const QAbstractSlider*>(&widget) != nullptr;
}

QAbstractScrollArea* scrollAreaAround(QWidget& widget) {
  for (QWidget* up = widget.parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) return area;
  }
  return nullptr;
}

}  // namespace

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
  auto& widget = static_cast<QWidget&>(*watched);
  if (!takesWheelAsValue(widget) || widget.hasFocus()) return false;
  auto& wheel = static_cast<QWheelEvent&>(*event);
  if (QAbstractScrollArea* area = scrollAreaAround(widget)) {
    QWidget* viewport = area->viewport();
    const QPointF at = viewport->mapFromGlobal(wheel.globalPosition());
    QWheelEvent forwarded(at, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(),
                          wheel.buttons(), wheel.modifiers(), wheel.phase(), wheel.inverted(),
                          Qt::MouseEventSynthesizedByApplication, wheel.pointingDevice());
    QCoreApplication::sendEvent(viewport, &forwarded);
  }
  // Taken here in every case: the control itself never sees a wheel it has no focus for.
  wheel.accept();
  return true;
}

void installWheelGuard(QApplication& application) {
  application.installEventFilter(new WheelGuard(&application));
}

}  // namespace vantle
