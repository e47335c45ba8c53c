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
  entry["background"] = Json{{"style", style == "classic" ? "rounded_pill" : "none"},
                             {"color", rgb(42, 33, 24)},
                             {"opacity", 0.72}};
  entry["placement"] = Json{{"x", 0.08}, {"y", y}, {"width", 0.84}, {"height", 0.1}};
  return entry;
}

std::string defaultCaptionSpec() {
  Json document = Json::object();
  document["aspect"] = "r9x16";
  document["quality"] = "medium";
  document["locale"] = "en";
  document["merge"] = Json{{"enabled", false},
                           {"trimStartSec", 0},
                           {"trimEndSec", 0},
                           {"transition", "fade"},
                           {"transitionDurationSec", 0.5}};
  document["logo"] = nullptr;
  document["texts"] = Json::array({captionDocument("")});
  return encodeJson(document);
}

}  // namespace vantle
