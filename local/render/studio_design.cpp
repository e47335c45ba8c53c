/*
 * Translates between a StudioDesign, the panel's editable state, and the JSON studio document.
 * Writing goes through studioDocumentText, which joins the merge, design, logo and text blocks
 * into one encoded document. Reading goes through designOfDocument, which starts from a default
 * design and lets one reader per block replace what the document states. The two directions mirror
 * each other, so a key or a name changed in a block writer has to change in its reader as well.
 * Captions need the most care, since their positions are stored as offsets from a shared layout
 * position.
 */
#include "local/render/studio_design.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "local/render/caption_document.h"
#include "local/render/studio_document.h"
#include "local/text/real_text.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

std::string documentLocale(const std::string& language) {
  return isChoice(kLocales, language) ? language : "en";
}

Json mergeBlock(const StudioDesign& design) {
  Json merge = Json::object();
  merge["enabled"] = design.mergeEnabled;
  // The limits are applied on writing; readMerge takes the numbers as they are. A trim of -1 is
  // therefore written as 0, and an unknown transition name as the default one.
  merge["trimStartSec"] = std::clamp(design.trimStartSec, 0.0, kMaxTrimSeconds);
  merge["trimEndSec"] = std::clamp(design.trimEndSec, 0.0, kMaxTrimSeconds);
  merge["transition"] =
      isChoice(kTransitions, design.transition) ? design.transition : StudioDesign{}.transition;
  merge["transitionDurationSec"] =
      std::clamp(design.transitionDurationSec, kMinTransitionSeconds, kMaxTransitionSeconds);
  return merge;
}

Json logoBlock(const StudioDesign& design) {
  if (design.logoKind == "button_preset") {
    const std::string label = trimUnicodeWhiteSpace(design.buttonLabel);
    // A label of nothing but white space shows no button, so the logo becomes JSON null. Trimming
    // comes before the cut to the maximum length, so leading blanks do not use up the allowed code
    // points.
    if (label.empty()) return nullptr;
    Json logo = Json::object();
    logo["kind"] = "button_preset";
    logo["assetId"] = nullptr;
    logo["buttonPreset"] = design.buttonPreset;
    logo["buttonLabel"] = truncateCodePoints(label, kMaxButtonLabelCodePoints);
    logo["removeBackground"] = false;
    logo["placement"] = design.logoPlacement.toJson();
    return logo;
  }
  // Without a chosen mark there is nothing to show. The kind test below also turns "none" and
  // unknown kinds into a null logo.
  if (!design.markId) return nullptr;
  if (design.logoKind != "png_transparent" && design.logoKind != "raster_opaque" &&
      design.logoKind != "video_overlay") {
    return nullptr;
  }
  // A mark the chosen kind cannot show (a video under "Transparent PNG") would make every save
  // fail validation; the document shows no logo until the kind or the mark fits again.
  if (design.markKind && !markFitsLogoKind(*design.markKind, design.logoKind)) return nullptr;
  // A mark whose kind is not known gets this far too, as the fit test applies only when markKind
  // is set.
  return markLogoBlock(design.logoKind, *design.markId, design.removeBackground,
                       design.logoPlacement.toJson());
}

Json captionBackground(const StudioDesign& design) {
  Json background = Json::object();
  // captionBackdropOf is the way back: "soft" is written as "soft_card" and read as "soft" again.
  // Any value besides "none" and "soft" is written as the solid bar.
  background["style"] = design.captionBackdrop == "none"   ? "none"
                        : design.captionBackdrop == "soft" ? "soft_card"
                                                           : "solid_bar";
  background["color"] = colorDocument(design.captionBackdropColor);
  background["opacity"] = design.captionBackdropOpacity;
  return background;
}

Json textsBlock(const StudioDesign& design, bool individual) {
  Json texts = Json::array();
  // Goes over captionEntries and not design.captions, so blank captions are left out and positions
  // are already shifted and bounded. All entries get the same opacity and background, which is why
  // readTexts can take them from the first.
  for (const auto& entry : captionEntries(design, individual)) {
    Json text = captionDocument(entry.text, design.captionStyle, entry.y);
    text["placement"] = entry.placement.toJson();
    text["opacity"] = design.captionOpacity;
    text["background"] = captionBackground(design);
    texts.push_back(std::move(text));
  }
  return texts;
}

// ---- reading ----

