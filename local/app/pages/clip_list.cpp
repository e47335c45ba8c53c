/*
 * Turns a drag in the clip list into a single move on the controller, and rebuilds the rows from
 * the clips it is given. A drag carries just a clip id. On drop, the pointer's height gives a row,
 * the row gives the id of the clip to land before, and both ids are looked up in a freshly read
 * list of live clips. The drop itself leaves the rows alone; a new order shows once setClips is
 * called with it.
 */
#include "local/app/pages/clip_list.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "local/app/pages/theme.h"
#include "local/process/entry_guard.h"

namespace vantle {
namespace {

// Keeps the controller's order but leaves out dropped clips, so an index here can be smaller than
// the clip's index in items(). These are the positions that dropEvent passes to move.
std::vector<std::string> liveClipIds(const EntitlementController& controller) {
  std::vector<std::string> ids;
  for (const auto& clip : controller.items()) {
    if (clip.status != "dropped") ids.push_back(clip.id);
  }
  return ids;
}

int positionOf(const std::vector<std::string>& ids, const std::string& id) {
  const auto found = std::find(ids.begin(), ids.end(), id);
  return found == ids.end() ? -1 : static_cast<int>(found - ids.begin());
}

std::string idOf(const QListWidgetItem* item) {
  return item == nullptr ? std::string() : item->data(Qt::UserRole).toString().toStdString();
}

}  // namespace

// With live clips a, b, c, d, dragging a before c gives from 0 and row 2, so to is 1: b, a, c, d.
// Dragging d before b gives (3, 1). An unknown id on either side yields nothing.
std::optional<std::pair<int, int>> dropMove(const std::vector<std::string>& live,
                                            const std::string& dragged, const std::string& before) {
  const int from = positionOf(live, dragged);
  if (from < 0) return std::nullopt;
  const int row = before.empty() ? static_cast<int>(live.size()) : positionOf(live, before);
  if (row < 0) return std::nullopt;
  // Taking the clip out shifts those after it up by one. Dropping a clip before itself or before
  // its next neighbour therefore ends at from, and counts as no move.
  const int to = row > from ? row - 1 : row;
  if (to == from) return std::nullopt;
  return std::make_pair(from, to);
}

ClipList::ClipList(EntitlementController& controller, QWidget* parent)
    : QListWidget(parent), _controller(controller) {
  setObjectName("clip-list");
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A long name is cut in the middle, where the file's end stays readable, never scrolled to.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideMiddle);
  setWordWrap(false);
}

QSize ClipList::viewportSizeHint() const {
  // As tall as its rows, as wide as the room it is given: the rows elide rather than widen it.
  return QSize(0, QListWidget::viewportSizeHint().height());
}

void ClipList::setClips(const std::vector<StoredAsset>& clips) {
  // Rows whose clip left go; the rest are put in the given order, created where missing.
  for (int row = count() - 1; row >= 0; --row) {
    const std::string id = idOf(item(row));
    const bool stays = std::any_of(clips.begin(), clips.end(),
                                   [&id](const StoredAsset& clip) { return clip.id == id; });
    if (!stays) delete takeItem(row);
  }
  // Rows above position are already final, so a misplaced row is found further down and moving it
  // up disturbs none of them. For rows a, b, c and clips c, a, b, only c moves.
  for (int position = 0; position < static_cast<int>(clips.size()); ++position) {
    const StoredAsset& clip = clips[static_cast<std::size_t>(position)];
    QListWidgetItem* row = rowOf(clip.id);
    if (row == nullptr) {
      row = new QListWidgetItem();
      row->setData(Qt::UserRole, QString::fromStdString(clip.id));
      // Without the drop-enabled flag a row is no drop target itself; clips land between rows.
      row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
      insertItem(position, row);
    } else if (this->row(row) != position) {
      // Taking out the current row makes the view choose another, so the selection is restored
      // after the move.
      const bool current = currentItem() == row;
      takeItem(this->row(row));
      insertItem(position, row);
      if (current) setCurrentItem(row);
    }
    const QString label = QString::fromStdString(clip.label());
    if (row->text() != label) {
      row->setText(label);
      row->setToolTip(label);
    }
  }
  // One clip has nowhere to move.
  setDragEnabled(clips.size() > 1);
}

std::vector<std::string> ClipList::clipIds() const {
  std::vector<std::string> ids;
  for (int row = 0; row < count(); ++row) ids.push_back(idOf(item(row)));
  return ids;
}

QListWidgetItem* ClipList::rowOf(const std::string& clipId) const {
  for (int row = 0; row < count(); ++row) {
    if (idOf(item(row)) == clipId) return item(row);
  }
  return nullptr;
}

QMimeData* ClipList::dragPayload(const std::string& clipId) {
  auto* data = new QMimeData();
  data->setData(kClipFormat, QByteArray::fromStdString(clipId));
  return data;
}

QStringList ClipList::mimeTypes() const { return {QString(kClipFormat)}; }

void ClipList::startDrag(Qt::DropActions) {
  QListWidgetItem* dragged = currentItem();
  if (dragged == nullptr || count() < 2) return;
  // The dragged row on plain white, without a shadow.
  const QRect rect = visualItemRect(dragged);
  QPixmap picture(rect.size());
  picture.fill(Qt::white);
  {
    // The block ends the painter before the pixmap is handed to the drag.
    QPainter painter(&picture);
    painter.setPen(QColor::fromRgba(themeColour::kOnSurface));
    painter.drawText(picture.rect().adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     dragged->text());
  }
  auto* drag = new QDrag(this);
  drag->setMimeData(dragPayload(idOf(dragged)));
  drag->setPixmap(picture);
  drag->setHotSpot(QPoint(8, rect.height() / 2));
  // exec runs an event loop in which setClips may delete the dragged row, so its id and text are
  // read beforehand and the item is not used afterwards.
  drag->exec(Qt::MoveAction);
}

void ClipList::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasFormat(kClipFormat)) {
    QListWidget::dragEnterEvent(event);
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void ClipList::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasFormat(kClipFormat)) {
    QListWidget::dragMoveEvent(event);
    // Comes after the base call, which handles the indicator and auto-scroll but may ignore the
    // event over a row that takes no drops.
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// A row's middle decides: with rows 20 pixels high, y = 25 lands before row 1 and y = 35 after it.
int ClipList::_dropRow(const QPoint& point) const {
  for (int row = 0; row < count(); ++row) {
    const QRect rect = visualItemRect(item(row));
    if (point.y() < rect.center().y()) return row;
  }
  return count();
}

// Rows whose clip is no longer live are skipped: with rows a, b, c and b gone, a drop at row 1
// lands before c.
std::string ClipList::_landingBefore(int row, const std::vector<std::string>& live) const {
  for (int below = row; below < count(); ++below) {
    const std::string id = idOf(item(below));
    if (positionOf(live, id) >= 0) return id;
  }
  return {};
}

void ClipList::dropEvent(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  if (data == nullptr || !data->hasFormat(kClipFormat)) {
    event->ignore();
    return;
  }
  // Taken as a copy so the drag's source never removes rows of its own.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // The base dropEvent is not called, so the drag state and the drawn indicator are cleared here.
  stopAutoScroll();
  setState(QAbstractItemView::NoState);
  viewport()->update();
  const std::string dragged = data->data(kClipFormat).toStdString();
  const auto live = liveClipIds(_controller);
  const auto move =
      dropMove(live, dragged, _landingBefore(_dropRow(event->position().toPoint()), live));
  if (!move) return;
  auto reorder =
      guardedSlot("reorder clips", [this, &move] { _controller.move(move->first, move->second); });
  reorder();
}

}  // namespace vantle
