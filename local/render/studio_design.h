#pragma once

// The studio design: every value that decides the look of a batch, typed, each with the value a
// new design starts from; the choices each value may take; and the two roads between a design
// and the studio document (building the canonical document from a design, reading a validated
// document back into one). The studio panel holds one of these, terminal mode starts its documents
// from its defaults, and the render request, the host's render graph and the validator read their
// choice lists here, so a value or a name is written once.

#include <QColor>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/channel/json.h"
#include "local/helpers/core_host.h"

namespace vantle {

class WatermarkSpec;

// ---- Choices, in the order the controls offer them ----

inline constexpr std::array<std::string_view, 3> kAspects = {"r9x16", "r16x9", "r1x1"};
inline constexpr std::array<std::string_view, 3> kQualities = {"economy", "medium", "high"};
inline constexpr std::array<std::string_view, 3> kLocales = {"en", "es", "ru"};
inline constexpr std::array<std::string_view, 3> kCaptionStyles = {"classic", "outline",
                                                                   "editorial"};
// The backdrop of a layer (the logo's or the captions').
inline constexpr std::array<std::string_view, 3> kBackdrops = {"none", "solid", "soft"};
// What fills the canvas around the frame.
inline constexpr std::array<std::string_view, 2> kBackgrounds = {"none", "blur"};
inline constexpr std::array<std::string_view, 4> kBorders = {"none", "solid", "gradient",
                                                             "vibrant"};
inline constexpr std::array<std::string_view, 10> kTransitions = {
    "fade",      "wipeleft",   "wiperight",  "wipeup", "wipedown",
    "slideleft", "slideright", "circlecrop", "radial", "smoothleft"};
// "none" shows no logo; the document knows only the other four.
inline constexpr std::array<std::string_view, 5> kLogoKinds = {
    "none", "png_transparent", "raster_opaque", "button_preset", "video_overlay"};
inline constexpr std::array<std::string_view, 10> kButtonPresets = {
    "pill",          "rounded_rect", "sharp_rect", "circle_badge",   "tag",
    "underline_bar", "outline_chip", "ribbon",     "corner_bracket", "soft_card"};

// ---- Limits ----

inline constexpr double kMaxTrimSeconds = 86400;
inline constexpr double kMinTransitionSeconds = 0.2;
inline constexpr double kMaxTransitionSeconds = 2;
inline constexpr double kMinBlur = 4;
inline constexpr double kMaxBlur = 50;
// The range the border width control offers, as a fraction of the canvas's shorter side.
inline constexpr double kMinBorderWidth = 0.003;
inline constexpr double kMaxBorderWidth = 0.05;
inline constexpr std::size_t kMaxCaptions = 2;
inline constexpr std::size_t kMaxCaptionCodePoints = 120;
inline constexpr std::size_t kMaxButtonLabelCodePoints = 24;
// The offset of the first caption, where it sits exactly at the caption layout's place, and of
// the second one added.
inline constexpr double kFirstCaptionY = 0.82;
inline constexpr double kSecondCaptionY = 0.7;

// True when `code` is one of `choices`.
template <std::size_t N>
bool isChoice(const std::array<std::string_view, N>& choices, std::string_view code) {
  for (std::string_view choice : choices) {
    if (choice == code) return true;
  }
  return false;
}

// ---- The design ----

// Where a layer sits, as fractions of the output canvas from its top-left corner.
struct LayerPlacement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  Json toJson() const;
  bool operator==(const LayerPlacement&) const = default;
};

// One caption of the design: its text as typed and its vertical offset. `id` tells the captions
// apart while the studio shows them (0 until it numbers them); it is no part of the document, and
// two captions with the same text and offset are equal whatever their ids.
struct StudioCaption {
  std::string text;
  double y = kFirstCaptionY;
  int id = 0;

  bool operator==(const StudioCaption& other) const { return text == other.text && y == other.y; }
};

// One caption as the document carries it: its trimmed text, its offset and the box it sits in.
struct CaptionEntry {
  std::string text;
  double y = kFirstCaptionY;
  LayerPlacement placement;

