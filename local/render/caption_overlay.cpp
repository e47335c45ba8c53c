#include "local/render/caption_overlay.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/render/caption_fonts.h"
#include "local/render/output_geometry.h"
#include "local/render/overlay_painter.h"

namespace vantle {
namespace {

constexpr double kLineHeight = 1.1;  // times the font size
constexpr int kMaxLines = 3;
constexpr int kMaxShrinkSteps = 16;
constexpr double kShrink = 0.9;
constexpr double kMinSize = 8;
constexpr int kShadowAlpha = 0xCC;
constexpr double kShadowDx = 1;
constexpr double kShadowDy = 2;
constexpr double kShadowBlurRadius = 3;
// Qt works in points; at 72 dots per inch a point is a pixel, so real pixel sizes survive.
constexpr int kDotsPerMeter72Dpi = 2835;

const Json& member(const Json& map, const char* key) {
  static const Json absent;
  if (!map.is_object()) return absent;
  const auto found = map.find(key);
  return found == map.end() ? absent : *found;
}

// The one device every caption is measured against, so layout and painting agree.
QImage& textDevice() {
  static QImage device = [] {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(kDotsPerMeter72Dpi);
    image.setDotsPerMeterY(kDotsPerMeter72Dpi);
    return image;
  }();
  return device;
}

QFont captionFont(bool literata, double size) {
  registerCaptionFonts();
  QFont font;
  // The fallbacks "Inter" and "Literata" come with the family's substitutions.
  font.setFamily(QString::fromUtf8(literata ? kLiterataCyrillic : kInterCyrillic));
  font.setPointSizeF(size * 72.0 / textDevice().logicalDpiY());
  // Unhinted outlines scale with the real size, so each shrink step really shrinks the text.
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

// Whether a font draws its glyphs as colour pictures (the emoji fonts' bitmap or layer tables).
// Asked once per family: the tables of an emoji font are megabytes. The studio's preview paints
// on a worker while a render may paint on the event loop, so the answers are shared under a lock.
bool hasColourGlyphs(const QRawFont& font) {
  static std::mutex guard;
  static std::map<QString, bool> known;
  const std::lock_guard lock(guard);
  const QString family = font.familyName();
  const auto found = known.find(family);
  if (found != known.end()) return found->second;
  const bool colour = !font.fontTable("CBLC").isEmpty() || !font.fontTable("COLR").isEmpty() ||
                      !font.fontTable("sbix").isEmpty();
  known.emplace(family, colour);
  return colour;
}

// Line breaks in the text become the text engine's own line separator.
QString paragraphText(const std::string& text) {
  QString result = QString::fromStdString(text);
  result.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
  result.replace(QChar('\n'), QChar::LineSeparator);
  result.replace(QChar('\r'), QChar::LineSeparator);
  return result;
}

// One caption paragraph at one size: centred lines of the width limit, each kLineHeight times
// the size tall, at most kMaxLines of them, the last cut with an ellipsis when more would follow.
class Paragraph {
 public:
  Paragraph(const QString& text, bool literata, double size, double widthLimit)
      : _font(captionFont(literata, size)), _lineHeight(size * kLineHeight), _width(widthLimit) {
    const int needed = countLines(text);
    _exceeded = needed > kMaxLines;
    _body = layout(text, _exceeded ? kMaxLines - 1 : kMaxLines, 0);
    _lines = _body->lineCount();
    if (_exceeded) {
      const QTextLine kept = _body->lineAt(_body->lineCount() - 1);
      QString rest = text.mid(kept.textStart() + kept.textLength());
      rest.replace(QChar::LineSeparator, QChar(' '));
      const QFontMetricsF metrics(_font, &textDevice());
      _last = layout(metrics.elidedText(rest, Qt::ElideRight, _width), 1, _lines);
      _lines += 1;
    }
  }

  double height() const { return _lines * _lineHeight; }
  bool exceeded() const { return _exceeded; }
  int lines() const { return _lines; }

  QString lastLine() const {
    const QTextLayout& layout = _last ? *_last : *_body;
    if (layout.lineCount() == 0) return {};
    const QTextLine line = layout.lineAt(layout.lineCount() - 1);
    return layout.text().mid(line.textStart(), line.textLength());
  }

  void draw(QPainter& painter, const QPointF& origin) const {
    _body->draw(&painter, origin);
    if (_last) _last->draw(&painter, origin);
  }

  // The outlines of every glyph as drawn at origin.
  QPainterPath outline(const QPointF& origin) const {
    QPainterPath path;
    addGlyphs(path, *_body, origin);
    if (_last) addGlyphs(path, *_last, origin);
    return path;
  }

  QRectF bounds(const QPointF& origin) const {
    QRectF rect = _body->boundingRect();
    if (_last) rect = rect.united(_last->boundingRect());
    return rect.translated(origin);
  }

 private:
  QTextOption option() const {
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
  }

  int countLines(const QString& text) const {
    QTextLayout probe(text, _font, &textDevice());
    probe.setTextOption(option());
    probe.beginLayout();
    int count = 0;
    // One line past the limit is enough to know the limit is exceeded.
    while (count <= kMaxLines) {
      QTextLine line = probe.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(_width);
      ++count;
    }
    probe.endLayout();
    return count;
  }

  // A layout of at most maxLines lines, the first of them placed as line number firstLine.
  std::unique_ptr<QTextLayout> layout(const QString& text, int maxLines, int firstLine) const {
    auto result = std::make_unique<QTextLayout>(text, _font, &textDevice());
    result->setTextOption(option());
    result->setCacheEnabled(true);
    result->beginLayout();
    for (int i = 0; i < maxLines; ++i) {
      QTextLine line = result->createLine();
      if (!line.isValid()) break;
      line.setLineWidth(_width);
      // The font's ascent and descent shared out over the fixed line height, as in CSS: the
      // baseline sits where the ascent's share of the line ends.
      const double natural = line.ascent() + line.descent();
      const double ascent = natural > 0 ? line.ascent() * _lineHeight / natural : 0;
      const double top = (firstLine + i) * _lineHeight;
      line.setPosition(QPointF(0, top + ascent - line.ascent()));
    }
    result->endLayout();
    return result;
  }

  static void addGlyphs(QPainterPath& path, const QTextLayout& layout, const QPointF& origin) {
    for (const QGlyphRun& run : layout.glyphRuns()) {
      const QRawFont font = run.rawFont();
      // Colour glyphs (emoji) have no outline to stroke, and asking the font for one leaves Qt's
      // glyph cache of that size drawing them blank from then on.
      if (hasColourGlyphs(font)) continue;
      const QList<quint32> indexes = run.glyphIndexes();
      const QList<QPointF> positions = run.positions();
      for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
        path.addPath(font.pathForGlyph(indexes[i]).translated(origin + positions[i]));
      }
    }
  }

  QFont _font;
  double _lineHeight;
  double _width;
  bool _exceeded = false;
  int _lines = 0;
  std::unique_ptr<QTextLayout> _body;
  std::unique_ptr<QTextLayout> _last;
};

struct Fitted {
  std::unique_ptr<Paragraph> paragraph;
  double size = 0;
  int steps = 0;
};

// Shrinks until the text fits (no more than kMaxLines, no higher than maxHeight), at most
// kMaxShrinkSteps times. The size never goes below kMinSize, nor above the start size: when that
// is already below kMinSize it stays as it is.
Fitted fit(const QString& text, bool literata, double startSize, double widthLimit,
           double maxHeight) {
  Fitted fitted;
  fitted.size = startSize;
  fitted.paragraph = std::make_unique<Paragraph>(text, literata, startSize, widthLimit);
  const auto fits = [&] {
    return !fitted.paragraph->exceeded() && fitted.paragraph->height() <= maxHeight;
  };
  while (!fits() && fitted.steps < kMaxShrinkSteps) {
    fitted.size = std::min(std::max(fitted.size * kShrink, kMinSize), startSize);
    ++fitted.steps;
    fitted.paragraph = std::make_unique<Paragraph>(text, literata, fitted.size, widthLimit);
  }
  return fitted;
}

// A colour channel of a caption entry: an integer, of which the low 8 bits count.
int captionChannel(const Json& colour, const char* key) {
  const Json& value = member(colour, key);
  if (value.is_number_unsigned()) return static_cast<int>(value.get<std::uint64_t>() & 0xFF);
  if (value.is_number_integer()) return static_cast<int>(value.get<std::int64_t>() & 0xFF);
  throw QuotaException("render_failed");
}

QColor captionColour(const Json& colour, double opacity) {
  QColor result(captionChannel(colour, "r"), captionChannel(colour, "g"),
                captionChannel(colour, "b"));
  result.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return result;
}

// Everything one caption entry needs to be drawn, read before anything is painted.
struct Caption {
  PixelBox box;
  QString text;
  bool literata = false;
  double startSize = 0;
  QColor colour;
  bool shadow = false;
  bool stroke = false;
  QColor strokeColour;
  double strokeWidth = 0;
};

Caption readCaption(const Json& entry, int frameWidth, int frameHeight, const FrameSize& shown) {
  Caption caption;
  caption.box = scaledPixelBox(member(entry, "placement"), shown, frameWidth, frameHeight);
  const Json& value = member(entry, "value");
  caption.text = paragraphText(value.is_string() ? value.get<std::string>() : std::string());
  caption.literata = member(entry, "font") == "literata";
  const Json& sizeRatio = member(entry, "sizeRatio");
  if (!sizeRatio.is_number()) throw QuotaException("render_failed");
  caption.startSize = sizeRatio.get<double>() * frameHeight;
  // Qt has no font of size zero or below; only an invalid document asks for one.
  if (!(caption.startSize > 0)) throw QuotaException("render_failed");
  const Json& opacityValue = member(entry, "opacity");
  const double opacity = opacityValue.is_number() ? opacityValue.get<double>() : 1;
  caption.colour = captionColour(member(entry, "color"), opacity);
  caption.shadow = member(entry, "shadow") == true;
  const Json& stroke = member(entry, "stroke");
  if (stroke.is_object() && member(stroke, "enabled") == true) {
    const Json& widthRatio = member(stroke, "widthRatio");
    caption.stroke = true;
    caption.strokeColour = captionColour(member(stroke, "color"), opacity);
    caption.strokeWidth = widthRatio.is_number() ? widthRatio.get<double>() * frameHeight : 0;
  }
  return caption;
}

// A shadow's blur radius as a Gaussian's sigma, the usual conversion (radius / sqrt(3) + 0.5),
// and how far the blur reaches (three sigmas).
double shadowSigma() { return kShadowBlurRadius * 0.57735 + 0.5; }
int shadowReach() { return static_cast<int>(std::ceil(shadowSigma() * 3)); }

// A Gaussian blur of the alpha channel of a premultiplied black picture.
void blurShadow(QImage& image) {
  const double sigma = shadowSigma();
  const int reach = shadowReach();
  std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));
  double total = 0;
  for (int i = -reach; i <= reach; ++i) {
    total += kernel[static_cast<std::size_t>(i + reach)] = std::exp(-(i * i) / (2 * sigma * sigma));
  }
  for (double& weight : kernel) weight /= total;

