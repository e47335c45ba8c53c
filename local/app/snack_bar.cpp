/*
 * Shows one message at a time in a frame laid over the bottom of its host widget. Both kinds of
 * message go through the same steps of setting the text, placing and raising; they differ in
 * whether the single-shot timer runs and whether an action is kept. The timer and the cross both
 * end in dismiss(), which resets that state. An event filter on the host keeps the bar in position
 * when the host is resized.
 */
#include "local/app/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <utility>

#include "local/app/theme.h"
#include "local/process/entry_guard.h"

namespace vantle {
namespace {

constexpr int kMargin = 16;
constexpr int kMaxWidth = 640;

}  // namespace

SnackBar::SnackBar(QWidget* host) : QFrame(host) {
  setObjectName("snack-bar");
  // Light text on the dark bar: the action in the light green of the selected navigation (the
  // primary green itself would be dark on dark), the dismiss cross in the bar's text colour.
  setStyleSheet(
      QString("QFrame#snack-bar { background-color: %1; border-radius: 8px; }"
              "QFrame#snack-bar QLabel { color: %2; }"
              "QPushButton#snack-bar-action { color: %3; background-color: transparent;"
              " border: 1px solid %3; border-radius: 6px; padding: 6px 12px; font-weight: 600; }"
              "QPushButton#snack-bar-action:hover { background-color: rgba(255, 255, 255, 30); }"
              "QPushButton#snack-bar-dismiss { color: %2; background-color: transparent;"
              " border: none; padding: 6px; }")
          .arg(QColor::fromRgba(themeColour::kOnSurface).name(),
               QColor::fromRgba(themeColour::kOnPrimary).name(),
               QColor::fromRgba(themeColour::kSelectedNavigation).name()));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 10, 10, 10);
  _text = new QLabel(this);
  _text->setObjectName("snack-bar-text");
  _text->setTextFormat(Qt::PlainText);
  _text->setWordWrap(true);
  layout->addWidget(_text, 1);
  _action = new QPushButton(this);
  _action->setObjectName("snack-bar-action");
  layout->addWidget(_action);
  _dismiss = new QPushButton(QString::fromUtf8("\u2715"), this);
  _dismiss->setObjectName("snack-bar-dismiss");
  _dismiss->setFlat(true);
  layout->addWidget(_dismiss);

  _timer.setSingleShot(true);
  _timer.setInterval(kShortMilliseconds);
  connect(&_timer, &QTimer::timeout, this, [this] { dismiss(); });
  connect(_dismiss, &QPushButton::clicked, this, [this] { dismiss(); });
  connect(_action, &QPushButton::clicked, this, guardedSlot("snack bar action", [this] {
            if (_onAction) _onAction();
          }));
  // An explicit hide keeps the bar out of sight when the host is shown; otherwise Qt would show it
  // along with its parent.
  hide();
  if (host != nullptr) host->installEventFilter(this);
}

SnackBar& SnackBar::of(QWidget& inside) {
  QWidget* window = inside.window();
  // Only direct children count, so a bar still living in a page inside the window is not taken for
  // the window's own.
  if (auto* bar = window->findChild<SnackBar*>(QString(), Qt::FindDirectChildrenOnly)) return *bar;
  return *new SnackBar(window);
}

void SnackBar::attach(QWidget* host) {
  if (host == nullptr || host == parentWidget()) return;
  // The check above has ruled out the current parent, so this bar cannot be in the list and delete
  // itself.
  for (SnackBar* other : host->findChildren<SnackBar*>(QString(), Qt::FindDirectChildrenOnly)) {
    delete other;
  }
  if (parentWidget() != nullptr) parentWidget()->removeEventFilter(this);
  // Read before setParent, which hides the widget even if it was showing.
  const bool shown = isVisible();
  setParent(host);
  host->installEventFilter(this);
  if (shown) {
    _place();
    show();
  }
}

void SnackBar::showShort(const QString& text) {
  _lasting = false;
  _onAction = nullptr;
  _action->hide();
  _show(text);
  // Starting a running timer restarts it, so a second short message gets its full time.
  _timer.start();
}

void SnackBar::setActionLabel(const QString& label) {
  if (_action->text() != label) _action->setText(label);
}

void SnackBar::showLasting(const QString& text, const QString& actionLabel,
                           std::function<void()> action) {
  // The countdown of an earlier short message would otherwise close this one.
  _timer.stop();
  _lasting = true;
  _onAction = std::move(action);
  _action->setText(actionLabel);
  // An empty function converts to false, so a message without an action shows no button.
  _action->setVisible(static_cast<bool>(_onAction));
  _show(text);
}

void SnackBar::dismiss() {
  _timer.stop();
  _lasting = false;
  _onAction = nullptr;
  hide();
}

// The label keeps its last text after a dismissal, hence the check for visibility.
QString SnackBar::text() const { return isVisible() ? _text->text() : QString(); }

void SnackBar::_show(const QString& text) {
  // Set before placing, because the height is measured from the wrapped text.
  _text->setText(text);
  _place();
  show();
  raise();
}

void SnackBar::_place() {
  QWidget* host = parentWidget();
  if (host == nullptr) return;
  // A host 800 wide gives min(640, 768) = 640 and a left edge at 80; one 400 wide gives 368 and a
  // left edge at 16. Below 32 the width stops at zero instead of going negative.
  const int width = std::min(kMaxWidth, std::max(0, host->width() - 2 * kMargin));
  // Wrapped text makes the height depend on the width; the size hint serves when the layout
  // reports no such height.
  const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
  setGeometry((host->width() - width) / 2, host->height() - height - kMargin, width, height);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
  // A hidden bar is skipped, as the next message places it anew. The event is still passed on, so
  // the host handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) _place();
  return QFrame::eventFilter(watched, event);
}

}  // namespace vantle
