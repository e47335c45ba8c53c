#include "host/subtitles_ass.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace vantle {
namespace {

constexpr int kMaxLines = 3;
constexpr int kShrinkSteps = 16;
constexpr double kLineHeight = 1.1;
constexpr double kMinimumSize = 8.0;
constexpr double kMeasureSize = 100.0;
// The brand colour of the plates' accent strips, and its alpha.
constexpr int kBrandRed = 110, kBrandGreen = 36, kBrandBlue = 48;
constexpr double kBrandOpacity = 235.0 / 255.0;
constexpr const char* kEllipsis = "\u2026";

struct Box {
  int x = 0, y = 0, width = 2, height = 2;
};

struct Colour {
  int red = 255, green = 255, blue = 255;
};

// One caption look, read from a caption text entry with the default caption's values for
// whatever it lacks.
struct CaptionLook {
  std::string font = "inter";
  double sizeRatio = 0.046;
  Colour colour;
  double opacity = 1.0;
  bool shadow = false;
  bool stroke = false;
  Colour strokeColour{0, 0, 0};
  double strokeRatio = 0.0;
  std::string plate = "rounded_pill";
  Colour plateColour{42, 33, 24};
  double plateOpacity = 0.72;
  Json placement = {{"x", 0.08}, {"y", 0.82}, {"width", 0.84}, {"height", 0.1}};
};

int evenUp(long n) { return static_cast<int>(std::max(2L, n % 2 != 0 ? n + 1 : n)); }

int evenDownInside(int available) { return std::max(2, available - available % 2); }

double number(const Json& map, const char* key, double fallback) {
  if (!map.is_object()) return fallback;
  auto found = map.find(key);
  return found != map.end() && found->is_number() ? found->get<double>() : fallback;
}

Colour colourOf(const Json& value, Colour fallback) {
  if (!value.is_object()) return fallback;
  auto channel = [&value](const char* key) {
    auto found = value.find(key);
    return found != value.end() && found->is_number_integer() ? found->get<int>() & 0xff : 0;
  };
  return {channel("r"), channel("g"), channel("b")};
}

// The same whole-pixel box the overlay images use for a placement, so plate and text land on
// the pixels the preview and the overlay show.
Box pixelBox(const Json& placement, int frameWidth, int frameHeight) {
  auto side = [&placement](const char* key) { return number(placement, key, 0.0); };
  Box box;
  box.x = std::clamp(static_cast<int>(std::floor(side("x") * frameWidth)), 0, frameWidth - 2);
  box.y = std::clamp(static_cast<int>(std::floor(side("y") * frameHeight)), 0, frameHeight - 2);
  box.width = evenUp(std::max(std::lround(side("width") * frameWidth), 2L));
  box.height = evenUp(std::max(std::lround(side("height") * frameHeight), 2L));
  if (box.x + box.width > frameWidth) box.width = evenDownInside(frameWidth - box.x);
  if (box.y + box.height > frameHeight) box.height = evenDownInside(frameHeight - box.y);
  return box;
}

CaptionLook lookOf(const Json& style) {
  CaptionLook look;
  if (!style.is_object()) return look;
  if (auto font = style.find("font"); font != style.end() && font->is_string()) {
    look.font = font->get<std::string>();
  }
  look.sizeRatio = number(style, "sizeRatio", look.sizeRatio);
  look.colour = colourOf(style.value("color", Json()), look.colour);
  look.opacity = std::clamp(number(style, "opacity", 1.0), 0.0, 1.0);
  look.shadow = style.value("shadow", Json()).is_boolean() && style["shadow"].get<bool>();
  const Json stroke = style.value("stroke", Json());
  look.stroke = stroke.is_object() && stroke.value("enabled", Json()).is_boolean() &&
                stroke["enabled"].get<bool>() && number(stroke, "widthRatio", 0.0) > 0.0;
  look.strokeColour =
      colourOf(stroke.is_object() ? stroke.value("color", Json()) : Json(), look.strokeColour);
  look.strokeRatio = number(stroke, "widthRatio", 0.0);
  const Json plate = style.value("background", Json());
  look.plate = "none";
  if (plate.is_object() && plate.value("style", Json()).is_string() &&
      plate.value("color", Json()).is_object()) {
    look.plate = plate["style"].get<std::string>();
    look.plateColour = colourOf(plate["color"], look.plateColour);
    look.plateOpacity = std::clamp(number(plate, "opacity", 1.0), 0.0, 1.0);
  }
  if (style.value("placement", Json()).is_object()) look.placement = style["placement"];
  return look;
}

// The caption images set every caption in Inter, or Literata when that font is chosen.
const char* familyOf(const std::string& font) { return font == "literata" ? "Literata" : "Inter"; }
const char* fileOf(const std::string& font) {
  return font == "literata" ? "literata.ttf" : "inter.ttf";
}

std::uint32_t bigEndian(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// libass sizes a font so that its Windows ascent plus descent fills the ASS size, while the
// caption images size the em square. The factor between the two comes from the font file's own
// "head" and "OS/2" tables.
std::optional<double> assSizePerEm(const std::filesystem::path& fontFile) {
  std::ifstream stream(fontFile, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12) return std::nullopt;
  std::uint32_t tables = bigEndian(bytes, 4, 2);
  std::optional<std::uint32_t> head, os2;
  for (std::uint32_t i = 0; i < tables && 12 + 16 * (i + 1) <= bytes.size(); ++i) {
    std::size_t record = 12 + 16 * i;
    std::string tag = bytes.substr(record, 4);
    std::uint32_t offset = bigEndian(bytes, record + 8, 4);
    if (tag == "head") head = offset;
    if (tag == "OS/2") os2 = offset;
  }
  if (!head || !os2 || *head + 20 > bytes.size() || *os2 + 78 > bytes.size()) return std::nullopt;
  double unitsPerEm = bigEndian(bytes, *head + 18, 2);
  double winHeight = bigEndian(bytes, *os2 + 74, 2) + bigEndian(bytes, *os2 + 76, 2);
  if (unitsPerEm <= 0 || winHeight <= 0) return std::nullopt;
  return winHeight / unitsPerEm;
}

// The width of a text at 100 pixels in the caption's font, or nothing when fonts cannot be
// measured in this process (no GUI application) - then libass's own wrapping at the box's width
// serves.
std::optional<TextWidth> measurer(const std::filesystem::path& fontsFolder, const char* file,
                                  const char* family) {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
  static std::map<std::string, bool> loaded;
  std::string path = (fontsFolder / file).string();
  if (!loaded.count(path)) {
    loaded[path] = QFontDatabase::addApplicationFont(QString::fromStdString(path)) >= 0;
  }
  QFont font{QString::fromUtf8(family)};
  font.setPixelSize(static_cast<int>(kMeasureSize));
  auto metrics = std::make_shared<QFontMetricsF>(font);
  return TextWidth([metrics](const std::string& text) {
    return metrics->horizontalAdvance(QString::fromStdString(text));
  });
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) found.push_back(word);
  return found;
}

std::vector<std::string> wrap(const std::vector<std::string>& all, double size, double limit,
                              const TextWidth& width) {
  std::vector<std::string> lines;
  for (const auto& word : all) {
    if (!lines.empty() && width(lines.back() + " " + word) * size / kMeasureSize <= limit) {
      lines.back() += " " + word;
    } else {
      lines.push_back(word);
    }
  }
  return lines;
}

std::string joinFrom(const std::vector<std::string>& lines, std::size_t first) {
  std::string text;
  for (std::size_t i = first; i < lines.size(); ++i) text += (text.empty() ? "" : " ") + lines[i];
  return text;
}

std::string elided(std::string line, double size, double limit, const TextWidth& width) {
  std::vector<std::string> parts = words(line);
  while (parts.size() > 1 && width(joinFrom(parts, 0) + kEllipsis) * size / kMeasureSize > limit) {
    parts.pop_back();
  }
  return joinFrom(parts, 0) + kEllipsis;
}

// Two decimals, independent of the process's C locale.
std::string fixed(double value) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return error == std::errc() ? std::string(text, end) : std::string("0.00");
}

