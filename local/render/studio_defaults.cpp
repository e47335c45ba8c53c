/*
 * Builds the fixed pieces of a studio document as plain JSON values: default design, logo
 * placement and the block for a chosen mark. mergeTerminalSpec then lays changes over such a
 * document; nothing here keeps state.
 */
#include "local/render/studio_defaults.h"

namespace vantle {

Json designDefaults() {
  Json design = Json::object();
  design["background"] = "none";
  // Whole numbers are integer literals on purpose of form: they are written as 20, not 20.0.
  design["blur"] = 20;
  design["border"] = "none";
  design["borderWidth"] = 0.012;
  design["borderColor"] = Json{{"r", 255}, {"g", 255}, {"b", 255}};
  design["logoOpacity"] = 1;
  design["logoBackground"] = "none";
  design["logoBackgroundOpacity"] = 0.65;
  design["logoBackgroundColor"] = Json{{"r", 17}, {"g", 24}, {"b", 39}};
  return design;
}

Json mergeTerminalSpec(const Json& base, const Json& override) {
  Json merged = base;
  for (const auto& [key, value] : override.items()) {
    const auto existing = merged.find(key);
    // Base {"design": {"blur": 20, "border": "none"}} with override {"design": {"blur": 12}} keeps
    // the border and takes blur 12.
    if (existing != merged.end() && existing->is_object() && value.is_object()) {
      *existing = mergeTerminalSpec(*existing, value);
    } else {
      merged[key] = value;
    }
  }
  return merged;
}

std::string markLogoKind(const std::string& markKind) {
  if (markKind == "video") return "video_overlay";
  return markKind == "png" ? "png_transparent" : "raster_opaque";
}

Json defaultLogoPlacement() {
  return Json{{"x", 0.7}, {"y", 0.06}, {"width", 0.22}, {"height", 0.1}};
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

}  // namespace vantle
