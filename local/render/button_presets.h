#pragma once

// The flat shapes of the overlay: the ten button presets of a "button_preset" logo, the ten text
// background styles (plates) behind captions, which also serve as the logo backdrop, and the
// shape primitives under them. Every colour blends with the raster's source-over rule and every
// primitive skips pixels outside the raster.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "local/render/output_geometry.h"
#include "local/render/raster.h"

namespace vantle {

// The brand colour of button bodies and accent strips, and the alpha it is drawn at.
inline constexpr int kBrandRed = 110;
inline constexpr int kBrandGreen = 36;
inline constexpr int kBrandBlue = 48;
inline constexpr int kBrandAlpha = 235;

// A point in whole pixels.
struct Point {
  int x = 0;
  int y = 0;

  bool operator==(const Point&) const = default;
};

// Draws one line of label text in a font of the catalogue over the whole box. The overlay painter
// supplies it: catalogue text, with its bitmap font where no catalogue pixels can be made.
using LabelPainter =
    std::function<void(Raster& raster, const PixelBox& box, const std::string& text,
                       const std::string& font, int fontPx, int r, int g, int b)>;

// A button body by preset ("pill", "rounded_rect", "sharp_rect", "circle_badge", "tag",
// "underline_bar", "outline_chip", "ribbon", "corner_bracket", "soft_card"; any other text is a
// pill), then its label in "inter" through paintLabel. An empty label draws nothing.
void _paintButton(Raster& raster, const PixelBox& box, const std::string& preset,
                  const std::string& label, const LabelPainter& paintLabel);

// The label's size and colour for a button preset, as _paintButton passes them on.
int _buttonLabelSize(const PixelBox& box);
std::array<int, 3> _buttonLabelColour(const std::string& preset);

// One text background style ("solid_bar", "rounded_pill", "soft_card", "left_accent",
// "outline_box", "highlight_marker", "lower_third", "caption_band", "blurred_plate"; any other
// text is a solid bar) in colour (r, g, b) at alpha.
void _paintPlate(Raster& raster, const PixelBox& box, const std::string& style, int r, int g, int b,
                 int alpha);

// A rounded rectangle; with inset above 0, only its ring of that width.
void _fillRound(Raster& raster, const PixelBox& box, int radius, int r, int g, int b, int alpha,
                int inset = 0);

// An ellipse filling the box, in the brand colour.
void _fillEllipse(Raster& raster, const PixelBox& box);

// The pixels of the box inside the polygon (even-odd rule), in the brand colour.
void _fillPolygon(Raster& raster, const PixelBox& box, const std::vector<Point>& points);

// Even-odd point-in-polygon test at integer pixel coordinates.
bool _inside(int px, int py, const std::vector<Point>& points);

// Outlines of the "tag" (arrow point on the right) and "ribbon" (notches on both ends) presets.
std::vector<Point> _tagPoints(const PixelBox& box);
std::vector<Point> _ribbonPoints(const PixelBox& box);

// The "corner_bracket" preset: an L at the top-left and one at the bottom-right.
void _cornerBracket(Raster& raster, const PixelBox& box);

}  // namespace vantle