std::string hexByte(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", std::clamp(value, 0, 255));
  return text;
}

int assAlpha(double opacity) {
  return 255 - static_cast<int>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0));
}

// Override tags for the fill (\1) or outline (\3) colour and its alpha.
std::string colourTags(int slot, Colour colour, double opacity) {
  std::string n = std::to_string(slot);
  return "\\" + n + "c&H" + hexByte(colour.blue) + hexByte(colour.green) + hexByte(colour.red) +
         "&\\" + n + "a&H" + hexByte(assAlpha(opacity)) + "&";
}

struct Shape {
  double x, y, width, height, radius;
  Colour colour;
  double opacity;
};

std::string shapePath(const Shape& s) {
  double r = std::clamp(s.radius, 0.0, std::min(s.width, s.height) / 2.0);
  double x0 = s.x, y0 = s.y, x1 = s.x + s.width, y1 = s.y + s.height;
  auto p = [](double x, double y) { return fixed(x) + " " + fixed(y); };
  if (r <= 0.0) {
    return "m " + p(x0, y0) + " l " + p(x1, y0) + " " + p(x1, y1) + " " + p(x0, y1);
  }
  double k = r * 0.4477;  // the control points of a cubic quarter circle (1 - 0.5523)
  return "m " + p(x0 + r, y0) + " l " + p(x1 - r, y0) + " b " + p(x1 - k, y0) + " " +
         p(x1, y0 + k) + " " + p(x1, y0 + r) + " l " + p(x1, y1 - r) + " b " + p(x1, y1 - k) + " " +
         p(x1 - k, y1) + " " + p(x1 - r, y1) + " l " + p(x0 + r, y1) + " b " + p(x0 + k, y1) + " " +
         p(x0, y1 - k) + " " + p(x0, y1 - r) + " l " + p(x0, y0 + r) + " b " + p(x0, y0 + k) + " " +
         p(x0 + k, y0) + " " + p(x0 + r, y0);
}