  bool operator==(const CaptionEntry&) const = default;
};

// Every design value, with the value a new design starts from. Texts are the document's own codes.
struct StudioDesign {
  std::string aspect = "r9x16";
  std::string quality = "medium";
  std::string captionStyle = "classic";
  LayerPlacement logoPlacement{0.7, 0.06, 0.22, 0.1};
  LayerPlacement captionPlacement{0.08, kFirstCaptionY, 0.84, 0.14};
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
  QColor borderColor = QColor(0xff, 0xff, 0xff);
  std::string logoKind = "none";
  std::optional<std::string> markId;
  // The kind ("png", "jpeg", "video") of the mark markId names, as its reference gave it.
  std::optional<std::string> markKind;
  std::string buttonPreset = "pill";
  std::string buttonLabel = "Vantle";
  bool removeBackground = false;
  bool mergeEnabled = false;
  std::string transition = "fade";
  double trimStartSec = 0;
  double trimEndSec = 0;
  double transitionDurationSec = 0.5;
  std::vector<StudioCaption> captions{StudioCaption{"Vantle", kFirstCaptionY}};

  bool operator==(const StudioDesign&) const = default;
};

// ---- Rules ----

// The logo kind of the document that shows a mark of kind `markKind`: "video_overlay" for
// "video", "png_transparent" for "png", "raster_opaque" for any other kind.
std::string logoKindOfMark(const std::string& markKind);
// Whether a mark of `markKind` can be shown as `logoKind`.
bool markFitsLogoKind(const std::string& markKind, const std::string& logoKind);

// A number typed by the user: trimmed, read with "." or "," as the decimal separator whatever the
// language, then held to [minimum, maximum]. Text that is no finite number gives `fallback`, so
// the document always carries a number.
double boundedNumber(const std::string& text, double minimum, double maximum, double fallback);
// A number as the user would type it back: "0", "1.5", "0.25".
std::string numberText(double value);

// A colour as the document's colour map {"r", "g", "b"}: each channel (a fraction from 0 to 1)
// times 255, rounded to the nearest integer, halves away from zero.
Json colorDocument(const QColor& colour);

// ---- From a design to the document ----

// The captions the document shows, in list order: each caption with text, its box the caption
// layout moved by its offset from the first caption's place and held inside the canvas.
// `individual` (captions per clip) keeps one stand-in caption when the design has none.
std::vector<CaptionEntry> captionEntries(const StudioDesign& design, bool individual);

// The studio document of a design, as canonical JSON text. `language` gives the locale, and
// `individual` (captions per clip) keeps one stand-in caption when the design has none.
std::string studioDocumentText(const StudioDesign& design, const std::string& language,
                               bool individual);

// The document's design block of a design; of the defaults, what a document that says nothing
// of its design starts from.
Json designBlock(const StudioDesign& design);
Json designDefaults();

// The document's "logo" block that shows the mark `markId` as `kind` (a mark's logo kind) at
// `placement`. The background is removed only when `removeBackground` is asked and the kind is
// "video_overlay", the one kind that allows it.
Json markLogoBlock(const std::string& kind, const std::string& markId, bool removeBackground,
                   const Json& placement);
// Where a logo sits before anyone placed it: the top right of the frame.
Json defaultLogoPlacement();

// `base` with `override` laid over it: base keys in their order, then the override's new keys in
// theirs; where both values are objects they merge recursively, else the override's value wins
// (null included). Both must be objects.
Json mergeTerminalSpec(const Json& base, const Json& override);

// ---- From a validated document back to a design ----

// The design a validated document describes; `marks` (the batch's ready marks, id -> kind) give
// the kind of the logo's mark. Values the document does not carry (a missing design block, the
// caption layout of a document without captions) keep their defaults. Building the document of
// the result gives the same canonical text, apart from the locale.
StudioDesign designOfDocument(const WatermarkSpec& spec, const MarkKinds& marks);

}  // namespace vantle
