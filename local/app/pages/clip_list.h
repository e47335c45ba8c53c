#pragma once

// The clips of the open batch that are not dropped, reorderable by drag. Rows are keyed by clip
// id (Qt::UserRole of each item), and a drop works on ids: the dragged clip and the row it lands
// before become positions among the clips the controller lists at drop time, so a refresh during
// the drag (a link check dropping a clip) cannot make another clip move. The list handles its own
// drop; Qt's internal move would work on stale rows.

#include <QListWidget>
#include <QMimeData>
#include <string>
#include <vector>

#include "local/app/state/entitlement_controller.h"

namespace vantle {

class ClipList : public QListWidget {
  Q_OBJECT

 public:
  // The drag payload's format: the dragged clip's id.
  static constexpr const char* kClipFormat = "application/x-vantle-clip-id";

  explicit ClipList(EntitlementController& controller, QWidget* parent = nullptr);

  // Shows these clips (the live ones, in order), keeping rows whose clip stays.
  void setClips(const std::vector<StoredAsset>& clips);
  // The clip ids of the rows, top to bottom.
  std::vector<std::string> clipIds() const;
  // The row of a clip, or null.
  QListWidgetItem* rowOf(const std::string& clipId) const;
  // What a drag of this clip carries.
  static QMimeData* dragPayload(const std::string& clipId);

 protected:
  QSize viewportSizeHint() const override;
  QStringList mimeTypes() const override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The row a drop at this point lands before (the row count below the last row).
  int _dropRow(const QPoint& point) const;
  // The clip that row `row` of the view shows, or the first live one below it; empty for the end.
  std::string _landingBefore(int row, const std::vector<std::string>& live) const;

  EntitlementController& _controller;
};

// The positions of a drop among the live clips: the dragged clip's and its final one. Qt's drop
// row is insert-before, so landing before the clip at `before` (the end when empty) moves a clip
// from f to d - 1 when d > f, else to d. Nothing when the dragged clip is no longer listed.
std::optional<std::pair<int, int>> dropMove(const std::vector<std::string>& live,
                                            const std::string& dragged, const std::string& before);

}  // namespace vantle