// The plate styles of the caption images, as ASS drawings.
std::vector<Shape> plateShapes(const CaptionLook& look, const Box& b, int frameWidth) {
  const double x = b.x, y = b.y, w = b.width, h = b.height;
  const Colour c = look.plateColour;
  const double a = look.plateOpacity;
  const Colour brand{kBrandRed, kBrandGreen, kBrandBlue};
  const std::string& style = look.plate;
  if (style == "none") return {};
  if (style == "rounded_pill") return {{x, y, w, h, std::floor(h / 2), c, a}};
  if (style == "soft_card") return {{x, y, w, h, std::floor(h / 5), c, a}};
  if (style == "left_accent") {
    double strip = std::clamp(std::round(w / 24), 4.0, w);
    return {{x, y, w, h, 0, c, a}, {x, y, strip, h, 0, brand, kBrandOpacity}};
  }
  if (style == "outline_box") {
    double t = std::clamp(std::round(h / 12), 2.0, std::max(2.0, std::floor(h / 3)));
    return {{x, y, w, t, 0, c, a},
            {x, y + h - t, w, t, 0, c, a},
            {x, y, t, h, 0, c, a},
            {x + w - t, y, t, h, 0, c, a}};
  }
  if (style == "highlight_marker") {
    double half = std::floor(h / 2);
    return {{x, y + half, w, h - half, 0, c, a}};
  }
  if (style == "lower_third") return {{0, y, static_cast<double>(frameWidth), h, 0, c, a}};
  if (style == "caption_band") {
    double strip = std::clamp(std::round(h / 10), 3.0, h);
    return {{x, y, w, h, 0, c, a}, {x, y, w, strip, 0, brand, kBrandOpacity}};
  }
  if (style == "blurred_plate") return {{x, y, w, h, 0, Colour{0, 0, 0}, 90.0 / 255.0}};
  return {{x, y, w, h, 0, c, a}};
}

std::string dialogue(int layer, double start, double end, int marginLeft, int marginRight,
                     const std::string& text) {
  return "Dialogue: " + std::to_string(layer) + "," + assTime(start) + "," + assTime(end) +
         ",Default,," + std::to_string(marginLeft) + "," + std::to_string(marginRight) + ",0,," +
         text + "\n";
}