double real(const Json& map, const char* key, double fallback) {
  // Accepts integers and reals alike, so 20 and 20.0 read the same; a missing key or a value of
  // another type leaves the fallback.
  const auto found = map.find(key);
  return found != map.end() && found->is_number() ? found->get<double>() : fallback;
}

std::string code(const Json& map, const char* key, const std::string& fallback) {
  const auto found = map.find(key);
  return found != map.end() && found->is_string() ? found->get<std::string>() : fallback;
}

LayerPlacement placementOf(const Json& map, const LayerPlacement& fallback) {
  if (!map.is_object()) return fallback;
  return {real(map, "x", fallback.x), real(map, "y", fallback.y),
          real(map, "width", fallback.width), real(map, "height", fallback.height)};
}

QColor colourOf(const Json& map, const QColor& fallback) {
  if (!map.is_object()) return fallback;
  const auto channel = [&](const char* key) {
    const auto found = map.find(key);
    // -1 marks a channel that is missing or not an integer. One such channel rejects the whole
    // colour: {"r": 255, "g": 0} gives the fallback, not a mix of both colours.
    return found != map.end() && found->is_number_integer() ? found->get<int>() : -1;
  };
  const int r = channel("r");
  const int g = channel("g");
  const int b = channel("b");
  if (r < 0 || g < 0 || b < 0) return fallback;
  return QColor(r, g, b);
}

// The style whose look the entry has; the plain look of an unknown style reads as "classic".
std::string captionStyleOf(const Json& entry) {
  for (std::string_view style : kCaptionStyles) {
    const Json look = captionDocument("", std::string(style));
    bool same = true;
    // Only these keys make up the look; text and placement differ between captions of one style
    // and must not count. contains comes before entry[key] because reading a missing key of a
    // const object is undefined.
    for (const char* key : {"font", "sizeRatio", "color", "shadow", "stroke"}) {
      same = same && entry.contains(key) && entry[key] == look[key];
    }
    if (same) return std::string(style);
  }
  return "classic";
}

std::string captionBackdropOf(const Json& background, const std::string& fallback) {
  const std::string style = code(background, "style", "");
  if (style == "none") return "none";
  if (style == "soft_card") return "soft";
  // A missing style keeps the current backdrop, while any other name reads as solid.
  return style.empty() ? fallback : "solid";
}

void readMerge(const Json& merge, StudioDesign& design) {
  if (!merge.is_object()) return;
  const auto enabled = merge.find("enabled");
  // Unlike the fields below, this one does not keep its old value: anything but a true boolean
  // switches merging off.
  design.mergeEnabled = enabled != merge.end() && enabled->is_boolean() && enabled->get<bool>();
  design.trimStartSec = real(merge, "trimStartSec", design.trimStartSec);
  design.trimEndSec = real(merge, "trimEndSec", design.trimEndSec);
  design.transition = code(merge, "transition", design.transition);
  design.transitionDurationSec = real(merge, "transitionDurationSec", design.transitionDurationSec);
}

void readDesign(const Json& block, StudioDesign& design) {
  // value() throws on anything but an object, so this test has to come before the colour lookups.
  // A missing colour then arrives as null, for which colourOf returns the current one.
  if (!block.is_object()) return;
  design.background = code(block, "background", design.background);
  design.blur = real(block, "blur", design.blur);
  design.border = code(block, "border", design.border);
  design.borderWidth = real(block, "borderWidth", design.borderWidth);
  design.borderColor = colourOf(block.value("borderColor", Json()), design.borderColor);
  design.logoOpacity = real(block, "logoOpacity", design.logoOpacity);
  design.logoBackdrop = code(block, "logoBackground", design.logoBackdrop);
  design.logoBackdropOpacity = real(block, "logoBackgroundOpacity", design.logoBackdropOpacity);
  design.logoBackdropColor =
      colourOf(block.value("logoBackgroundColor", Json()), design.logoBackdropColor);
}

