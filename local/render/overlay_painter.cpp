/*
 * Blends a studio document's still marks into a raster, the logo layer first and then up to two
 * captions, so what is painted later lies on top. markOverlay makes the frame and hands it to
 * _paintMarks, which can also be given a scaled frame together with the size its placements refer
 * to. Placements become whole-pixel boxes in boxIn, and plates, images, buttons and text lines are
 * drawn into those boxes. The reading helpers turn absent or oddly typed values into defaults; a
 * placement that is not numeric throws instead.
 */
#include "local/render/overlay_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "local/channel/quota_exception.h"
#include "local/render/bitmap_font.h"
#include "local/render/button_presets.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

// min(max(v, lo), hi): the upper bound wins where the bounds cross, as with tiny frames.
int clampTo(long long value, int lo, int hi) {
  // Raising comes first and capping last, so crossed bounds are defined, unlike with std::clamp: a
  // font size of 3 with bounds 8 and 6 becomes 8, then 6.
  return static_cast<int>(std::min<long long>(std::max<long long>(value, lo), hi));
}

// Halves move away from zero (127.5 gives 128). The wide result goes to clampTo, which brings it
// into int range.
long long roundHalfAway(double value) { return std::llround(value); }

// Absent keys and non-objects both yield one shared null, so lookups chain without checks, as in
// member(member(document, "design"), "logoOpacity"). The result refers into `map`, which must
// outlive it.
const Json& member(const Json& map, const char* key) {
  static const Json absent;
  if (!map.is_object()) return absent;
  const auto found = map.find(key);
  return found == map.end() ? absent : *found;
}

// A document value as text: a text as it is, anything else as its JSON form; `fallback` when the
// key is absent.
std::string textForm(const Json& value, const std::string& fallback) {
  // An explicit null counts as absent: a buttonPreset of null becomes "pill".
  if (value.is_null()) return fallback;
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Texts, booleans and nulls take the fallback too, since is_number accepts just integers and
// reals.
double realOr(const Json& value, double fallback) {
  return value.is_number() ? value.get<double>() : fallback;
}

struct Colour {
  int r = 0, g = 0, b = 0;
};

// A missing map or channel reads as 0, so no colour at all comes out black; callers that must not
// paint then check for the map first.
Colour colourOf(const Json& map) {
  return {_channel(member(map, "r")), _channel(member(map, "g")), _channel(member(map, "b"))};
}

// Every alpha byte times opacity, rounded half away from zero (0.5 keeps an alpha of 1 at 1).
void fade(Raster& raster, double opacity) {
  // Alpha is the fourth byte of a pixel, hence the start at 3 and the step of 4; the colour bytes
  // stay. At opacity 0.5 an alpha of 255 becomes 128.
  auto& pixels = raster.pixels();
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    pixels[i] = static_cast<std::uint8_t>(clampTo(roundHalfAway(pixels[i] * opacity), 0, 255));
  }
}

// Catalogue text, or the bitmap font in the same colour where the catalogue cannot draw it.
void paintLabel(Raster& raster, const PixelBox& box, const std::string& text,
                const std::string& font, int fontPx, int r, int g, int b) {
  // A false result means nothing was drawn, so the fallback cannot double the text. The signature
  // is the one _paintButton takes as its label callback.
  if (!_paintCatalog(raster, box, text, font, fontPx, r, g, b)) {
    _paintLine(raster, box, text, r, g, b);
  }
}

// The box of a placement in `frame`, which shows the frame `shown` (its own size when none).
PixelBox boxIn(const Raster& frame, const Json& placement, const std::optional<FrameSize>& shown) {
  // For a 336 x 189 frame showing 720 x 406, the placement is rounded at 720 x 406 and then
  // scaled, so a preview's boxes lie where the movie's do.
  return scaledPixelBox(placement, shown.value_or(FrameSize{frame.width(), frame.height()}),
                        frame.width(), frame.height());
}

