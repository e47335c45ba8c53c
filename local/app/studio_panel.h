#pragma once

// The studio panel: the design of the open batch. It holds every design value itself, rebuilds
// the whole studio document from them after each edit and saves it through the controller at most
// once per turn of the event loop. It never reads the stored document back: a new panel starts
// from the defaults, the stored output quality and the default logo, and its first save
// overwrites what the batch held.

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "local/app/copy.h"
#include "local/app/entitlement_controller.h"
#include "local/channel/json.h"

namespace vantle {

class StudioControls;
class ViewRefresh;

// Where a layer sits, as fractions of the output canvas from its top-left corner.
struct LayerPlacement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  Json toJson() const;
  bool operator==(const LayerPlacement&) const = default;
};

// One caption of the panel: its text as typed and its vertical offset.
struct StudioCaption {
  std::string text;
  double y = 0.82;
};

// One caption as the document carries it: its trimmed text, its offset and the box it sits in.
struct CaptionEntry {
  std::string text;
  double y = 0.82;
  LayerPlacement placement;

  bool operator==(const CaptionEntry&) const = default;
};

// Every design value of the panel, with the values a new panel starts from. Texts are the
// document's own codes.
struct StudioPanelState {
  std::string aspect = "r9x16";
  std::string quality = "medium";
  std::string captionStyle = "classic";
  LayerPlacement logoPlacement{0.7, 0.06, 0.22, 0.1};
  LayerPlacement captionPlacement{0.08, 0.82, 0.84, 0.14};
  double logoOpacity = 1;
  double captionOpacity = 1;
  double logoBackdropOpacity = 0.65;
  double captionBackdropOpacity = 0.72;
  double blur = 20;
  double borderWidth = 0.012;  // a fraction of the canvas's shorter side
  std::string logoBackdrop = "none";
  std::string captionBackdrop = "soft";
  std::string background = "none";
  std::string border = "none";
  QColor logoBackdropColor = QColor(0x11, 0x18, 0x27);
  QColor captionBackdropColor = QColor(0x11, 0x18, 0x27);
  QColor borderColor = Qt::white;
  std::string logoKind = "none";
  std::optional<std::string> markId;
  // The kind ("png", "jpeg", "video") of the mark markId names, as its reference gave it.
  std::optional<std::string> markKind;
  std::string buttonPreset = "pill";
  std::string buttonLabel = "Vantle";
  bool removeBackground = false;
  bool mergeEnabled = false;
  std::string transition = "fade";
  std::string trimStart = "0";
  std::string trimEnd = "0";
  std::string transitionLength = "0.5";
  std::vector<StudioCaption> captions{StudioCaption{"Vantle", 0.82}};
  std::optional<std::string> openBatchId;
};

// A number typed by the user: trimmed, read with "." or "," as the decimal separator whatever the
// language, then held to [minimum, maximum]. Text that is no finite number gives `fallback`, so
// the document always carries a number.
double boundedNumber(const std::string& text, double minimum, double maximum, double fallback);

// The logo kind of the document that shows a mark of `markKind`, and whether a mark of that kind
// can be shown as `logoKind`.
std::string logoKindOfMark(const std::string& markKind);
bool markFitsLogoKind(const std::string& markKind, const std::string& logoKind);

// The captions the document shows, in list order: each caption with text, its box the caption
// layout moved by its offset from the first caption's place and held inside the canvas.
// `individual` (captions per clip) keeps one stand-in caption when the panel has none.
std::vector<CaptionEntry> captionEntries(const StudioPanelState& state, bool individual);

// The studio document of a state, as canonical JSON text. `language` gives the locale, and
// `individual` (captions per clip) keeps one stand-in caption when the panel has none.
std::string studioDocumentText(const StudioPanelState& state, const std::string& language,
                               bool individual);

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
  void _saveNow();
  bool _individualCaptions() const;
  std::optional<std::string> _openBatchId();

  EntitlementController& _controller;
  Copy _copy;
  bool _embedded;
  StudioPanelState _state;
  QTimer _save;
  StudioControls* _controls = nullptr;
  ViewRefresh* _refresh = nullptr;
};

}  // namespace vantle