void readLogo(const Json& logo, const MarkKinds& marks, StudioDesign& design) {
  // Cleared before the early return, so a null logo reads as "none" with no mark left over from
  // the design passed in.
  design.logoKind = "none";
  design.markId.reset();
  design.markKind.reset();
  if (!logo.is_object()) return;
  design.logoKind = code(logo, "kind", "none");
  design.logoPlacement = placementOf(logo.value("placement", Json()), design.logoPlacement);
  if (design.logoKind == "button_preset") {
    design.buttonPreset = code(logo, "buttonPreset", design.buttonPreset);
    design.buttonLabel = code(logo, "buttonLabel", design.buttonLabel);
    // A button has no mark, so markId and markKind stay empty as reset above.
    return;
  }
  const auto removeBackground = logo.find("removeBackground");
  design.removeBackground = removeBackground != logo.end() && removeBackground->is_boolean() &&
                            removeBackground->get<bool>();
  // From here on markId holds a value, which the dereference in the loop relies on.
  design.markId = code(logo, "assetId", "");
  // A repeated id takes its later kind, as validation reads the marks.
  for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
    // With the marks ("m1", "png") and ("m1", "video") the search from the back stops at "video".
    // If no id matches, markKind stays empty and logoBlock skips its fit test.
    if (mark->first == *design.markId) {
      design.markKind = mark->second;
      break;
    }
  }
}

// The offset of a caption from the first one's place, kept to the precision anyone can place it
// with, so a second caption at 0.7 reads back as 0.7 and not as 0.7 plus rounding.
double captionOffset(double y, double firstY) {
  // Undoes the shift made by captionEntries and keeps nine decimals: 0.7000000000000001 times 1e9
  // rounds to 700000000, which divides back to 0.7. The first caption has a difference of zero and
  // so lands on kFirstCaptionY.
  constexpr double kGrain = 1e9;
  return std::round((kFirstCaptionY + (y - firstY)) * kGrain) / kGrain;
}

void readTexts(const Json& texts, StudioDesign& design) {
  // Cleared before the return, so a document without texts gives a design without captions, not
  // the default ones.
  design.captions.clear();
  if (!texts.is_array() || texts.empty()) return;
  // The design holds one look for all captions, and it is read from the first entry. From the
  // entries after it only the text and the height are kept.
  const Json& first = texts.front();
  design.captionStyle = captionStyleOf(first);
  design.captionPlacement = placementOf(first.value("placement", Json()), design.captionPlacement);
  design.captionOpacity = real(first, "opacity", design.captionOpacity);
  const Json background = first.value("background", Json());
  design.captionBackdrop = captionBackdropOf(background, design.captionBackdrop);
  design.captionBackdropOpacity = real(background, "opacity", design.captionBackdropOpacity);
  design.captionBackdropColor =
      colourOf(background.value("color", Json()), design.captionBackdropColor);
  // Taken after captionPlacement has been read, since the offsets of all captions are measured
  // from that place.
  const double firstY = design.captionPlacement.y;
  for (const Json& entry : texts) {
    const LayerPlacement placement = placementOf(entry.value("placement", Json()), {});
    design.captions.push_back({code(entry, "value", ""), captionOffset(placement.y, firstY)});
  }
}

}  // namespace

Json LayerPlacement::toJson() const {
  // These are the four keys placementOf reads back.
  Json placement = Json::object();
  placement["x"] = x;
  placement["y"] = y;
  placement["width"] = width;
  placement["height"] = height;
  return placement;
}

std::string logoKindOfMark(const std::string& markKind) {
  if (markKind == "video") return "video_overlay";
  return markKind == "png" ? "png_transparent" : "raster_opaque";
}

// A PNG fits both still kinds, as it can also be shown opaque; a JPEG fits just "raster_opaque".
// An unknown logo kind fits no mark.
bool markFitsLogoKind(const std::string& markKind, const std::string& logoKind) {
  if (logoKind == "png_transparent") return markKind == "png";
  if (logoKind == "raster_opaque") return markKind == "png" || markKind == "jpeg";
  if (logoKind == "video_overlay") return markKind == "video";
  return false;
}

double boundedNumber(const std::string& text, double minimum, double maximum, double fallback) {
  QString number = QString::fromStdString(trimUnicodeWhiteSpace(text));
  // Lets "1,5" be typed for 1.5. The comma is thereby a decimal sign and not a thousands
  // separator: "1,000" reads as 1.
  number.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double value = QLocale::c().toDouble(number, &ok);
  // The C locale reads "nan" and "inf" as numbers; neither is a length anyone typed.
  if (!ok || !std::isfinite(value)) return fallback;
  // Out-of-range input is moved to the nearer limit, so "12" with a maximum of 10 gives 10. The
  // fallback above is returned without this bound, and minimum must not exceed maximum.
  return std::clamp(value, minimum, maximum);
}

