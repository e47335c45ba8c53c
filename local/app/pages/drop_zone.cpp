/*
 * Takes in clips, either dropped on the frame or picked with its button, and hands both to the
 * controller, which runs the import. The drag handlers decide whether a drag is welcome and switch
 * the highlight, whose easing rewrites the style sheet from _share. Texts, icon and enabled state
 * are set in _refresh, which runs through _view and reads the controller afresh. While an import
 * runs, the button is disabled and drops are refused.
 */
#include "local/app/pages/drop_zone.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <utility>

#include "local/app/pages/icons.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/app/state/copy.h"
#include "local/process/entry_guard.h"

namespace vantle {
namespace {

// Whether a drag offers at least one file of this computer.
bool offersLocalFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls()) {
    // isFile() is false for a folder or a path that no longer exists, so a drag of folders alone
    // is turned away.
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) return true;
  }
  return false;
}

// The zone at rest and under a drag; the highlight eases between them.
constexpr QRgb kRestBorder = themeColour::kLine;
constexpr QRgb kRestFill = 0xFFF7FAF8;
constexpr QRgb kDragBorder = themeColour::kPrimary;
constexpr QRgb kDragFill = 0xFFE5F2E9;

QColor mixed(QRgb from, QRgb to, double share) {
  const auto channel = [share](int a, int b) {
    return static_cast<int>(std::lround(a + (b - a) * share));
  };
  return QColor(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)),
                channel(qBlue(from), qBlue(to)));
}

// `share` runs from 0 (at rest) to 1 (a drag over the zone). The border is 2 wide as soon as the
// highlight shows at all: a width cannot be eased in whole pixels without a jump of its own.
QString zoneStyle(double share) {
  return QString(
             "QFrame#media-drop-target { border: %1px solid %2; background-color: %3;"
             " border-radius: 14px; }")
      .arg(share > 0 ? 2 : 1)
      .arg(mixed(kRestBorder, kDragBorder, share).name(),
           mixed(kRestFill, kDragFill, share).name());
}

}  // namespace

// Applies the same test as offersLocalFile to each entry and skips what fails, keeping the order
// of the rest. A web link, a folder and one clip dropped together give one source.
std::vector<MediaSource> droppedSources(const QMimeData& data) {
  std::vector<MediaSource> sources;
  if (!data.hasUrls()) return sources;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    const QFileInfo file(url.toLocalFile());
    if (!file.isFile()) continue;
    sources.push_back(
        fileMediaSource(file.fileName().toStdString(), file.absoluteFilePath().toStdString()));
  }
  return sources;
}

DropZone::DropZone(EntitlementController& controller, const Copy& copy, QWidget* parent)
    : QFrame(parent), _controller(controller), _language(copy.languageCode) {
  setObjectName("media-drop-target");
  setAcceptDrops(true);
  setStyleSheet(zoneStyle(0));
  _easing = new QVariantAnimation(this);
  _easing->setDuration(kHighlightMilliseconds);
  _easing->setEasingCurve(QEasingCurve::InOutQuad);
  connect(_easing, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _share = value.toDouble();
    setStyleSheet(zoneStyle(_share));
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 18, 18, 18);
  layout->setSpacing(6);
  _icon = new QLabel(this);
  _icon->setObjectName("drop-icon");
  _headline = plainLabel(QString(), this, "drop-headline");
  _formats = plainLabel(QString(), this, "drop-formats");
  _addFiles = new QPushButton(this);
  _addFiles->setObjectName("add-files");
  _addFiles->setProperty("variant", "outlined");
  _importingName = plainLabel(QString(), this, "drop-importing-name");
  for (QWidget* widget : {static_cast<QWidget*>(_icon), static_cast<QWidget*>(_headline),
                          static_cast<QWidget*>(_formats), static_cast<QWidget*>(_addFiles),
                          static_cast<QWidget*>(_importingName)}) {
    layout->addWidget(widget, 0, Qt::AlignHCenter);
  }
  connect(_addFiles, &QPushButton::clicked, this,
          guardedSlot("add files", [this]() -> QCoro::Task<> { return _controller.addVideo(); }));
  // Made last, because _refresh writes to the labels and the button created above.
  _view = new ViewRefresh(controller, *this, [this] { _refresh(); });
}

// Only the language code is kept; _refresh looks the texts up again with it.
void DropZone::setCopy(const Copy& copy) {
  _language = copy.languageCode;
  _view->now();
}

void DropZone::_refresh() {
  const bool importing = _controller.importing();
  const QColor primary = QColor::fromRgba(themeColour::kPrimary);
  _icon->setPixmap(icon(_highlighted ? "download" : "upload_file", primary, 32).pixmap(32, 32));
  const DropZoneTexts& texts = copyFor(_language).dropZone();
  setTextKept(*_headline, qs(importing ? texts.importing : texts.dropHere));
  setTextKept(*_formats, qs(texts.formats));
  _addFiles->setText(qs(texts.addFiles));
  setButtonIcon(*_addFiles, "add", primary);
  _addFiles->setEnabled(!importing);
  setAcceptDrops(!importing);
  const auto& name = _controller.importingName();
  _importingName->setVisible(name.has_value());
  if (name) {
    // The label shows at most 320 pixels of the name, so the tooltip carries the whole of it.
    const QString full = qs(*name);
    _importingName->setToolTip(full);
    setTextKept(*_importingName,
                _importingName->fontMetrics().elidedText(full, Qt::ElideRight, 320));
  }
}

// Eases from the current _share, not from an end. A drag that leaves at 0.4 runs from 0.4 back to
// 0. The animation has to be stopped first, since start() does nothing on one that is still
// running. The last call swaps the icon, which depends on _highlighted.
void DropZone::_setHighlighted(bool on) {
  if (_highlighted == on) return;
  _highlighted = on;
  // A drag that leaves halfway through the easing turns back from where the colours are.
  _easing->stop();
  _easing->setStartValue(_share);
  _easing->setEndValue(on ? 1.0 : 0.0);
  _easing->start();
  _view->now();
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  // The importing state is checked here as well, so the answer does not depend on _refresh having
  // already turned drops off.
  if (_controller.importing() || !offersLocalFile(event->mimeData())) {
    event->ignore();
    return;
  }
  // Answering with a copy, whatever the drag proposed, tells the source that its files stay where
  // they are.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  _setHighlighted(true);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event) {
  _setHighlighted(false);
  QFrame::dragLeaveEvent(event);
}

void DropZone::dropEvent(QDropEvent* event) {
  // No leave event follows a drop.
  _setHighlighted(false);
  if (_controller.importing() || event->mimeData() == nullptr) {
    event->ignore();
    return;
  }
  // The mime data belongs to the drag and is valid only during this event, so the paths are copied
  // out before the import starts.
  std::vector<MediaSource> sources = droppedSources(*event->mimeData());
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // The drop may hold no usable file even though the drag was accepted, for instance when the file
  // has gone since.
  if (sources.empty()) return;
  auto import = guardedSlot("drop files", [this, &sources]() -> QCoro::Task<> {
    return _controller.importVideos(std::move(sources));
  });
  import();
}

}  // namespace vantle