std::string segmentEvents(const Json& segment, int width, int height, double shiftSec,
                          const std::filesystem::path& fontsFolder) {
  double start = number(segment, "start", 0.0) - shiftSec;
  double end = number(segment, "end", 0.0) - shiftSec;
  std::string text =
      segment.value("text", Json()).is_string() ? segment["text"].get<std::string>() : "";
  if (end <= 0.0 || end <= start || words(text).empty()) return {};
  start = std::max(0.0, start);
  const CaptionLook look = lookOf(segment.value("style", Json()));
  const Box box = pixelBox(look.placement, width, height);
  const double limit = std::clamp(box.width - 8.0, 1.0, static_cast<double>(width));
  const char* family = familyOf(look.font);
  double startSize = look.sizeRatio * height;
  CaptionLines fitted{startSize, {text}};
  if (auto width100 = measurer(fontsFolder, fileOf(look.font), family)) {
    fitted = fitCaption(text, startSize, limit, box.height, *width100);
  }
  std::string body;
  for (const auto& line : fitted.lines) body += (body.empty() ? "" : "\\N") + assText(line);
  const double perEm = assSizePerEm(fontsFolder / fileOf(look.font)).value_or(1.0);
  const std::string font =
      std::string("\\fn") + family + "\\fs" + fixed(fitted.size * perEm) + "\\shad0";
  const double cx = box.x + 4 + limit / 2, cy = box.y + box.height / 2.0;
  // The margins bound libass's own wrapping to the caption's width limit.
  const int marginLeft = box.x + 4;
  const int marginRight = std::max(0, width - static_cast<int>(std::ceil(marginLeft + limit)));

  std::string events;
  for (const Shape& shape : plateShapes(look, box, width)) {
    events +=
        dialogue(0, start, end, 0, 0,
                 "{\\an7\\pos(0,0)\\bord0\\shad0" + colourTags(1, shape.colour, shape.opacity) +
                     "\\p1}" + shapePath(shape) + "{\\p0}");
  }
  if (look.shadow) {
    events += dialogue(1, start, end, marginLeft, marginRight,
                       "{\\an5\\pos(" + fixed(cx + 1) + "," + fixed(cy + 2) + ")" + font +
                           "\\bord0\\blur2" + colourTags(1, {0, 0, 0}, 204.0 / 255.0) + "}" + body);
  }
  // A stroke is painted centred on the glyph outline under the fill, so half its width shows.
  std::string outline = look.stroke ? "\\bord" + fixed(look.strokeRatio * height / 2.0) +
                                          colourTags(3, look.strokeColour, look.opacity)
                                    : std::string("\\bord0");
  events += dialogue(2, start, end, marginLeft, marginRight,
                     "{\\an5\\pos(" + fixed(cx) + "," + fixed(cy) + ")" + font + outline +
                         colourTags(1, look.colour, look.opacity) + "}" + body);
  return events;
}

}  // namespace

CaptionLines fitCaption(const std::string& text, double startSize, double limit, double boxHeight,
                        const TextWidth& width) {
  const std::vector<std::string> all = words(text);
  CaptionLines result{startSize, wrap(all, startSize, limit, width)};
  auto fits = [&] {
    return static_cast<int>(result.lines.size()) <= kMaxLines &&
           result.lines.size() * kLineHeight * result.size <= boxHeight - 4;
  };
  // Below the smallest size the start size itself is the floor: there is nothing to shrink to.
  const double floor = std::min(kMinimumSize, startSize);
  for (int step = 0; step < kShrinkSteps && !fits(); ++step) {
    result.size = std::clamp(result.size * 0.9, floor, startSize);
    result.lines = wrap(all, result.size, limit, width);
  }
  if (static_cast<int>(result.lines.size()) > kMaxLines) {
    std::string last = joinFrom(result.lines, kMaxLines - 1);
    result.lines.resize(kMaxLines);
    result.lines.back() = elided(last, result.size, limit, width);
  }
  return result;
}

std::string assText(const std::string& text) {
  std::string safe;
  for (char c : text) {
    if (c == '{' || c == '}') {
      safe += '\\';
      safe += c;
    } else if (c == '\\') {
      // A word joiner after it keeps "\N", "\h" and the like from becoming escapes.
      safe += "\\\u2060";
    } else if (c == '\n' || c == '\r') {
      safe += ' ';
    } else {
      safe += c;
    }
  }
  return safe;
}

std::string assTime(double seconds) {
  long long centis = std::llround(std::max(0.0, seconds) * 100.0);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", centis / 360000, centis / 6000 % 60,
                centis / 100 % 60, centis % 100);
  return text;
}

std::string assColour(int red, int green, int blue, double opacity) {
  return "&H" + hexByte(assAlpha(opacity)) + hexByte(blue) + hexByte(green) + hexByte(red);
}

std::string subtitlesAss(const Json& segments, int width, int height, double shiftSec,
                         const std::filesystem::path& fontsFolder) {
  std::string script =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(width) +
      "\nPlayResY: " + std::to_string(height) +
      "\nWrapStyle: 1\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
      "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
      "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,Inter,20," +
      assColour(255, 255, 255, 1) + "," + assColour(255, 255, 255, 1) + "," +
      assColour(0, 0, 0, 1) + "," + assColour(0, 0, 0, 1) +
      ",0,0,0,0,100,100,0,0,1,0,0,5,0,0,0,1\n\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  if (segments.is_array()) {
    for (const auto& segment : segments) {
      if (segment.is_object())
        script += segmentEvents(segment, width, height, shiftSec, fontsFolder);
    }
  }
  return script;
}

}  // namespace vantle
