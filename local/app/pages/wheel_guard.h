#pragma once

// A mouse wheel turned over a page scrolls the page. Menus, sliders and number fields under the
// pointer change their value by the wheel only while they have the keyboard focus; otherwise the
// wheel goes to the scroll area that holds them, so scrolling down the studio panel never changes
// the quality or the blur on the way.

#include <QObject>

class QApplication;

namespace vantle {

class WheelGuard : public QObject {
  Q_OBJECT

 public:
  explicit WheelGuard(QObject* parent = nullptr) : QObject(parent) {}
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs one guard on the application for the life of the application.
void installWheelGuard(QApplication& application);

}  // namespace vantle
