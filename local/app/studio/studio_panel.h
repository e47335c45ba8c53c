#pragma once

// The studio panel: the design of the open batch. It holds every design value itself, rebuilds
// the whole studio document from them after each edit and saves it through the controller at most
// once per turn of the event loop. A panel starts from the open batch's stored document when that
// still validates, so a design outlives a restart; a batch without one starts from the defaults,
// the stored output quality and the default logo.

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"
#include "local/channel/json.h"
#include "local/render/studio_design.h"

namespace vantle {

class StudioControls;
class ViewRefresh;

// The panel's state: the design of the open batch plus what only the panel needs.
struct StudioPanelState : StudioDesign {
  StudioPanelState() { take(StudioDesign{}); }

  // The merge numbers as the user is typing them; every edit reads them into the design's
  // numbers, so the design always holds numbers.
  std::string trimStart;
  std::string trimEnd;
  std::string transitionLength;
  std::optional<std::string> openBatchId;
  // The stored default quality as the panel last saw it: only a change of that default (on the
  // settings page, or the quality menu) replaces the design's quality.
  std::string seenDefaultQuality;

  // Starts over from `design`, its merge numbers shown as texts.
  void take(const StudioDesign& design);
  // The typed merge texts into the design's numbers, bounded as the document wants them.
  void readTypedNumbers();
  // Gives every caption without an id one of its own, so the controls follow a caption, not its
  // place in the list.
  void numberCaptions();

  int lastCaptionId = 0;
};

class StudioPanel : public QWidget {
 public:
  // `embedded` is true where the panel sits in the workspace's design card; elsewhere it shows
  // its own heading. The controller must outlive the panel.
  StudioPanel(EntitlementController& controller, const Copy& copy, bool embedded = true,
              QWidget* parent = nullptr);
  ~StudioPanel() override;

  // Re-labels the panel; a new language changes the document's locale, so it saves once.
  void setCopy(const Copy& copy);

  const StudioPanelState& state() const { return _state; }
  // Applies one edit to the state, updates the controls and schedules the save.
  void edit(const std::function<void(StudioPanelState&)>& change);
  // Schedules one save for the end of this turn of the event loop; more requests within the turn
  // change nothing, so the save carries the state after the last edit.
  void scheduleSave();
  bool savePending() const { return _save.isActive(); }
  // Saves now when a save is pending: Export calls it first so it never renders an older design.
  void flushPendingSave();
  // The studio document of the current state.
  std::string document() const;
  // The caption entries of that document, for the preview to draw where the render draws them.
  std::vector<CaptionEntry> captionEntries() const;

  // The stored default logo of the open batch becomes the panel's logo (none without one).
  void useDefaultLogo();
  // A picked mark becomes the logo, its kind deciding the logo kind.
  void useMark(const MarkReference& mark);
  // The file of the mark the logo names; none without a mark or when the row is gone.
  std::optional<std::string> markPath();
  // The text of the first caption, put there by the caption scope (a first caption is added
  // when there is none).
  void useSharedCaption(const std::string& text);

  EntitlementController& controller() { return _controller; }
  const Copy& copy() const { return _copy; }
  const std::string& language() const { return _copy.languageCode; }
  bool embedded() const { return _embedded; }
  StudioControls& controls() { return *_controls; }

 private:
  // The checks made whenever the controller may have changed what the panel depends on.
  void _followController();
  // The design of a batch that has just become the open one: its stored design, or else the
  // default logo over the design so far. Gives whether a stored design was taken.
  bool _takeStoredDesign();
  void _saveNow();
  bool _individualCaptions() const;

  EntitlementController& _controller;
  Copy _copy;
  bool _embedded;
  StudioPanelState _state;
  QTimer _save;
  StudioControls* _controls = nullptr;
  ViewRefresh* _refresh = nullptr;
};

}  // namespace vantle