  const int width = image.width();
  const int height = image.height();
  std::vector<double> alpha(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) alpha[static_cast<std::size_t>(y) * width + x] = qAlpha(row[x]);
  }
  std::vector<double> pass(alpha.size());
  const auto sample = [&](const std::vector<double>& from, int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0.0;
    return from[static_cast<std::size_t>(y) * width + x];
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (int i = -reach; i <= reach; ++i) {
        sum += kernel[static_cast<std::size_t>(i + reach)] * sample(alpha, x + i, y);
      }
      pass[static_cast<std::size_t>(y) * width + x] = sum;
    }
  }
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (int i = -reach; i <= reach; ++i) {
        sum += kernel[static_cast<std::size_t>(i + reach)] * sample(pass, x, y + i);
      }
      row[x] = qRgba(0, 0, 0, std::clamp(static_cast<int>(std::lround(sum)), 0, 255));
    }
  }
}

// The blurred shadow of the filled glyphs, drawn onto the layer under the text.
void paintShadow(QPainter& layer, const Paragraph& paragraph, const QPointF& origin,
                 const QSize& frame) {
  const int margin = shadowReach() + 2;
  const QPointF shadowOrigin = origin + QPointF(kShadowDx, kShadowDy);
  const QRect area = paragraph.bounds(shadowOrigin)
                         .toAlignedRect()
                         .adjusted(-margin, -margin, margin, margin)
                         .intersected(QRect(QPoint(0, 0), frame));
  if (area.isEmpty()) return;
  QImage shadow(area.size(), QImage::Format_ARGB32_Premultiplied);
  shadow.setDotsPerMeterX(kDotsPerMeter72Dpi);
  shadow.setDotsPerMeterY(kDotsPerMeter72Dpi);
  shadow.fill(Qt::transparent);
  {
    QPainter painter(&shadow);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(QColor(0, 0, 0, kShadowAlpha));
    paragraph.draw(painter, shadowOrigin - QPointF(area.topLeft()));
  }
  blurShadow(shadow);
  layer.drawImage(area.topLeft(), shadow);
}

