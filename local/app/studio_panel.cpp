/*
 * Builds the studio document from the panel's state and stores it for the open batch. edit()
 * changes the state, refreshes the controls and starts a zero-length single-shot timer; when that
 * fires, _saveNow() composes the whole document afresh and passes it to the controller. The free
 * functions that compose it take the state, language and caption mode as arguments and touch no
 * panel, so the preview and the save share one set of caption rules. Changes from outside come in
 * through _followController(), which adopts the stored quality and reacts when another batch
 * becomes the open one.
 */
#include "local/app/studio_panel.h"

#include <SQLiteCpp/Statement.h>

#include <QLocale>
#include <QString>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "local/app/layer_design_controls.h"
#include "local/app/studio_controls.h"
#include "local/app/view_refresh.h"
#include "local/channel/quota_exception.h"
#include "local/process/entry_guard.h"
#include "local/render/caption_document.h"
#include "local/render/studio_defaults.h"
#include "local/render/studio_document.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

// Caption offsets are measured from this point. It equals the default y of StudioCaption and of
// captionPlacement, so changing one of them alone shifts captions that nobody moved.
constexpr double kFirstCaptionY = 0.82;
constexpr double kMaxTrimSeconds = 86400;
// Counted in code points, not bytes, so a Cyrillic label gets as many letters as a Latin one.
constexpr std::size_t kMaxButtonLabel = 24;

constexpr std::array<std::string_view, 10> kTransitions = {
    "fade",      "wipeleft",   "wiperight",  "wipeup", "wipedown",
    "slideleft", "slideright", "circlecrop", "radial", "smoothleft"};

// The match is exact: a tag such as "es-MX" falls back to "en".
std::string documentLocale(const std::string& language) {
  return language == "es" || language == "ru" ? language : "en";
}

// Typed texts become numbers here, even while merging is switched off. A trim of "-3" or "abc"
// gives 0, a transition length of "5" is held to 2, and an empty one gives 0.5.
Json mergeBlock(const StudioPanelState& state) {
  const bool known =
      std::find(kTransitions.begin(), kTransitions.end(), state.transition) != kTransitions.end();
  Json merge = Json::object();
  merge["enabled"] = state.mergeEnabled;
  merge["trimStartSec"] = boundedNumber(state.trimStart, 0, kMaxTrimSeconds, 0);
  merge["trimEndSec"] = boundedNumber(state.trimEnd, 0, kMaxTrimSeconds, 0);
  merge["transition"] = known ? state.transition : "fade";
  merge["transitionDurationSec"] = boundedNumber(state.transitionLength, 0.2, 2, 0.5);
  return merge;
}

Json designBlock(const StudioPanelState& state) {
  Json design = Json::object();
  design["background"] = state.background;
  design["blur"] = state.blur;
  design["border"] = state.border;
  design["borderWidth"] = state.borderWidth;
  design["borderColor"] = colorDocument(state.borderColor);
  design["logoOpacity"] = state.logoOpacity;
  design["logoBackground"] = state.logoBackdrop;
  design["logoBackgroundOpacity"] = state.logoBackdropOpacity;
  design["logoBackgroundColor"] = colorDocument(state.logoBackdropColor);
  return design;
}

// A null result means the document shows no logo. A button needs only a label and ignores any mark
// the state still holds; the other kinds need a mark.
Json logoBlock(const StudioPanelState& state) {
  if (state.logoKind == "button_preset") {
    // Trimming comes before the cut to 24, so leading spaces don't use up the label's allowance,
    // and a label of blanks alone counts as no button.
    const std::string label = trimUnicodeWhiteSpace(state.buttonLabel);
    if (label.empty()) return nullptr;
    Json logo = Json::object();
    logo["kind"] = "button_preset";
    logo["assetId"] = nullptr;
    logo["buttonPreset"] = state.buttonPreset;
    logo["buttonLabel"] = truncateCodePoints(label, kMaxButtonLabel);
    logo["removeBackground"] = false;
    logo["placement"] = state.logoPlacement.toJson();
    return logo;
  }
  if (!state.markId) return nullptr;
  // The kind "none" ends here too, even when a mark is still set.
  if (state.logoKind != "png_transparent" && state.logoKind != "raster_opaque" &&
      state.logoKind != "video_overlay") {
    return nullptr;
  }
  // A mark the chosen kind cannot show (a video under "Transparent PNG") would make every save
  // fail validation; the document shows no logo until the kind or the mark fits again.
  if (state.markKind && !markFitsLogoKind(*state.markKind, state.logoKind)) return nullptr;
  // A mark whose kind is unset gets this far, because the fit check above applies only to a known
  // kind.
  return markLogoBlock(state.logoKind, *state.markId, state.removeBackground,
                       state.logoPlacement.toJson());
}

