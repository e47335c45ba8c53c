#pragma once

// How far the preview's overlay stands from the movie's, box by box, in the terms a person looks
// at: where the box is painted, how the whole box differs, and how its ink (the letters, the
// button's face, the picture) differs, apart from the plate around it.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "local/render/raster.h"

namespace vantle::testing {

inline QImage premultiplied(const Raster& raster) {
  return QImage(raster.pixels().data(), raster.width(), raster.height(), raster.width() * 4,
                QImage::Format_RGBA8888)
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The bounds of the pixels of `area` whose colour (straight alpha) `counts`, right and bottom
// exclusive; empty for none.
template <typename Counts>
QRectF boundsWhere(const QImage& image, const QRect& area, Counts counts) {
  int left = area.right() + 1;
  int top = area.bottom() + 1;
  int right = -1;
  int bottom = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!counts(image.pixelColor(x, y))) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  return QRectF(QPointF(left, top), QPointF(right + 1, bottom + 1));
}

// The pixels of the area a layer covers (alpha above a quarter), right and bottom exclusive.
inline QRectF paintedIn(const QImage& image, const QRect& area) {
  return boundsWhere(image, area, [](const QColor& pixel) { return pixel.alpha() > 64; });
}

// The largest channel difference of two pixels (colour and alpha, premultiplied), of 255.
inline int channelGap(QRgb p, QRgb q) {
  return std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                   std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
}

// The mean over the area of the largest channel difference.
inline double meanDifference(const QImage& a, const QImage& b, const QRect& area) {
  double sum = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x)
      sum += channelGap(a.pixel(x, y), b.pixel(x, y));
  }
  return area.isEmpty() ? 0 : sum / (area.width() * area.height());
}

// The colour most pixels of the area have: a box's plate, where it has one.
inline QRgb commonestIn(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  }
  QRgb best = 0;
  int most = -1;
  for (const auto& [colour, count] : counts) {
    if (count > most) {
      best = colour;
      most = count;
    }
  }
  return best;
}

// A pixel shows ink when it stands apart, by more than this in some channel, from both the
// plate and the transparency around the box. Below it lie the soft edges of letters and plates.
inline constexpr int kInkThreshold = 48;

struct InkDifference {
  // The mean of the largest channel difference over the ink pixels, of 255.
  double mean = 0;
  int pixels = 0;
};

// Whether a pixel shows ink: it stands apart from both the plate and transparency.
inline bool showsInk(QRgb pixel, QRgb plate) {
  return channelGap(pixel, plate) > kInkThreshold && channelGap(pixel, 0) > kInkThreshold;
}

// The pixel at (x, y), or transparency outside the picture.
inline QRgb pixelOr(const QImage& image, int x, int y) {
  return image.rect().contains(x, y) ? image.pixel(x, y) : 0;
}

// Over the pixels of the area where ink shows in either picture, how far the two pictures are
// apart, with the movie's picture moved by (dx, dy). The plate is the movie's: a preview plate of
// another colour is all ink and all apart. A whole-box mean hides letters that differ: they
// cover a tenth of a caption's box or less.
inline InkDifference inkDifference(const QImage& preview, const QImage& movie, const QRect& area,
                                   int dx, int dy) {
  InkDifference result;
  if (area.isEmpty()) return result;
  const QRgb plate = commonestIn(movie, area);
  double sum = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = preview.pixel(x, y);
      const QRgb q = pixelOr(movie, x + dx, y + dy);
      if (!showsInk(p, plate) && !showsInk(q, plate)) continue;
      sum += channelGap(p, q);
      ++result.pixels;
    }
  }
  result.mean = result.pixels == 0 ? 0 : sum / result.pixels;
  return result;
}

// The ink difference with the movie's picture laid on the preview's as well as a shift of one
// pixel each way allows: the boxes may lie a pixel apart, and thin strokes a pixel apart differ
// wholly.
inline InkDifference alignedInkDifference(const QImage& preview, const QImage& movie,
                                          const QRect& area) {
  InkDifference best = inkDifference(preview, movie, area, 0, 0);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const InkDifference shifted = inkDifference(preview, movie, area, dx, dy);
      if (shifted.mean < best.mean) best = shifted;
    }
  }
  return best;
}

}  // namespace vantle::testing