void paintLogo(Raster& frame, const Json& logoMap, const Json& document, const Raster* logo,
               const std::optional<FrameSize>& shown) {
  // Resolved before the kind is looked at, so a bad placement throws even for a logo that draws
  // nothing here.
  const PixelBox box = boxIn(frame, member(logoMap, "placement"), shown);
  const Json& design = member(document, "design");
  const std::string kind = textForm(member(logoMap, "kind"), "");

  const Json& backdrop = member(design, "logoBackground");
  // "soft" picks the rounded card; other values except null and "none" give a solid bar. The
  // backdrop does not depend on `logo`, so it appears even when the image is null.
  if (kind != "video_overlay" && !backdrop.is_null() && backdrop != "none") {
    const Colour colour = colourOf(member(design, "logoBackgroundColor"));
    const double opacity = realOr(member(design, "logoBackgroundOpacity"), 1);
    _paintPlate(frame, box, backdrop == "soft" ? "soft_card" : "solid_bar", colour.r, colour.g,
                colour.b, clampTo(roundHalfAway(opacity * 255), 0, 255));
  }

  // Applies to the image or button alone; the backdrop has its own opacity.
  const double opacity = realOr(member(design, "logoOpacity"), 1);
  if ((kind == "png_transparent" || kind == "raster_opaque") && logo != nullptr) {
    if (opacity < 1) {
      Raster faded = *logo;  // the caller's raster stays as it was
      fade(faded, opacity);
      _blit(frame, faded, box);
    } else {
      _blit(frame, *logo, box);
    }
  } else if (kind == "button_preset") {
    const std::string preset = textForm(member(logoMap, "buttonPreset"), "pill");
    const std::string label = textForm(member(logoMap, "buttonLabel"), "");
    if (opacity < 1) {
      // Faded as a whole, so the label does not show the body through it.
      Raster button(frame.width(), frame.height());
      // The scratch raster has the frame's size, so the button keeps its box coordinates.
      _paintButton(button, box, preset, label, paintLabel);
      fade(button, opacity);
      // With source, target and box of one size the scale is 1, and the copy is pixel for pixel.
      _blit(frame, button, {0, 0, frame.width(), frame.height()});
    } else {
      _paintButton(frame, box, preset, label, paintLabel);
    }
  }
}