void paintCaption(QPainter& layer, const Caption& caption, int frameWidth, int frameHeight) {
  const PixelBox& box = caption.box;
  const double widthLimit = std::clamp(box.width - 8, 1, frameWidth);
  const Fitted fitted =
      fit(caption.text, caption.literata, caption.startSize, widthLimit, box.height - 4.0);
  const Paragraph& paragraph = *fitted.paragraph;
  const QPointF origin(box.x + 4, box.y + (box.height - paragraph.height()) / 2);

  if (caption.shadow) paintShadow(layer, paragraph, origin, QSize(frameWidth, frameHeight));
  if (caption.stroke && caption.strokeWidth > 0) {
    QPen pen(caption.strokeColour, caption.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    layer.strokePath(paragraph.outline(origin), pen);
  }
  layer.setPen(caption.colour);
  paragraph.draw(layer, origin);
}

// Source-over of the straight-alpha picture onto the raster, with the raster's own rule, so the
// pixels the captions leave alone keep their bytes exactly.
void composite(Raster& frame, const QImage& picture) {
  const QImage straight = picture.convertToFormat(QImage::Format_RGBA8888);
  if (straight.isNull()) throw QuotaException("render_failed");
  for (int y = 0; y < frame.height(); ++y) {
    const std::uint8_t* row = straight.constScanLine(y);
    for (int x = 0; x < frame.width(); ++x) {
      const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 4;
      if (p[3] != 0) frame.blend(x, y, p[0], p[1], p[2], p[3]);
    }
  }
}

}  // namespace

