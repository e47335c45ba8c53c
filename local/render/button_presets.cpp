/*
 * Paints button bodies and text plates into a raster by comparing the preset or style name and
 * passing sizes derived from the box to a few shape helpers. Straight strips go through the
 * raster's own fill, while rounded shapes, ellipses and polygons test the box pixel by pixel and
 * blend the hits. A button gets its label last, through the supplied painter, so the text lies
 * over the body. Because colours blend, painting a shape twice gives a denser result.
 */
#include "local/render/button_presets.h"

#include <algorithm>
#include <cmath>

namespace vantle {
namespace {

constexpr std::array<int, 3> kLabelLight = {247, 243, 238};

// Every division of pixel counts here is an integer division that drops the remainder (a
// 108-pixel caption band has a 10-row strip), so the shapes come out the same wherever they are
// drawn.

// min(max(v, lo), hi): when the bounds cross (tiny boxes) the upper one wins, never a throw.
int clampTo(int value, int lo, int hi) { return std::min(std::max(value, lo), hi); }

void brandFill(Raster& raster, int x, int y, int width, int height) {
  raster.fill(x, y, width, height, kBrandRed, kBrandGreen, kBrandBlue, kBrandAlpha);
}

// Calls paint(px, py) for every pixel of the box that lies inside the raster.
template <typename Paint>
void forEachPixel(const Raster& raster, const PixelBox& box, Paint paint) {
  // Cutting the loop bounds here keeps the direct raster.at() calls of the shape helpers in range;
  // a box wholly outside leaves an empty loop.
  const int left = std::max(box.x, 0);
  const int top = std::max(box.y, 0);
  const int right = std::min(box.x + box.width, raster.width());
  const int bottom = std::min(box.y + box.height, raster.height());
  for (int py = top; py < bottom; ++py) {
    for (int px = left; px < right; ++px) paint(px, py);
  }
}

// Whether (px, py) is within `radius` of the rectangle left after taking radius off every side
// of the box; the nearest point uses the crossing-safe clamp, so a radius of half the side
// still works.
bool inRound(int px, int py, const PixelBox& box, int radius) {
  // With a radius of half an even side the bounds cross: y 20, height 40 and radius 20 give 40 and
  // 39, so every row measures from 39.
  const int nearestX = clampTo(px, box.x + radius, box.x + box.width - radius - 1);
  const int nearestY = clampTo(py, box.y + radius, box.y + box.height - radius - 1);
  const long long dx = px - nearestX;
  const long long dy = py - nearestY;
  return dx * dx + dy * dy <= static_cast<long long>(radius) * radius;
}

bool inBox(int px, int py, const PixelBox& box) {
  return px >= box.x && py >= box.y && px < box.x + box.width && py < box.y + box.height;
}

}  // namespace

int _buttonLabelSize(const PixelBox& box) {
  // Height 40 gives 16.8, so 17; height 10 gives 4, raised to 8; height 6 gives 3, raised to 8 and
  // then cut to 6 by the box.
  return clampTo(static_cast<int>(std::lround(box.height * 0.42)), 8, box.height);
}

std::array<int, 3> _buttonLabelColour(const std::string& preset) {
  if (preset == "outline_chip" || preset == "underline_bar") {
    return {kBrandRed, kBrandGreen, kBrandBlue};
  }
  return kLabelLight;
}

void _paintButton(Raster& raster, const PixelBox& box, const std::string& preset,
                  const std::string& label, const LabelPainter& paintLabel) {
  const int h = box.height;
  if (preset == "sharp_rect") {
    brandFill(raster, box.x, box.y, box.width, h);
  } else if (preset == "circle_badge") {
    _fillEllipse(raster, box);
  } else if (preset == "outline_chip") {
    // A chip 45 high gets a ring of 4. For one 5 high, 0 is raised to 2 and then cut to 1; at
    // height 2 the cap is 0, and _fillRound then fills the shape solid.
    _fillRound(raster, box, h / 2, kBrandRed, kBrandGreen, kBrandBlue, kBrandAlpha,
               clampTo(h / 10, 2, h / 3));
  } else if (preset == "underline_bar") {
    const int t = clampTo(h / 6, 4, h);
    brandFill(raster, box.x, box.y + h - t, box.width, t);
  } else if (preset == "tag") {
    _fillPolygon(raster, box, _tagPoints(box));
  } else if (preset == "ribbon") {
    _fillPolygon(raster, box, _ribbonPoints(box));
  } else if (preset == "corner_bracket") {
    _cornerBracket(raster, box);
  } else if (preset == "soft_card") {
    _fillRound(raster, box, h / 5, kBrandRed, kBrandGreen, kBrandBlue, 160);
  } else if (preset == "rounded_rect") {
    _fillRound(raster, box, h / 6, kBrandRed, kBrandGreen, kBrandBlue, kBrandAlpha);
  } else {
    _fillRound(raster, box, h / 2, kBrandRed, kBrandGreen, kBrandBlue, kBrandAlpha);
  }
  if (label.empty() || !paintLabel) return;
  const auto [r, g, b] = _buttonLabelColour(preset);
  paintLabel(raster, box, label, "inter", _buttonLabelSize(box), r, g, b);
}

void _paintPlate(Raster& raster, const PixelBox& box, const std::string& style, int r, int g, int b,
                 int alpha) {
  const int x = box.x, y = box.y, w = box.width, h = box.height;
  if (style == "rounded_pill") {
    _fillRound(raster, box, h / 2, r, g, b, alpha);
  } else if (style == "soft_card") {
    _fillRound(raster, box, h / 5, r, g, b, alpha);
  } else if (style == "left_accent") {
    raster.fill(x, y, w, h, r, g, b, alpha);
    brandFill(raster, x, y, clampTo(w / 24, 4, w), h);
  } else if (style == "outline_box") {
    const int t = clampTo(h / 12, 2, h / 3);
    // The side strips overlap the top and bottom ones: the corners are blended twice.
    raster.fill(x, y, w, t, r, g, b, alpha);
    raster.fill(x, y + h - t, w, t, r, g, b, alpha);
    raster.fill(x, y, t, h, r, g, b, alpha);
    raster.fill(x + w - t, y, t, h, r, g, b, alpha);
  } else if (style == "highlight_marker") {
    raster.fill(x, y + h / 2, w, h - h / 2, r, g, b, alpha);
  } else if (style == "lower_third") {
    raster.fill(0, y, raster.width(), h, r, g, b, alpha);
  } else if (style == "caption_band") {
    raster.fill(x, y, w, h, r, g, b, alpha);
    brandFill(raster, x, y, w, clampTo(h / 10, 3, h));
  } else if (style == "blurred_plate") {
    raster.fill(x, y, w, h, 0, 0, 0, 90);
  } else {
    raster.fill(x, y, w, h, r, g, b, alpha);
  }
}

void _fillRound(Raster& raster, const PixelBox& box, int radius, int r, int g, int b, int alpha,
                int inset) {
  const int w = box.width, h = box.height;
  if (w < 2 || h < 2) return;
  // The height limit comes first and is kept apart, because the hole's radius starts from it
  // rather than from the width-limited one. A 120 x 40 box with radius 20 and inset 4 gets a 112 x
  // 32 hole of radius 16.
  const int heightRadius = clampTo(radius, 0, h / 2);
  const int outerRadius = clampTo(heightRadius, 0, w / 2);

  // A hole under two pixels either way is dropped and the shape is filled solid; the hole's size
  // below may then be negative, but no pixel is tested against it.
  const bool hasHole = inset > 0 && w - 2 * inset > 1 && h - 2 * inset > 1;
  const PixelBox hole{box.x + inset, box.y + inset, w - 2 * inset, h - 2 * inset};
  const int holeRadius = clampTo(std::max(0, heightRadius - inset), 0, hole.width / 2);

  forEachPixel(raster, box, [&](int px, int py) {
    if (!inRound(px, py, box, outerRadius)) return;
    // The box test is needed as well: for a hole 32 high from row 24 with radius 16, rows measure
    // from 39, so row 23 is exactly 16 away and would pass the round test, costing the ring its
    // inner row.
    if (hasHole && inBox(px, py, hole) && inRound(px, py, hole, holeRadius)) return;
    sourceOver(raster.at(px, py), r, g, b, alpha);
  });
}

void _fillEllipse(Raster& raster, const PixelBox& box) {
  const double rx = box.width / 2.0;
  const double ry = box.height / 2.0;
  if (rx < 1 || ry < 1) return;
  const double cx = box.x + rx;
  const double cy = box.y + ry;
  forEachPixel(raster, box, [&](int px, int py) {
    const double u = (px + 0.5 - cx) / rx;
    const double v = (py + 0.5 - cy) / ry;
    if (u * u + v * v <= 1) {
      sourceOver(raster.at(px, py), kBrandRed, kBrandGreen, kBrandBlue, kBrandAlpha);
    }
  });
}

void _fillPolygon(Raster& raster, const PixelBox& box, const std::vector<Point>& points) {
  forEachPixel(raster, box, [&](int px, int py) {
    if (_inside(px, py, points)) {
      sourceOver(raster.at(px, py), kBrandRed, kBrandGreen, kBrandBlue, kBrandAlpha);
    }
  });
}

bool _inside(int px, int py, const std::vector<Point>& points) {
  bool inside = false;
  if (points.empty()) return inside;
  // The index j trails i and starts at the last point, so the closing edge is tested too; size() -
  // 1 would wrap round for an empty list, hence the return above.
  for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    const Point& a = points[i];
    const Point& b = points[j];
    // True only for an edge whose ends lie on different sides of the row, which skips level edges
    // and so rules out a zero divisor. Comparing with < assigns a vertex on the row to one side,
    // so an outline passing through it is not counted twice.
    if ((py < a.y) != (py < b.y)) {
      const double crossing =
          static_cast<double>(b.x - a.x) * (py - a.y) / static_cast<double>(b.y - a.y) + a.x;
      if (px < crossing) inside = !inside;
    }
  }
  return inside;
}

std::vector<Point> _tagPoints(const PixelBox& box) {
  const int x = box.x, y = box.y, w = box.width, h = box.height;
  return {{x, y}, {x + w - h / 2, y}, {x + w, y + h / 2}, {x + w - h / 2, y + h}, {x, y + h}};
}

std::vector<Point> _ribbonPoints(const PixelBox& box) {
  const int x = box.x, y = box.y, w = box.width, h = box.height;
  return {{x, y},         {x + w, y}, {x + w - h / 3, y + h / 2},
          {x + w, y + h}, {x, y + h}, {x + h / 3, y + h / 2}};
}

void _cornerBracket(Raster& raster, const PixelBox& box) {
  const int x = box.x, y = box.y, w = box.width, h = box.height;
  // A third of the shorter side; below 6 pixels it is at most 1 and nothing is drawn.
  const int a = std::min(w, h) / 3;
  if (a <= 1) return;
  brandFill(raster, x, y, a, 4);
  brandFill(raster, x, y, 4, a);
  brandFill(raster, x + w - a, y + h - 4, a, 4);
  brandFill(raster, x + w - 4, y + h - a, 4, a);
}

}  // namespace vantle
