#pragma once

// How a view follows the controller: it updates the widgets it already has, at most once per turn
// of the event loop however often the controller notified, so a burst of notifications costs one
// update and text, focus and cursor stay where the user left them.

#include <QAbstractButton>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "local/app/state/entitlement_controller.h"
#include "local/channel/host_channel.h"
#include "local/process/entry_guard.h"

namespace vantle {

class ViewRefresh : public QObject {
 public:
  // `refresh` runs once now and then after each turn in which the controller notified; it is
  // owned by (and dies with) `view`.
  ViewRefresh(EntitlementController& controller, QWidget& view, std::function<void()> refresh)
      : QObject(&view), _refresh(std::move(refresh)) {
    _pending.setSingleShot(true);
    _pending.setInterval(0);
    connect(&_pending, &QTimer::timeout, this, guardedSlot("view update", [this] { _refresh(); }));
    connect(&controller, &EntitlementController::changed, this, [this] { _pending.start(); });
    _refresh();
  }

  // Runs the update at once (a test, or a view that must read its state right away).
  void now() {
    _pending.stop();
    _refresh();
  }
  bool pending() const { return _pending.isActive(); }

 private:
  std::function<void()> _refresh;
  QTimer _pending;
};

// A text of the catalogue or the store as the widgets take it (both are UTF-8).
inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// What the user is told of a refusal of the host: its message, else its code.
inline QString hostErrorText(const HostError& error) {
  return qs(error.message().value_or(error.code()));
}

// A label that shows its text as plain text whatever it looks like (names from link titles,
// descriptions and errors come from outside).
inline QLabel* plainLabel(const QString& text, QWidget* parent, const char* objectName = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  if (objectName != nullptr) label->setObjectName(objectName);
  return label;
}

// A text as a button, tab or group title must be given it: Qt takes a single "&" there as the
// mark of a keyboard shortcut (hidden, the next letter underlined), so each "&" is doubled.
inline QString literalOnButton(QString text) {
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Sets a text only when it changed, so a refresh does not move the cursor or reset a selection.
// A button shows the text as it stands, "&" included.
template <typename Widget>
void setTextKept(Widget& widget, const QString& text) {
  if constexpr (std::is_base_of_v<QAbstractButton, Widget>) {
    const QString shown = literalOnButton(text);
    if (widget.text() != shown) widget.setText(shown);
  } else {
    if (widget.text() != text) widget.setText(text);
  }
}

}  // namespace vantle