void _paintCaptions(Raster& frame, const Json& texts, const std::optional<FrameSize>& shown) {
  if (!texts.is_array()) return;
  std::vector<Caption> captions;
  for (const Json& entry : texts) {
    if (!entry.is_object()) continue;
    captions.push_back(readCaption(entry, frame.width(), frame.height(),
                                   shown.value_or(FrameSize{frame.width(), frame.height()})));
  }
  if (captions.empty()) return;

  QImage layer(frame.width(), frame.height(), QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) throw QuotaException("render_failed");
  layer.setDotsPerMeterX(kDotsPerMeter72Dpi);
  layer.setDotsPerMeterY(kDotsPerMeter72Dpi);
  layer.fill(Qt::transparent);
  {
    QPainter painter(&layer);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    for (const Caption& caption : captions) {
      paintCaption(painter, caption, frame.width(), frame.height());
    }
  }
  composite(frame, layer);
}

CaptionFit _fitCaption(const std::string& text, bool literata, double startSize, double widthLimit,
                       double maxHeight) {
  const Fitted fitted = fit(paragraphText(text), literata, startSize, widthLimit, maxHeight);
  CaptionFit result;
  result.size = fitted.size;
  result.steps = fitted.steps;
  result.height = fitted.paragraph->height();
  result.lines = fitted.paragraph->lines();
  result.exceeded = fitted.paragraph->exceeded();
  result.lastLine = fitted.paragraph->lastLine().toStdString();
  return result;
}

namespace {

// The document with every caption value blank: the painter draws the logo, its backdrop and the
// plates from it without any glyph of its own, the text engine sets them all afterwards.
Json blankCaptions(const Json& document, bool& anyText) {
  Json blank = document;
  anyText = false;
  if (blank.is_object() && blank.contains("texts") && blank["texts"].is_array()) {
    for (Json& entry : blank["texts"]) {
      if (!entry.is_object()) continue;
      entry["value"] = "";
      anyText = true;
    }
  }
  return blank;
}

}  // namespace

QCoro::Task<Raster> captionOverlay(Json document, std::optional<Raster> logo) {
  bool anyText = false;
  const Json blank = blankCaptions(document, anyText);
  Raster frame = markOverlay(logo ? &*logo : nullptr, blank);
  if (anyText) _paintCaptions(frame, member(document, "texts"));
  co_return frame;
}

Raster captionOverlayAt(const Json& document, const Raster* logo, int width, int height) {
  bool anyText = false;
  const Json blank = blankCaptions(document, anyText);
  // The placements are the movie's: its boxes, scaled to the picture.
  const auto word = [&document](const char* key) {
    const Json& value = member(document, key);
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  const FrameSize movie = frameSize(word("aspect"), word("quality"));
  Raster frame(width, height);
  _paintMarks(frame, blank, logo, movie);
  if (anyText) _paintCaptions(frame, member(document, "texts"), movie);
  return frame;
}

}  // namespace vantle
