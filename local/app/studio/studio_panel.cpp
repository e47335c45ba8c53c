/*
 * Holds the open batch's design in one state object and turns changes to it into a control refresh
 * and a delayed save. Edits enter through edit(), which settles typed numbers and caption ids
 * before anything reads the state. Changes from the controller enter through _followController(),
 * which compares the quality and batch id with those last seen. Both paths lead to scheduleSave(),
 * whose timer calls _saveNow() to write the document.
 */
#include "local/app/studio/studio_panel.h"

#include <QVBoxLayout>

#include "local/app/pages/view_refresh.h"
#include "local/app/studio/studio_controls.h"
#include "local/process/entry_guard.h"

namespace vantle {

void StudioPanelState::take(const StudioDesign& design) {
  // The assignment replaces just the design part, so the batch id, the quality last seen and the
  // id counter survive.
  static_cast<StudioDesign&>(*this) = design;
  trimStart = numberText(design.trimStartSec);
  trimEnd = numberText(design.trimEndSec);
  transitionLength = numberText(design.transitionDurationSec);
  numberCaptions();
}

void StudioPanelState::numberCaptions() {
  for (auto& caption : captions) {
    // Zero means no id yet. The counter only rises, so a removed caption's number is not handed
    // out again.
    if (caption.id == 0) caption.id = ++lastCaptionId;
  }
}

void StudioPanelState::readTypedNumbers() {
  const StudioDesign defaults;
  trimStartSec = boundedNumber(trimStart, 0, kMaxTrimSeconds, defaults.trimStartSec);
  trimEndSec = boundedNumber(trimEnd, 0, kMaxTrimSeconds, defaults.trimEndSec);
  transitionDurationSec = boundedNumber(transitionLength, kMinTransitionSeconds,
                                        kMaxTransitionSeconds, defaults.transitionDurationSec);
}

StudioPanel::StudioPanel(EntitlementController& controller, const Copy& copy, bool embedded,
                         QWidget* parent)
    : QWidget(parent), _controller(controller), _copy(copy), _embedded(embedded) {
  if (embedded) setObjectName("studio-panel");
  _save.setSingleShot(true);
  // A zero interval fires when control is back in the event loop, so edits made in one turn share
  // a save.
  _save.setInterval(0);
  connect(&_save, &QTimer::timeout, this, guardedSlot("studio save", [this] { _saveNow(); }));

  // Recorded before the first _followController(), which would otherwise take the default for a
  // changed one and overwrite a stored design's quality.
  _state.seenDefaultQuality = _controller.outputQuality();
  _state.openBatchId = _controller.openBatchId();
  if (!_takeStoredDesign()) {
    // A batch without a design of its own starts from the defaults.
    _state.take(StudioDesign{});
    // Set after take(), which overwrites the quality along with the rest of the design.
    _state.quality = _state.seenDefaultQuality;
    useDefaultLogo();
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _controls = new StudioControls(*this, this);
  layout->addWidget(_controls);
  scheduleSave();
  _refresh = new ViewRefresh(_controller, *this, [this] { _followController(); });
}

StudioPanel::~StudioPanel() = default;

void StudioPanel::setCopy(const Copy& copy) {
  // Compared before the assignment below makes both codes equal.
  const bool newLanguage = copy.languageCode != _copy.languageCode;
  _copy = copy;
  _controls->setCopy(_copy);
  if (newLanguage) scheduleSave();
}

void StudioPanel::edit(const std::function<void(StudioPanelState&)>& change) {
  change(_state);
  // The refresh and the document read the numbers and ids, so both are settled first.
  _state.readTypedNumbers();
  _state.numberCaptions();
  _controls->refresh();
  scheduleSave();
}

void StudioPanel::scheduleSave() {
  if (!_save.isActive()) _save.start();
}

void StudioPanel::flushPendingSave() {
  if (!_save.isActive()) return;
  // Stopped first so the timer does not save the same state again.
  _save.stop();
  _saveNow();
}

std::string StudioPanel::document() const {
  return studioDocumentText(_state, _copy.languageCode, _individualCaptions());
}

std::vector<CaptionEntry> StudioPanel::captionEntries() const {
  return vantle::captionEntries(_state, _individualCaptions());
}

bool StudioPanel::_individualCaptions() const { return _controller.captionMode() == "individual"; }

// Changes the state without a refresh or a save; its callers in this file schedule the save
// themselves.
void StudioPanel::useDefaultLogo() {
  const auto mark = _controller.defaultLogoMark();
  if (!mark) {
    _state.markId.reset();
    _state.markKind.reset();
    _state.logoKind = "none";
    return;
  }
  _state.markId = mark->id;
  _state.markKind = mark->kind;
  _state.logoKind = logoKindOfMark(mark->kind);
}

void StudioPanel::useMark(const MarkReference& mark) {
  edit([&](StudioPanelState& state) {
    state.markId = mark.id;
    state.markKind = mark.kind;
    state.logoKind = logoKindOfMark(mark.kind);
  });
}

std::optional<std::string> StudioPanel::markPath() {
  if (!_state.markId) return std::nullopt;
  return _controller.markFile(*_state.markId);
}

void StudioPanel::useSharedCaption(const std::string& text) {
  edit([&](StudioPanelState& state) {
    if (state.captions.empty()) {
      state.captions.push_back({text, kFirstCaptionY});
    } else {
      // Just the text changes, so the caption keeps its id and position.
      state.captions.front().text = text;
    }
  });
}

void StudioPanel::_followController() {
  // The stored default is followed when it changes, not merely when it differs: a batch whose
  // own design chose another quality keeps it.
  const std::string stored = _controller.outputQuality();
  // Checked before the batch, so a stored design taken below has the last word on quality.
  if (stored != _state.seenDefaultQuality) {
    _state.seenDefaultQuality = stored;
    if (stored != _state.quality) {
      _state.quality = stored;
      scheduleSave();
    }
  }
  const auto open = _controller.openBatchId();
  if (open != _state.openBatchId) {
    _state.openBatchId = open;
    if (!_takeStoredDesign()) useDefaultLogo();
    scheduleSave();
  }
  _controls->refresh();
}

void StudioPanel::_saveNow() {
  // Without an open batch there is no design to keep; a save would only report the closed batch
  // after an export or a language switch that tried nothing.
  if (_controller.openBatchId()) _controller.saveStudio(document());
}

bool StudioPanel::_takeStoredDesign() {
  auto stored = _controller.openBatchDesign();
  if (!stored) return false;
  _state.take(*stored);
  return true;
}

}  // namespace vantle