Json captionBackground(const StudioPanelState& state) {
  Json background = Json::object();
  // Any code other than "none" and "soft" becomes a solid bar.
  background["style"] = state.captionBackdrop == "none"   ? "none"
                        : state.captionBackdrop == "soft" ? "soft_card"
                                                          : "solid_bar";
  background["color"] = colorDocument(state.captionBackdropColor);
  background["opacity"] = state.captionBackdropOpacity;
  return background;
}

// Style, opacity and background are shared by all captions; text, offset and box are each
// caption's own.
Json textsBlock(const StudioPanelState& state, bool individual) {
  Json texts = Json::array();
  for (const auto& entry : captionEntries(state, individual)) {
    // The offset goes in as typed, while entry.placement.y has been held inside the canvas, so the
    // two can differ for a caption near an edge.
    Json text = captionDocument(entry.text, state.captionStyle, entry.y);
    text["placement"] = entry.placement.toJson();
    text["opacity"] = state.captionOpacity;
    text["background"] = captionBackground(state);
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

Json LayerPlacement::toJson() const {
  Json placement = Json::object();
  placement["x"] = x;
  placement["y"] = y;
  placement["width"] = width;
  placement["height"] = height;
  return placement;
}

double boundedNumber(const std::string& text, double minimum, double maximum, double fallback) {
  QString number = QString::fromStdString(trimUnicodeWhiteSpace(text));
  // The C locale takes only "." as the decimal separator, so "1,5" must become "1.5" first. A
  // number with both signs, such as "1,234.5", turns into "1.234.5" and gives the fallback.
  number.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double value = QLocale::c().toDouble(number, &ok);
  // The C locale reads "nan" and "inf" as numbers; neither is a length anyone typed.
  if (!ok || !std::isfinite(value)) return fallback;
  // std::clamp needs minimum <= maximum. The fallback above is returned without this step, so
  // callers pass one that already lies in range.
  return std::clamp(value, minimum, maximum);
}

std::string logoKindOfMark(const std::string& markKind) { return markLogoKind(markKind); }

// A PNG fits both still-image kinds, a JPEG only the opaque one. "none" and "button_preset" fit no
// mark.
bool markFitsLogoKind(const std::string& markKind, const std::string& logoKind) {
  if (logoKind == "png_transparent") return markKind == "png";
  if (logoKind == "raster_opaque") return markKind == "png" || markKind == "jpeg";
  if (logoKind == "video_overlay") return markKind == "video";
  return false;
}

std::vector<CaptionEntry> captionEntries(const StudioPanelState& state, bool individual) {
  std::vector<CaptionEntry> entries;
  for (const auto& caption : state.captions) {
    // Captions of white space alone are dropped, and those after them keep their own offsets
    // rather than moving up.
    std::string text = trimUnicodeWhiteSpace(caption.text);
    if (!text.empty()) entries.push_back({std::move(text), caption.y, {}});
  }
  // Per-clip captions take their look from the document's first entry, so one must exist.
  if (entries.empty() && individual) entries.push_back({"Vantle", kFirstCaptionY, {}});
  for (auto& entry : entries) {
    // With the default layout (y 0.82, height 0.14), a caption at 0.5 lands at 0.5, and one at
    // 0.95 is held at 0.86 so its box ends at the canvas edge. A box taller than the canvas gets
    // an upper limit of 0, which keeps the clamp's bounds in order.
    entry.placement = state.captionPlacement;
    // Offset from the first caption's place, so the first sits exactly at the layout's position.
    entry.placement.y = std::clamp(entry.placement.y + (entry.y - kFirstCaptionY), 0.0,
                                   std::max(0.0, 1 - entry.placement.height));
  }
  return entries;
}

std::string studioDocumentText(const StudioPanelState& state, const std::string& language,
                               bool individual) {
  Json document = Json::object();
  document["aspect"] = state.aspect;
  document["quality"] = state.quality;
  document["locale"] = documentLocale(language);
  document["merge"] = mergeBlock(state);
  document["design"] = designBlock(state);
  document["logo"] = logoBlock(state);
  document["texts"] = textsBlock(state, individual);
  return encodeJson(document);
}

StudioPanel::StudioPanel(EntitlementController& controller, const Copy& copy, bool embedded,
                         QWidget* parent)
    : QWidget(parent), _controller(controller), _copy(copy), _embedded(embedded) {
  if (embedded) setObjectName("studio-panel");
  // An active timer is what the panel treats as a pending save. It has to stop itself after
  // firing, or scheduleSave() would never start it again.
  _save.setSingleShot(true);
  _save.setInterval(0);
  connect(&_save, &QTimer::timeout, this, guardedSlot("studio save", [this] { _saveNow(); }));

  _state.quality = _controller.captionSettings().quality();
  // Recorded now so that _followController() doesn't take the batch already open for a new one and
  // reset the logo.
  _state.openBatchId = _openBatchId();
  useDefaultLogo();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Created after the state is filled, since the controls receive the panel itself. Qt's parent
  // link owns them.
  _controls = new StudioControls(*this, this);
  layout->addWidget(_controls);
  scheduleSave();
  // Comes last because its callback refreshes _controls, which must exist by then.
  _refresh = new ViewRefresh(_controller, *this, [this] { _followController(); });
}

StudioPanel::~StudioPanel() = default;

void StudioPanel::setCopy(const Copy& copy) {
  // Compared before the assignment below, which overwrites the old language.
  const bool newLanguage = copy.languageCode != _copy.languageCode;
  _copy = copy;
  _controls->setCopy(_copy);
  if (newLanguage) scheduleSave();
}

void StudioPanel::edit(const std::function<void(StudioPanelState&)>& change) {
  change(_state);
  _controls->refresh();
  scheduleSave();
}

void StudioPanel::scheduleSave() {
  if (!_save.isActive()) _save.start();
}

void StudioPanel::flushPendingSave() {
  if (!_save.isActive()) return;
  // Stopped first, so the timer doesn't fire later and save the same design a second time.
  _save.stop();
  _saveNow();
}

std::string StudioPanel::document() const {
  return studioDocumentText(_state, _copy.languageCode, _individualCaptions());
}

std::vector<CaptionEntry> StudioPanel::captionEntries() const {
  return vantle::captionEntries(_state, _individualCaptions());
}

bool StudioPanel::_individualCaptions() const {
  return _controller.captionSettings().mode() == "individual";
}

// Changes the state only. The caller must refresh the controls and schedule the save, as the
// constructor and _followController() do.
void StudioPanel::useDefaultLogo() {
  std::optional<MarkReference> mark;
  try {
    mark = _controller.intake().defaultLogoForOpenBatch();
  } catch (const QuotaException&) {
    // A default logo that cannot be registered (a store without a storage root) is no logo.
  }
  if (!mark) {
    // All three fields are cleared together, so no mark of an earlier batch stays behind; a button
    // logo is given up as well.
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
  SQLite::Statement mark(_controller.ledger().database(),
                         "SELECT object_key FROM marks WHERE id = ?");
  mark.bind(1, *_state.markId);
  // The column may be read only once a row has been fetched, so the order of these two tests
  // matters. A row without a key counts as no file.
  if (!mark.executeStep() || mark.getColumn(0).isNull()) return std::nullopt;
  return mark.getColumn(0).getString();
}

void StudioPanel::useSharedCaption(const std::string& text) {
  edit([&](StudioPanelState& state) {
    if (state.captions.empty()) {
      state.captions.push_back({text, kFirstCaptionY});
    } else {
      // Only the text changes; the caption keeps the offset it had.
      state.captions.front().text = text;
    }
  });
}

void StudioPanel::_followController() {
  const std::string stored = _controller.captionSettings().quality();
  if (stored != _state.quality) {
    _state.quality = stored;
    scheduleSave();
  }
  const auto open = _openBatchId();
  // A batch that closes counts as a change too, since an empty id differs from a set one. The save
  // scheduled then does nothing, because _saveNow() asks for an open batch again.
  if (open != _state.openBatchId) {
    _state.openBatchId = open;
    useDefaultLogo();
    scheduleSave();
  }
  _controls->refresh();
}

void StudioPanel::_saveNow() {
  // Without an open batch there is no design to keep; a save would only report the closed batch
  // after an export or a language switch that tried nothing.
  if (_openBatchId()) _controller.saveStudio(document());
}

std::optional<std::string> StudioPanel::_openBatchId() {
  // The store names no open batch of its own accord; this is its rule for which batch is open.
  SQLite::Statement open(_controller.ledger().database(),
                         "SELECT id FROM batches WHERE status = 'open' "
                         "ORDER BY created_at, rowid LIMIT 1");
  // The oldest open batch wins, and rowid decides between equal creation times. Without that
  // tie-break the answer could flip between calls, and _followController() would reset the logo
  // each time.
  if (!open.executeStep()) return std::nullopt;
  return open.getColumn(0).getString();
}

}  // namespace vantle