std::string numberText(double value) {
  // 20.0 becomes "20", while 0.012 goes to writeReal. The 1e15 limit keeps the cast within 64 bits
  // and also turns away infinity, which equals its own truncation.
  if (std::trunc(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  return writeReal(value);
}

Json colorDocument(const QColor& colour) {
  const auto channel = [](double fraction) {
    // Rounded and not cut off, because the fraction of a channel such as 17 may come back slightly
    // below 17/255 and would otherwise turn into 16.
    return static_cast<int>(std::lround(fraction * 255));
  };
  Json document = Json::object();
  document["r"] = channel(colour.redF());
  document["g"] = channel(colour.greenF());
  document["b"] = channel(colour.blueF());
  return document;
}

std::vector<CaptionEntry> captionEntries(const StudioDesign& design, bool individual) {
  std::vector<CaptionEntry> entries;
  for (const auto& caption : design.captions) {
    std::string text = trimUnicodeWhiteSpace(caption.text);
    // A dropped blank caption does not move the others: each keeps its own y, so the remaining
    // ones stay where they were.
    if (!text.empty()) entries.push_back({std::move(text), caption.y, {}});
  }
  // Per-clip captions take their look from the document's first entry, so one must exist.
  if (entries.empty() && individual) entries.push_back({"Vantle", kFirstCaptionY, {}});
  for (auto& entry : entries) {
    entry.placement = design.captionPlacement;
    // Offset from the first caption's place, so the first sits exactly at the layout's position.
    entry.placement.y = std::clamp(entry.placement.y + (entry.y - kFirstCaptionY), 0.0,
                                   std::max(0.0, 1 - entry.placement.height));
  }
  return entries;
}

std::string studioDocumentText(const StudioDesign& design, const std::string& language,
                               bool individual) {
  Json document = Json::object();
  document["aspect"] = design.aspect;
  document["quality"] = design.quality;
  // The locale comes from the caller's language on each write; designOfDocument does not read it
  // back into the design.
  document["locale"] = documentLocale(language);
  document["merge"] = mergeBlock(design);
  document["design"] = designBlock(design);
  document["logo"] = logoBlock(design);
  document["texts"] = textsBlock(design, individual);
  return encodeJson(document);
}

// Copies the values as they stand, without the limits mergeBlock applies. Names differ on the two
// sides: logoBackdrop in the design is "logoBackground" in the document.
Json designBlock(const StudioDesign& design) {
  Json block = Json::object();
  block["background"] = design.background;
  block["blur"] = design.blur;
  block["border"] = design.border;
  block["borderWidth"] = design.borderWidth;
  block["borderColor"] = colorDocument(design.borderColor);
  block["logoOpacity"] = design.logoOpacity;
  block["logoBackground"] = design.logoBackdrop;
  block["logoBackgroundOpacity"] = design.logoBackdropOpacity;
  block["logoBackgroundColor"] = colorDocument(design.logoBackdropColor);
  return block;
}

Json designDefaults() {
  // As the canonical text gives them: whole numbers as integers (blur 20, not 20.0).
  return readJsonOrThrow(encodeJson(designBlock(StudioDesign{})));
}

Json markLogoBlock(const std::string& kind, const std::string& markId, bool removeBackground,
                   const Json& placement) {
  Json logo = Json::object();
  logo["kind"] = kind;
  logo["assetId"] = markId;
  logo["buttonPreset"] = nullptr;
  logo["buttonLabel"] = nullptr;
  logo["removeBackground"] = removeBackground && kind == "video_overlay";
  logo["placement"] = placement;
  return logo;
}

Json defaultLogoPlacement() { return StudioDesign{}.logoPlacement.toJson(); }

Json mergeTerminalSpec(const Json& base, const Json& override) {
  Json merged = base;
  for (const auto& [key, value] : override.items()) {
    const auto existing = merged.find(key);
    // Arrays are not merged: a "texts" list in the override replaces the whole list of the base.
    if (existing != merged.end() && existing->is_object() && value.is_object()) {
      *existing = mergeTerminalSpec(*existing, value);
    } else {
      merged[key] = value;
    }
  }
  return merged;
}

StudioDesign designOfDocument(const WatermarkSpec& spec, const MarkKinds& marks) {
  const Json& document = spec.document;
  // Starts from the defaults, so whatever the document leaves out keeps its default value. A
  // missing block is handed on as null, which each reader accepts.
  StudioDesign design;
  design.aspect = code(document, "aspect", design.aspect);
  design.quality = code(document, "quality", design.quality);
  readMerge(document.value("merge", Json()), design);
  readDesign(document.value("design", Json()), design);
  readLogo(document.value("logo", Json()), marks, design);
  readTexts(document.value("texts", Json()), design);
  return design;
}

}  // namespace vantle
