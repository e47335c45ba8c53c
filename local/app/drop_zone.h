#pragma once

// The workspace's area for adding video files: files dropped from the desktop, or picked with its
// "Add files" button, go to the controller's import, all of one drop together. Only local files
// are taken; folders and remote addresses in a drop are skipped.

#include <QFrame>
#include <QMimeData>
#include <vector>

#include "local/app/copy.h"
#include "local/app/entitlement_controller.h"
#include "local/store/media_source.h"

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace vantle {

class ViewRefresh;

// The sources of a drop: one per local file, in the order given.
std::vector<MediaSource> droppedSources(const QMimeData& data);

class DropZone : public QFrame {
  Q_OBJECT

 public:
  DropZone(EntitlementController& controller, const Copy& copy, QWidget* parent = nullptr);

  void setCopy(const Copy& copy);
  // How long the highlight takes to ease in or out.
  static constexpr int kHighlightMilliseconds = 130;

  // Whether a drag is over the zone.
  bool highlighted() const { return _highlighted; }
  // How far the highlight has eased in: 0 at rest, 1 under a drag.
  double highlightShare() const { return _share; }
  QVariantAnimation& highlightEasing() { return *_easing; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void _refresh();
  void _setHighlighted(bool on);

  EntitlementController& _controller;
  std::string _language;
  bool _highlighted = false;
  double _share = 0;
  QVariantAnimation* _easing;
  QLabel* _icon;
  QLabel* _headline;
  QLabel* _formats;
  QPushButton* _addFiles;
  QLabel* _importingName;
  ViewRefresh* _view;
};

}  // namespace vantle
