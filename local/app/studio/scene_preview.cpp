#include "local/app/studio/scene_preview.h"

#include <QBuffer>
#include <QFile>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "local/app/pages/view_refresh.h"
#include "local/app/state/copy.h"
#include "local/app/studio/layer_design_controls.h"
#include "local/channel/quota_exception.h"
#include "local/process/entry_guard.h"
#include "local/process/on_worker.h"
#include "local/render/caption_fonts.h"
#include "local/render/caption_overlay.h"
#include "local/render/raster.h"
#include "local/render/video_logo_matte.h"

namespace vantle {
namespace {

constexpr double kCornerRadius = 14;
const QColor kStandInLeft(0x15, 0x3C, 0x35);
const QColor kStandInRight(0x53, 0x9B, 0x87);

// Without a frame a gradient stands in, in the fill and in the frame rectangle alike.
void paintStandIn(QPainter& painter, const QRectF& rect) {
  QLinearGradient gradient(rect.topLeft(), rect.topRight());
  gradient.setColorAt(0, kStandInLeft);
  gradient.setColorAt(1, kStandInRight);
  painter.fillRect(rect, gradient);
}

// The image scaled to cover `size`, centred and cut to it.
QImage coverImage(const QImage& image, const QSize& size) {
  const QImage scaled =
      image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const QPoint offset((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2);
  return scaled.copy(QRect(offset, size));
}

std::vector<double> gaussianKernel(double sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
  std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    const double weight = std::exp(-(i * i) / (2 * sigma * sigma));
    kernel.at(static_cast<std::size_t>(i + radius)) = weight;
    sum += weight;
  }
  for (double& weight : kernel) weight /= sum;
  return kernel;
}

// One pass of the separable blur, along rows (horizontal) or columns.
QImage blurPass(const QImage& source, const std::vector<double>& kernel, bool horizontal) {
  QImage target(source.size(), QImage::Format_ARGB32_Premultiplied);
  const int radius = static_cast<int>(kernel.size() / 2);
  const int width = source.width();
  const int height = source.height();
  for (int y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<QRgb*>(target.scanLine(y));
    for (int x = 0; x < width; ++x) {
      double channels[4] = {0, 0, 0, 0};
      for (int k = -radius; k <= radius; ++k) {
        const int sx = horizontal ? std::clamp(x + k, 0, width - 1) : x;
        const int sy = horizontal ? y : std::clamp(y + k, 0, height - 1);
        const QRgb pixel = reinterpret_cast<const QRgb*>(source.constScanLine(sy))[sx];
        const double weight = kernel.at(static_cast<std::size_t>(k + radius));
        channels[0] += weight * qRed(pixel);
        channels[1] += weight * qGreen(pixel);
        channels[2] += weight * qBlue(pixel);
        channels[3] += weight * qAlpha(pixel);
      }
      out[x] = qRgba(
          static_cast<int>(std::lround(channels[0])), static_cast<int>(std::lround(channels[1])),
          static_cast<int>(std::lround(channels[2])), static_cast<int>(std::lround(channels[3])));
    }
  }
  return target;
}

// A white watermark sign: a drop with a small wave, for a logo without a readable image.
void paintWatermarkIcon(QPainter& painter, const QRectF& box) {
  const double side = std::min(box.width(), box.height()) * 0.7;
  const QRectF icon(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  QPainterPath drop;
  drop.moveTo(icon.center().x(), icon.top());
  drop.cubicTo(icon.right(), icon.top() + side * 0.45, icon.right(), icon.bottom(),
               icon.center().x(), icon.bottom());
  drop.cubicTo(icon.left(), icon.bottom(), icon.left(), icon.top() + side * 0.45, icon.center().x(),
               icon.top());
  painter.setPen(QPen(Qt::white, std::max(1.0, side / 12)));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(drop);
}

}  // namespace

double canvasRatio(const std::string& aspect) {
  if (aspect == "r16x9") return 16.0 / 9.0;
  if (aspect == "r1x1") return 1.0;
  return 9.0 / 16.0;
}

QRectF containRect(const QRectF& area, double ratio) {
  if (area.isEmpty() || ratio <= 0) return area;
  double width = area.width();
  double height = width / ratio;
  if (height > area.height()) {
    height = area.height();
    width = height * ratio;
  }
  return {area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width,
          height};
}

QRectF layerBox(const LayerPlacement& placement, const QSizeF& size) {
  return {placement.x * size.width(), placement.y * size.height(), placement.width * size.width(),
          placement.height * size.height()};
}

LayerPlacement draggedPlacement(const LayerPlacement& placement, QPointF delta,
                                const QSizeF& size) {
  LayerPlacement moved = placement;
  if (size.width() > 0) {
    moved.x =
        std::clamp(placement.x + delta.x() / size.width(), 0.0, std::max(0.0, 1 - placement.width));
  }
  if (size.height() > 0) {
    moved.y = std::clamp(placement.y + delta.y() / size.height(), 0.0,
                         std::max(0.0, 1 - placement.height));
  }
  return moved;
}

QImage gaussianBlurred(const QImage& image, double sigma) {
  QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (sigma <= 0 || source.isNull()) return source;
  const std::vector<double> kernel = gaussianKernel(sigma);
  return blurPass(blurPass(source, kernel, true), kernel, false);
}

QImage previewBlurred(const QImage& image, double sigma) {
  if (sigma <= kReducedBlurSigma || image.isNull()) return gaussianBlurred(image, sigma);
  // A wide Gaussian keeps nothing finer than a fraction of its sigma, so a copy reduced until
  // the sigma is a few pixels carries all of it; the work falls with the cube of the reduction.
  const double reduction = sigma / kReducedBlurSigma;
  const QSize reduced(std::max(1, static_cast<int>(std::lround(image.width() / reduction))),
                      std::max(1, static_cast<int>(std::lround(image.height() / reduction))));
  const QImage small = image.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const double sx = static_cast<double>(reduced.width()) / image.width();
  return gaussianBlurred(small, sigma * sx)
      .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QRectF videoLogoRect(const Json& document, const QSize& logo, const QSizeF& size) {
  if (logo.isEmpty() || size.isEmpty() || !document.is_object()) return {};
  const auto word = [&document](const char* key) {
    const auto found = document.find(key);
    return found != document.end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
  };
  const auto mark = document.find("logo");
  if (mark == document.end() || !mark->is_object() || !mark->contains("placement")) return {};
  try {
    const FrameSize movie = frameSize(word("aspect"), word("quality"));
    const PixelBox box = pixelBox(mark->at("placement"), movie.width, movie.height);
    // ffmpeg's scale with force_original_aspect_ratio=decrease: av_rescale rounds to the nearest.
    const long long iw = logo.width();
    const long long ih = logo.height();
    const int width =
        static_cast<int>(std::min<long long>(box.width, (box.height * iw + ih / 2) / ih));
    const int height =
        static_cast<int>(std::min<long long>(box.height, (box.width * ih + iw / 2) / iw));
    const int x = box.x + (box.width - width) / 2;
    const int y = box.y + (box.height - height) / 2;
    const double sx = size.width() / movie.width;
    const double sy = size.height() / movie.height;
    return {x * sx, y * sy, width * sx, height * sy};
  } catch (const CodedFailure&) {
    // A document the render refuses shows no video logo in the movie.
    return {};
  }
}

namespace {

// The logo map of a document whose logo is a video, or none.
const Json* videoLogoOf(const Json& document) {
  if (!document.is_object()) return nullptr;
  const auto logo = document.find("logo");
  if (logo == document.end() || !logo->is_object()) return nullptr;
  const auto kind = logo->find("kind");
  if (kind == logo->end() || *kind != "video_overlay") return nullptr;
  return &*logo;
}

bool removesBackground(const Json& logo) {
  const auto remove = logo.find("removeBackground");
  return remove != logo.end() && remove->is_boolean() && remove->get<bool>();
}

// A video mark's frame as it is and as the render's background removal leaves it.
struct MarkFrames {
  QImage frame;
  QImage matted;
  QSize size;  // the frame's own size, which the movie fits to the logo's box
};

MarkFrames markFramesOf(const QString& path) {
  MarkFrames frames;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return frames;
  QByteArray bytes = file.readAll();
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  const QImage image = reader.read().convertToFormat(QImage::Format_RGBA8888);
  if (image.isNull() || image.width() < 1 || image.height() < 1) return frames;
  frames.frame = image;
  frames.size = image.size();
  QImage matted = image.copy();
  // RGBA8888 rows hold no padding, so the picture is the frame buffer the movie's copy is
  // made from.
  removeBackground(std::span<char>(reinterpret_cast<char*>(matted.bits()),
                                   static_cast<std::size_t>(matted.sizeInBytes())),
                   matted.width());
  frames.matted = std::move(matted);
  // No logo box is larger than the canvas: kept at most the canvas's size, the frame is fitted to
  // a new box at each slider step from a few pixels instead of from a full-size logo.
  const QSize most(kPreviewMaxWidth, kPreviewMaxHeight);
  if (image.width() > most.width() || image.height() > most.height()) {
    frames.frame = frames.frame.scaled(most, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    frames.matted = frames.matted.scaled(most, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return frames;
}

// A raster of straight-alpha RGBA as a picture the toolkit draws.
QImage pictureOf(const Raster& raster) {
  return QImage(raster.pixels().data(), raster.width(), raster.height(), raster.width() * 4,
                QImage::Format_RGBA8888)
      .copy();
}

// The mark as the overlay painter takes it: its first frame in straight-alpha RGBA.
std::optional<Raster> markRaster(const QImage& mark) {
  const QImage image = mark.convertToFormat(QImage::Format_RGBA8888);
  if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
  Raster raster(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y) {
    std::copy_n(image.constScanLine(y), static_cast<std::size_t>(image.width()) * 4,
                raster.at(0, y));
  }
  return raster;
}

}  // namespace

// ---- SceneBorder ----

SceneBorder::SceneBorder(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName("scene-border");
}

void SceneBorder::setValues(const QRectF& frame, const std::string& style, double width,
                            const QColor& colour) {
  if (frame == _frame && style == _style && width == _width && colour == _colour) return;
  _frame = frame;
  _style = style;
  _width = width;
  _colour = colour;
  update();
}

void SceneBorder::paintEvent(QPaintEvent*) {
  ++_paints;
  if (_width <= 0 || _style == "none" || _frame.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipRect(_frame);
  QLinearGradient gradient(_frame.topLeft(), _frame.topRight());
  if (_style == "vibrant") {
    gradient.setColorAt(0, QColor(0x24, 0xD3, 0xB5));
    gradient.setColorAt(0.5, QColor(0x98, 0x64, 0xF5));
    gradient.setColorAt(1, QColor(0xFF, 0x93, 0x60));
  } else if (_style == "gradient") {
    const QColor light = QColor::fromRgbF(
        static_cast<float>(_colour.redF() + (1 - _colour.redF()) * 0.35),
        static_cast<float>(_colour.greenF() + (1 - _colour.greenF()) * 0.35),
        static_cast<float>(_colour.blueF() + (1 - _colour.blueF()) * 0.35), _colour.alphaF());
    gradient.setColorAt(0, _colour);
    gradient.setColorAt(1, light);
  } else {
    gradient.setColorAt(0, _colour);
    gradient.setColorAt(1, _colour);
  }
  // A line twice the width on the frame's edge, clipped to the frame: the band lies inside.
  painter.setPen(QPen(QBrush(gradient), _width * 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(_frame);
}

// ---- The layers ----

// One draggable box: the logo or the caption.
class SceneLayer : public QWidget {
 public:
  using Moved = std::function<void(LayerPlacement)>;

  SceneLayer(const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    setCursor(Qt::OpenHandCursor);
  }
  void setMoved(Moved moved) { _moved = std::move(moved); }
  void setPlacement(const LayerPlacement& placement, const QSizeF& canvas) {
    setPlacement(placement, placement, canvas);
  }
  // A box drawn at `box` that moves `placement` when dragged: a caption box shifted from the
  // caption layout still moves the layout, so every caption box follows the same drag.
  void setPlacement(const LayerPlacement& placement, const LayerPlacement& box,
                    const QSizeF& canvas) {
    _placement = placement;
    _canvas = canvas;
    setGeometry(layerBox(box, canvas).toRect());
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    _dragging = true;
    _last = event->globalPosition();
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!_dragging) return;
    const QPointF delta = event->globalPosition() - _last;
    _last = event->globalPosition();
    // Each step moves from the place the last step gave, so a box held at an edge follows the
    // pointer again as soon as it turns back.
    _placement = draggedPlacement(_placement, delta, _canvas);
    if (_moved) _moved(_placement);
  }
  void mouseReleaseEvent(QMouseEvent*) override { _dragging = false; }

 private:
  Moved _moved;
  LayerPlacement _placement;
  QSizeF _canvas;
  bool _dragging = false;
  QPointF _last;
};

// The logo's handle. The overlay paints what the movie shows; the handle itself draws what the
// overlay cannot: a video mark, by a frame of it where the movie lays the video, or a stand-in
// while that frame is not there or for a logo kind without its mark yet. Neither has a backdrop
// in the movie.
class LogoLayer : public SceneLayer {
 public:
  explicit LogoLayer(QWidget* parent) : SceneLayer(QStringLiteral("scene-logo"), parent) {}
  // `mark` is the first frame of the file at `markPath`.
  void setContent(const std::optional<std::string>& markPath, const QImage& mark, double opacity,
                  bool standIn) {
    if (markPath != _markPath) {
      _markPath = markPath;
      _image = mark;
    }
    _opacity = opacity;
    _standIn = standIn;
    update();
  }
  // A video mark's frame and where, in the handle's pixels, the movie shows it; a null frame
  // or an empty place leaves the stand-in.
  void setVideoFrame(const QImage& frame, const QRectF& target) {
    _videoTarget = target;
    if (target.isEmpty() || frame.isNull()) {
      _video = QImage();
      _videoKey = 0;
      return;
    }
    // Scaled once for each frame and size, averaging as the movie's scaler does, so a slider
    // step repaints a picture of the box's few pixels and not a full-size logo.
    const QSize size(std::max(1, static_cast<int>(std::lround(target.width()))),
                     std::max(1, static_cast<int>(std::lround(target.height()))));
    if (frame.cacheKey() == _videoKey && size == _video.size()) return;
    _video = frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    _videoKey = frame.cacheKey();
  }
  bool showsImage() const { return _standIn && !_image.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!_standIn) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(std::clamp(_opacity, 0.0, 1.0));
    if (!_video.isNull()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(_videoTarget, _video);
      return;
    }
    if (_image.isNull()) {
      paintWatermarkIcon(painter, QRectF(rect()));
      return;
    }
    const QRectF target =
        containRect(QRectF(rect()), static_cast<double>(_image.width()) / _image.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, _image);
  }

 private:
  std::optional<std::string> _markPath;
  QImage _image;
  QImage _video;
  qint64 _videoKey = 0;
  QRectF _videoTarget;
  double _opacity = 1;
  bool _standIn = false;
};

// The logo, its backdrop, the plates and the captions as the render's overlay painter draws them
// at the canvas's size: the movie's layer, scaled down. It lies above the border and under the
// handles the user drags.
//
// The painter may run ffmpeg for a button's label (a tenth of a second for each label or size not
// drawn before), so it paints on a worker of the layer's own and the layer shows the last picture
// finished meanwhile; a slider step then costs the event loop only the copy of the document. One
// picture is painted at a time: edits made while it paints wait as one, the newest, so a drag never
// queues a picture per step.
class OverlayLayer : public QWidget {
 public:
  explicit OverlayLayer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName("scene-overlay");
    // The fonts are registered and the catalogue's folder first read here, on the event loop's
    // thread, so a worker only ever reads what is already set.
    registerCaptionFonts();
    _pool.setMaxThreadCount(1);
    connect(&_painting, &QFutureWatcher<Painted>::finished, this,
            guardedSlot("preview overlay", [this] { _landed(); }));
  }
  ~OverlayLayer() override {
    // A picture being painted is waited for, so nothing of the layer's runs on after it.
    _painting.disconnect(this);
    _pool.waitForDone();
  }

  // `mark` is the first frame of the file at `markPath`.
  void setDocument(const Json& document, const std::optional<std::string>& markPath,
                   const QImage& mark, const QSize& size) {
    if (markPath != _markPath) {
      _markPath = markPath;
      std::optional<Raster> raster = markRaster(mark);
      _mark = raster ? std::make_shared<const Raster>(std::move(*raster)) : nullptr;
      _key.clear();
    }
    std::string key = document.is_object() ? document.dump() : std::string();
    if (key == _key && size == _size) return;
    _key = std::move(key);
    _size = size;
    const int generation = ++_requested;
    if (!document.is_object() || size.isEmpty()) {
      _waiting.reset();
      _show(generation, QImage());
      return;
    }
    _waiting = Request{generation, document, _mark, size};
    if (!_painting.isRunning()) _paintNext();
  }
  const QImage& picture() const { return _picture; }
  // Whether the picture shown is the one of the last document given.
  bool current() const { return _shown == _requested; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (_picture.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Until the picture of a new canvas size is painted, the last one stretches to it.
    painter.drawImage(QRectF(rect()), _picture);
  }

 private:
  struct Request {
    int generation = 0;
    Json document;
    std::shared_ptr<const Raster> mark;
    QSize size;
  };
  struct Painted {
    int generation = 0;
    QImage picture;
    std::exception_ptr failure;
  };

  void _paintNext() {
    if (!_waiting) return;
    Request request = std::move(*_waiting);
    _waiting.reset();
    // The request is the worker's own copy: the layer may change or go while it paints.
    _painting.setFuture(QtConcurrent::run(&_pool, [request = std::move(request)] {
      Painted painted;
      painted.generation = request.generation;
      try {
        painted.picture = pictureOf(captionOverlayAt(request.document, request.mark.get(),
                                                     request.size.width(), request.size.height()));
      } catch (const CodedFailure&) {
        // A document the painter refuses is one the render refuses too: the movie shows no
        // overlay, and neither does the preview.
      } catch (...) {
        painted.failure = std::current_exception();
      }
      return painted;
    }));
  }

  void _landed() {
    Painted painted = _painting.result();
    _paintNext();
    if (painted.failure) std::rethrow_exception(painted.failure);
    _show(painted.generation, std::move(painted.picture));
  }

  // A picture older than the one shown never replaces it.
  void _show(int generation, QImage picture) {
    if (generation <= _shown) return;
    _shown = generation;
    _picture = std::move(picture);
    update();
  }

  std::optional<std::string> _markPath;
  std::shared_ptr<const Raster> _mark;
  std::string _key;
  QSize _size;
  QImage _picture;
  int _requested = 0;
  int _shown = 0;
  std::optional<Request> _waiting;
  // Declared before the watcher: the pool outlives it, so a finished picture is never reported
  // to a layer that has gone.
  QThreadPool _pool;
  QFutureWatcher<Painted> _painting;
};

// A caption's handle: the overlay paints its plate and text.
class CaptionLayer : public SceneLayer {
 public:
  CaptionLayer(const QString& name, QWidget* parent) : SceneLayer(name, parent) {}
};

// ---- The canvas ----

class SceneCanvas : public QWidget {
 public:
  explicit SceneCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName("scene-canvas");
    _border = new SceneBorder(this);
    _overlay = new OverlayLayer(this);
    _logo = new LogoLayer(this);
  }

  // Called for a caption box made after the preview was built, too.
  void setCaptionMoved(SceneLayer::Moved moved) {
    _captionMoved = std::move(moved);
    for (CaptionLayer* caption : _captions) caption->setMoved(_captionMoved);
  }

  // `room` is the width the preview is given: a wide canvas narrows to it rather than make the
  // design column scroll sideways.
  void apply(const SceneInputs& in, const QImage& frame, double frameRatio, const QImage& logoFrame,
             const QSize& logoSize, int room) {
    const double ratio = canvasRatio(in.aspect);
    const double widest =
        std::min<double>(VisualScenePreview::kMaxWidth, VisualScenePreview::kMaxHeight * ratio);
    const double width = std::min<double>(widest, std::max(room, 1));
    const double height = width / ratio;
    const QSize size(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    if (this->size() != size) {
      setFixedSize(size);
      QPainterPath corners;
      corners.addRoundedRect(QRectF(QPointF(0, 0), size), kCornerRadius, kCornerRadius);
      setMask(QRegion(corners.toFillPolygon().toPolygon()));
    }
    const QSizeF canvas(size);
    _frameRect = containRect(QRectF(QPointF(0, 0), canvas), frameRatio);
    _frame = frame;
    const bool blurred = in.background == "blur";
    if (blurred && !frame.isNull()) {
      if (frame.cacheKey() != _blurKey || size != _blurSize) {
        // A slider step reuses the frame scaled to the canvas; only a new frame or canvas makes
        // it again.
        _cover = coverImage(frame, size);
        _blurOf = -1;
      }
      if (frame.cacheKey() != _blurKey || size != _blurSize || in.blur != _blurOf) {
        // The render scales the blur from the widest canvas; a narrowed canvas scales it too.
        _blurred = previewBlurred(_cover, in.blur / kPreviewBlurRatio * size.width() / widest);
        _blurKey = frame.cacheKey();
        _blurSize = size;
        _blurOf = in.blur;
      }
    } else if (!blurred) {
      _blurred = QImage();
      _cover = QImage();
      _blurKey = 0;
    }
    _blurFill = blurred;
    _border->setGeometry(rect());
    _border->setValues(_frameRect, in.border,
                       in.borderWidth * std::min(canvas.width(), canvas.height()), in.borderColor);
    if (in.markPath != _markPath) {
      // Read once for the overlay and the logo's handle alike.
      _markPath = in.markPath;
      _mark = _markPath ? QImage(qs(*_markPath)) : QImage();
    }
    _overlay->setGeometry(rect());
    _overlay->setDocument(in.document, _markPath, _mark, size);
    const Json* logo =
        in.document.is_object() && in.document.contains("logo") ? &in.document.at("logo") : nullptr;
    const bool painted = logo != nullptr && logo->is_object() &&
                         logo->value("kind", std::string()) != "video_overlay";
    _logo->setVisible(in.logoShown);
    _logo->setPlacement(in.logoPlacement, canvas);
    _logo->setContent(_markPath, _mark, in.logoOpacity, in.logoShown && !painted);
    const QRectF video = videoLogoOf(in.document) != nullptr && !logoFrame.isNull()
                             ? videoLogoRect(in.document, logoSize, canvas)
                             : QRectF();
    _logo->setVideoFrame(logoFrame, video.translated(-QPointF(_logo->pos())));
    _applyCaptions(in, canvas);
    update();
  }

  const QRectF& frameRect() const { return _frameRect; }
  const QImage& overlay() const { return _overlay->picture(); }
  bool overlayCurrent() const { return _overlay->current(); }
  SceneBorder& border() { return *_border; }
  SceneLayer& logo() { return *_logo; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF whole(rect());
    painter.fillRect(whole, Qt::black);
    if (_blurFill) {
      if (_blurred.isNull()) {
        paintStandIn(painter, whole);
      } else {
        painter.drawImage(whole, _blurred);
      }
    }
    if (_frame.isNull()) {
      paintStandIn(painter, _frameRect);
    } else {
      painter.drawImage(_frameRect, _frame);
    }
  }

 private:
  // One box per caption entry; boxes beyond the entries are kept hidden for a later caption.
  void _applyCaptions(const SceneInputs& in, const QSizeF& canvas) {
    while (_captions.size() < in.captions.size()) {
      // The first box keeps the plain name the single caption box always had.
      const QString name = _captions.empty()
                               ? QStringLiteral("scene-caption")
                               : QStringLiteral("scene-caption-%1").arg(_captions.size());
      auto* caption = new CaptionLayer(name, this);
      caption->setMoved(_captionMoved);
      _captions.push_back(caption);
    }
    for (std::size_t i = 0; i < _captions.size(); ++i) {
      CaptionLayer* caption = _captions.at(i);
      const bool shown = i < in.captions.size();
      caption->setVisible(shown);
      if (!shown) continue;
      const CaptionEntry& entry = in.captions.at(i);
      caption->setPlacement(in.captionPlacement, entry.placement, canvas);
      caption->raise();
    }
  }

  SceneBorder* _border;
  OverlayLayer* _overlay;
  LogoLayer* _logo;
  std::vector<CaptionLayer*> _captions;
  SceneLayer::Moved _captionMoved;
  std::optional<std::string> _markPath;
  QImage _mark;
  QRectF _frameRect;
  QImage _frame;
  QImage _cover;
  QImage _blurred;
  qint64 _blurKey = 0;
  QSize _blurSize;
  double _blurOf = 0;
  bool _blurFill = false;
};

// ---- VisualScenePreview ----

VisualScenePreview::VisualScenePreview(FrameSampler frames, std::string language,
                                       Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      _frames(std::move(frames)),
      _language(std::move(language)),
      _callbacks(std::move(callbacks)) {
  setObjectName("scene-preview");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _heading = new QLabel(this);
  _heading->setTextFormat(Qt::PlainText);
  column->addWidget(_heading);
  auto* centred = new QHBoxLayout;
  _canvas = new SceneCanvas(this);
  centred->addStretch(1);
  centred->addWidget(_canvas);
  centred->addStretch(1);
  column->addLayout(centred);
  _hint = new QLabel(this);
  _hint->setTextFormat(Qt::PlainText);
  _hint->setWordWrap(true);
  column->addWidget(_hint);
  _canvas->logo().setMoved([this](LayerPlacement p) {
    if (_callbacks.logoMoved) _callbacks.logoMoved(p);
  });
  _canvas->setCaptionMoved([this](LayerPlacement p) {
    if (_callbacks.captionMoved) _callbacks.captionMoved(p);
  });
  setLanguage(_language);
  _layout();
}

VisualScenePreview::~VisualScenePreview() = default;

void VisualScenePreview::setLanguage(const std::string& language) {
  _language = language;
  const StudioTexts& texts = copyFor(language).studio();
  _heading->setText(qs(texts.liveLayout));
  _hint->setText(qs(texts.dragHint));
}

void VisualScenePreview::setInputs(const SceneInputs& inputs) {
  const bool newSource = !_started || inputs.sourcePath != _inputs.sourcePath;
  _inputs = inputs;
  _started = true;
  const std::optional<std::string> videoMark =
      videoLogoOf(inputs.document) != nullptr ? inputs.markPath : std::nullopt;
  if (videoMark != _videoMark) _loadVideoMark(videoMark);
  _layout();
  if (newSource) _load();
}

const QImage& VisualScenePreview::logoFrame() const {
  const Json* logo = videoLogoOf(_inputs.document);
  static const QImage none;
  if (logo == nullptr) return none;
  return removesBackground(*logo) ? _markMatted : _markFrame;
}

QWidget& VisualScenePreview::canvas() { return *_canvas; }
SceneBorder& VisualScenePreview::border() { return _canvas->border(); }
QRectF VisualScenePreview::frameRect() const { return _canvas->frameRect(); }
QImage VisualScenePreview::overlay() const { return _canvas->overlay(); }
bool VisualScenePreview::overlayCurrent() const { return _canvas->overlayCurrent(); }
QRectF VisualScenePreview::logoBox() const {
  if (!_inputs.logoShown) return {};
  return layerBox(_inputs.logoPlacement, QSizeF(_canvas->size()));
}
QRectF VisualScenePreview::captionBox(std::size_t index) const {
  if (index >= _inputs.captions.size()) return {};
  return layerBox(_inputs.captions.at(index).placement, QSizeF(_canvas->size()));
}

QSize VisualScenePreview::sizeHint() const {
  return {std::max(QWidget::sizeHint().width(), kMaxWidth), QWidget::sizeHint().height()};
}

QSize VisualScenePreview::minimumSizeHint() const {
  // The canvas narrows to the width it is given, so it asks for no width of its own.
  return {0, QWidget::minimumSizeHint().height()};
}

void VisualScenePreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout();
}

void VisualScenePreview::_layout() {
  const int room = isVisible() || testAttribute(Qt::WA_Resized) ? width() : kMaxWidth;
  _canvas->apply(_inputs, _frame, _frameRatio, logoFrame(), _markSize, room);
}

void VisualScenePreview::_load() {
  const int number = ++_loads;
  // Without a source the frame shown so far stays.
  if (!_inputs.sourcePath) return;
  detach(_loadFrame(number, *_inputs.sourcePath), "preview frame");
}

QCoro::Task<> VisualScenePreview::_loadFrame(int number, std::string path) {
  QPointer<VisualScenePreview> self(this);
  // Copied before the wait: the preview may go while the frame comes.
  const FrameSampler frames = _frames;
  try {
    const Json reply = co_await frames(std::move(path));
    if (!self || !reply.is_string()) co_return;
    QFile file(qs(reply.get<std::string>()));
    if (!file.open(QIODevice::ReadOnly)) co_return;
    QByteArray bytes = file.readAll();
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QImage image = reader.read();
    // A newer load has started meanwhile: its frame is the one to show, whenever it comes.
    if (image.isNull() || image.height() <= 0 || number != self->_loads) co_return;
    self->_frame = image;
    self->_frameRatio = static_cast<double>(image.width()) / image.height();
    self->_layout();
  } catch (...) {
    // A host without frames, or a frame that cannot be read, leaves the picture as it was.
  }
}

// A new mark drops the last one's frame at once: the stand-in shows until the new frame comes,
// never another mark's picture.
void VisualScenePreview::_loadVideoMark(const std::optional<std::string>& path) {
  _videoMark = path;
  _markFrame = QImage();
  _markMatted = QImage();
  _markSize = QSize();
  const int number = ++_markLoads;
  if (path) detach(_loadMarkFrame(number, *path), "preview logo frame");
}

QCoro::Task<> VisualScenePreview::_loadMarkFrame(int number, std::string path) {
  QPointer<VisualScenePreview> self(this);
  const FrameSampler frames = _frames;
  try {
    const Json reply = co_await frames(std::move(path));
    if (!self || !reply.is_string() || number != self->_markLoads) co_return;
    // Decoded and cleared of its background on a worker, once per mark: every pixel of a large
    // logo is looked at. The work is built before the wait, as GCC 12 destroys a temporary
    // inside an awaited expression twice.
    const QString file = qs(reply.get<std::string>());
    auto decode = [file] { return markFramesOf(file); };
    MarkFrames loaded = co_await onWorker(std::move(decode));
    if (!self || number != self->_markLoads || loaded.frame.isNull()) co_return;
    self->_markFrame = std::move(loaded.frame);
    self->_markMatted = std::move(loaded.matted);
    self->_markSize = loaded.size;
    self->_layout();
  } catch (...) {
    // A host without frames, or a frame that cannot be read, leaves the stand-in.
  }
}

}  // namespace vantle