void paintText(Raster& frame, const Json& entry, const std::optional<FrameSize>& shown) {
  const int frameHeight = frame.height();
  const PixelBox box = boxIn(frame, member(entry, "placement"), shown);

  const Json& plate = member(entry, "background");
  const Json& style = member(plate, "style");
  // The plate is painted before the text colour is checked, so a caption without a colour map
  // still shows its plate.
  if (plate.is_object() && style != "none" && member(plate, "color").is_object()) {
    const Json& plateOpacity = member(plate, "opacity");
    const int alpha = plateOpacity.is_number()
                          ? clampTo(roundHalfAway(plateOpacity.get<double>() * 255), 0, 255)
                          : 255;
    const Colour colour = colourOf(member(plate, "color"));
    _paintPlate(frame, box, textForm(style, ""), colour.r, colour.g, colour.b, alpha);
  }

  const Json& colourMap = member(entry, "color");
  if (!colourMap.is_object()) return;
  const Colour colour = colourOf(colourMap);
  const std::string text = textForm(member(entry, "value"), "");
  const double sizeRatio = realOr(member(entry, "sizeRatio"), 0.046);
  // The size follows the frame's height, not the box: 0.046 * 480 = 22.08 gives 22. The floor is 8
  // pixels, but a frame lower than that caps it at its own height.
  const int fontPx = clampTo(roundHalfAway(sizeRatio * frameHeight), 8, frameHeight);

  const Json& stroke = member(entry, "stroke");
  const Json& widthRatio = member(stroke, "widthRatio");
  const Json& strokeColourMap = member(stroke, "color");
  int strokeWidth = 0;
  // Needs a boolean true and a numeric ratio. 0.003 * 480 = 1.44 gives a width of 1; a ratio that
  // rounds to 0 leaves the outline off.
  if (member(stroke, "enabled") == true && widthRatio.is_number()) {
    strokeWidth = clampTo(roundHalfAway(widthRatio.get<double>() * frameHeight), 0, 32);
  }
  const Colour strokeColour = colourOf(strokeColourMap);

  CatalogTextStyle look;
  look.opacity = realOr(member(entry, "opacity"), 1);
  look.shadow = member(entry, "shadow") == true;
  look.strokeWidth = strokeWidth;
  look.strokeRed = strokeColour.r;
  look.strokeGreen = strokeColour.g;
  look.strokeBlue = strokeColour.b;
  const std::string font = textForm(member(entry, "font"), "inter");
  // On success the catalogue has already applied opacity, shadow and stroke from `look`, so the
  // copies below must not be added.
  if (_paintCatalog(frame, box, text, font, fontPx, colour.r, colour.g, colour.b, look)) return;

  // The bitmap font has no alpha of its own: opacity does not apply, the shadow and the outline
  // are offset copies.
  if (look.shadow) _paintLine(frame, box, text, 0, 0, 0, 2, 2);
  // Here strokeWidth just switches the outline on: the copies sit one pixel away whatever its
  // value. They come after the shadow and before the text, so each layer covers the one beneath.
  if (strokeWidth > 0 && strokeColourMap.is_object()) {
    constexpr int kOffsets[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& offset : kOffsets) {
      _paintLine(frame, box, text, strokeColour.r, strokeColour.g, strokeColour.b, offset[0],
                 offset[1]);
    }
  }
  _paintLine(frame, box, text, colour.r, colour.g, colour.b);
}

}  // namespace

int _channel(const Json& value) {
  constexpr auto kLow = std::numeric_limits<int>::min();
  constexpr auto kHigh = std::numeric_limits<int>::max();
  // Tested before is_number_integer, which is also true for unsigned values; reading a huge one as
  // int64 could turn it negative.
  if (value.is_number_unsigned()) {
    return static_cast<int>(std::min<std::uint64_t>(value.get<std::uint64_t>(), kHigh));
  }
  if (value.is_number_integer()) return clampTo(value.get<std::int64_t>(), kLow, kHigh);
  if (value.is_number_float()) {
    const double real = value.get<double>();
    // The range test must precede the cast, because casting a real outside int's range is
    // undefined. 110.0 passes; 110.5 and 1e300 fall through to 0.
    if (std::isfinite(real) && std::trunc(real) == real && real >= kLow && real <= kHigh) {
      return static_cast<int>(real);
    }
  }
  return 0;
}

Raster markOverlay(const Raster* logo, const Json& document) {
  const FrameSize size = frameSize(textForm(member(document, "aspect"), ""),
                                   textForm(member(document, "quality"), ""));
  Raster frame(size.width, size.height);
  _paintMarks(frame, document, logo);
  return frame;
}

void _paintMarks(Raster& frame, const Json& document, const Raster* logo,
                 const std::optional<FrameSize>& shown) {
  const Json& logoMap = member(document, "logo");
  if (logoMap.is_object()) paintLogo(frame, logoMap, document, logo, shown);

  const Json& texts = member(document, "texts");
  if (!texts.is_array()) return;
  // Slots are counted before entries are checked, so an entry that is no object still uses up one
  // of the two.
  const std::size_t count = std::min<std::size_t>(texts.size(), 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (texts[i].is_object()) paintText(frame, texts[i], shown);
  }
}

