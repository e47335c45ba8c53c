/*
 * Builds caption settings as JSON. One function turns a text, a style name and a vertical position
 * into a single entry; the other wraps an entry with an empty text in a full document, taking
 * aspect, quality and merge values from a default-constructed StudioDesign.
 */
#include "local/render/caption_document.h"

#include "local/render/studio_document.h"

namespace vantle {
namespace {

Json rgb(int r, int g, int b) { return Json{{"r", r}, {"g", g}, {"b", b}}; }

}  // namespace

Json captionDocument(const std::string& value, const std::string& style, double y) {
  const bool outline = style == "outline";
  Json entry = Json::object();
  entry["value"] = value;
  entry["font"] = style == "editorial" ? "literata" : "inter";
  entry["sizeRatio"] = 0.046;
  entry["color"] = rgb(255, 255, 255);
  entry["opacity"] = 1.0;
  entry["shadow"] = false;
  entry["stroke"] =
      Json{{"enabled", outline}, {"color", rgb(0, 0, 0)}, {"widthRatio", outline ? 0.003 : 0.0}};
  // Colour and opacity are written even when the style is "none", so each entry has the same keys.
  entry["background"] = Json{{"style", style == "classic" ? "rounded_pill" : "none"},
                             {"color", rgb(42, 33, 24)},
                             {"opacity", 0.72}};
  // 0.08 + 0.84 leaves 0.08 on the right, so the margins on both sides are equal.
  entry["placement"] = Json{{"x", 0.08}, {"y", y}, {"width", 0.84}, {"height", 0.1}};
  return entry;
}

std::string defaultCaptionSpec() {
  const StudioDesign design;
  Json document = Json::object();
  document["aspect"] = design.aspect;
  document["quality"] = design.quality;
  document["locale"] = "en";
  document["merge"] = Json{{"enabled", design.mergeEnabled},
                           {"trimStartSec", design.trimStartSec},
                           {"trimEndSec", design.trimEndSec},
                           {"transition", design.transition},
                           {"transitionDurationSec", design.transitionDurationSec}};
  document["logo"] = nullptr;
  document["texts"] = Json::array({captionDocument("")});
  return encodeJson(document);
}

}  // namespace vantle