void _blit(Raster& target, const Raster& source, const PixelBox& box) {
  const int sw = source.width();
  const int sh = source.height();
  // The smaller ratio keeps the shape: 100 x 50 in a 90 x 72 box scales by 0.9 to 90 x 45, with 13
  // rows left free above. Both source sides must be at least 1.
  const double scale =
      std::min(static_cast<double>(box.width) / sw, static_cast<double>(box.height) / sh);
  // The lower bound of 1 keeps a very flat or narrow image visible when a side would round to 0.
  const int dw = clampTo(roundHalfAway(sw * scale), 1, box.width);
  const int dh = clampTo(roundHalfAway(sh * scale), 1, box.height);
  const int ox = box.x + (box.width - dw) / 2;
  const int oy = box.y + (box.height - dh) / 2;
  for (int row = 0; row < dh; ++row) {
    const int ty = oy + row;
    if (ty < 0 || ty >= target.height()) continue;
    // Integer division picks the source row, computed wide so the product cannot overflow: 2
    // source pixels drawn over 4 are read as 0, 0, 1, 1.
    const int sy = clampTo(static_cast<long long>(sh) * row / dh, 0, sh - 1);
    for (int column = 0; column < dw; ++column) {
      const int tx = ox + column;
      if (tx < 0 || tx >= target.width()) continue;
      const int sx = clampTo(static_cast<long long>(sw) * column / dw, 0, sw - 1);
      const std::uint8_t* p = source.at(sx, sy);
      // Opaque and clear pixels short-cut the blend; the rule gives the same for them.
      if (p[3] == 0) continue;
      target.blend(tx, ty, p[0], p[1], p[2], p[3]);
    }
  }
}

bool _paintCatalog(Raster& raster, const PixelBox& box, const std::string& text,
                   const std::string& font, int fontPx, int r, int g, int b,
                   const CatalogTextStyle& style) {
  // The pixels come back box-sized, row by row with four bytes each, so (i, j) starts at (i *
  // width + j) * 4.
  const auto pixels = catalogPixels(font, text, fontPx, r, g, b, box.width, box.height, style);
  if (!pixels) return false;
  for (int i = 0; i < box.height; ++i) {
    for (int j = 0; j < box.width; ++j) {
      const std::uint8_t* p =
          pixels->data() +
          (static_cast<std::size_t>(i) * box.width + static_cast<std::size_t>(j)) * 4;
      if (p[3] == 0) continue;
      raster.blend(box.x + j, box.y + i, p[0], p[1], p[2], p[3]);
    }
  }
  return true;
}

void _paintLine(Raster& raster, const PixelBox& box, const std::string& text, int r, int g, int b,
                int dx, int dy) {
  std::u32string glyphs;
  for (const char32_t codePoint : decodeUtf8WithReplacement(text)) {
    if (codePoint > 32) glyphs.push_back(codePoint);
  }
  const long long n = static_cast<long long>(glyphs.size());
  // A glyph is 5 x 7 cells; a box under 6 x 8 cannot hold one with a margin, so nothing is drawn.
  if (n == 0 || box.width < 6 || box.height < 8) return;

  // Cell size starts at a tenth of the height and shrinks until the line leaves 4 pixels free.
  // "HELLO" in 40 x 20 starts at 2, needs 60 of 36 and drops to 1. It stops at 1, so a longer line
  // runs past both sides.
  int f = std::max(box.height / 10, 1);
  while (f > 1 && n * 6 * f > box.width - 4) --f;
  // A glyph advances by 6 cells, 5 of ink and 1 of gap; the last gap is taken off so the line
  // centres on its ink.
  const long long lineWidth = 6 * n * f - f;
  int left = static_cast<int>(box.x + dx + (box.width - lineWidth) / 2);
  const int top = box.y + dy + (box.height - 7 * f) / 2;

  for (const char32_t codePoint : glyphs) {
    const auto rows = _glyphRows(codePoint);
    for (int row = 0; row < 7; ++row) {
      for (int column = 0; column < 5; ++column) {
        // Bit 4 is the leftmost column: a row of 14 (01110) paints columns 1 to 3.
        if ((rows[row] >> (4 - column)) & 1) {
          raster.fill(left + column * f, top + row * f, f, f, r, g, b, 255);
        }
      }
    }
    left += 6 * f;
  }
}

}  // namespace vantle
