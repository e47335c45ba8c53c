#pragma once

// The live picture of the output canvas inside the studio panel: a frame of the first clip, the
// blurred fill, the internal border, the logo (a video mark by a frame of it) and the caption
// boxes at their placements. The logo, its backdrop, the plates and the captions are painted by
// the render's own overlay painter at the canvas's size, each at the movie's box scaled down;
// the user drags the logo or a caption box to move it.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "local/app/studio/studio_panel.h"
#include "local/channel/json.h"
#include "local/render/output_geometry.h"
#include "local/render/studio_design.h"

class QLabel;

namespace vantle {

// What the preview shows; the studio panel fills it from its state.
struct SceneInputs {
  // Until the panel fills them: the design's defaults; no border width, a whole logo.
  std::string aspect = StudioDesign{}.aspect;
  std::string background = StudioDesign{}.background;
  double blur = StudioDesign{}.blur;
  std::string border = StudioDesign{}.border;
  double borderWidth = 0;  // a fraction of the canvas's shorter side
  QColor borderColor = Qt::white;
  LayerPlacement logoPlacement;
  double logoOpacity = 1;
  LayerPlacement captionPlacement;  // the caption layout, which a drag of any caption box moves
  // One box per caption, each at the place the studio document gives it; none for no caption.
  std::vector<CaptionEntry> captions;
  bool logoShown = false;
  // The studio document the movie is rendered from: the preview paints its logo, plates and
  // captions with the render's own overlay painter, at the canvas's size. Null paints none.
  Json document;
  std::optional<std::string> sourcePath;  // the video whose frame is shown
  std::optional<std::string> markPath;    // the logo image
};

// The canvas's width-to-height ratio for an aspect code: 16/9, 1, and 9/16 for any other code.
double canvasRatio(const std::string& aspect);
// The largest rectangle of `ratio` inside `area`, centred.
QRectF containRect(const QRectF& area, double ratio);
// A layer's box on a canvas of `size`: the placement's fractions of the whole canvas.
QRectF layerBox(const LayerPlacement& placement, const QSizeF& size);
// The placement after a drag by `delta` pixels on a canvas of `size`, held inside the canvas.
LayerPlacement draggedPlacement(const LayerPlacement& placement, QPointF delta, const QSizeF& size);
// Where the movie shows a video logo whose frames are `logo` pixels, on a canvas of `size`: the
// contain fit the host gives it in the logo's pixel box of the output frame (each side the other
// scaled to the nearest pixel, neither beyond the box, centred with the offsets cut down), scaled
// to the canvas. Empty when the document names no placement the render could use.
QRectF videoLogoRect(const Json& document, const QSize& logo, const QSizeF& size);
// The image blurred with a Gaussian of `sigma` pixels in both directions; edges repeat.
QImage gaussianBlurred(const QImage& image, double sigma);
// The sigma below which previewBlurred blurs the image itself, and to which it reduces a copy
// for a wider blur.
inline constexpr double kReducedBlurSigma = 2.5;
// gaussianBlurred's look at a cost that does not grow with the sigma: a wide blur is made on a
// reduced copy and scaled back to the image's size.
QImage previewBlurred(const QImage& image, double sigma);

// Paints the internal border: a band of `width` pixels inside the edge of the frame rectangle.
// It repaints only when one of its four values changes.
class SceneBorder : public QWidget {
 public:
  explicit SceneBorder(QWidget* parent = nullptr);
  void setValues(const QRectF& frame, const std::string& style, double width, const QColor& colour);
  int paints() const { return _paints; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF _frame;
  std::string _style = "none";
  double _width = 0;
  QColor _colour;
  int _paints = 0;
};

class SceneCanvas;

class VisualScenePreview : public QWidget {
 public:
  static constexpr int kMaxWidth = kPreviewMaxWidth;
  static constexpr int kMaxHeight = kPreviewMaxHeight;

  // Asks for one frame of a video: the reply is an image file's path, or null.
  using FrameSampler = std::function<QCoro::Task<Json>(std::string path)>;

  struct Callbacks {
    std::function<void(LayerPlacement)> logoMoved;
    std::function<void(LayerPlacement)> captionMoved;
  };

  // What `frames` refers to must outlive the preview.
  VisualScenePreview(FrameSampler frames, std::string language, Callbacks callbacks,
                     QWidget* parent = nullptr);
  ~VisualScenePreview() override;

  void setLanguage(const std::string& language);
  // Shows new values; a new source path loads its frame, any other change only repaints.
  void setInputs(const SceneInputs& inputs);

  const SceneInputs& inputs() const { return _inputs; }
  // The frame shown, null until a load succeeded, and its width-to-height ratio.
  const QImage& frame() const { return _frame; }
  double frameRatio() const { return _frameRatio; }
  int loads() const { return _loads; }
  // The video mark's frame as the logo shows it (its background taken away when the document
  // asks for that); null until one was had, or when the logo is no video.
  const QImage& logoFrame() const;
  QWidget& canvas();
  SceneBorder& border();
  // The frame rectangle, the logo box (empty when no logo is shown) and the box of caption
  // `index` (empty when there is no such caption), in the canvas's pixels.
  QRectF frameRect() const;
  QRectF logoBox() const;
  QRectF captionBox(std::size_t index = 0) const;
  // The overlay layer alone on transparency, the canvas's size: what the render's overlay
  // painter gives for the document at that size; null without a document. It is painted off the
  // event loop: after a change it is the last picture finished until overlayCurrent() holds.
  QImage overlay() const;
  bool overlayCurrent() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _load();
  QCoro::Task<> _loadFrame(int number, std::string path);
  void _loadVideoMark(const std::optional<std::string>& path);
  QCoro::Task<> _loadMarkFrame(int number, std::string path);
  void _layout();

  FrameSampler _frames;
  std::string _language;
  Callbacks _callbacks;
  SceneInputs _inputs;
  bool _started = false;
  QImage _frame;
  double _frameRatio = 16.0 / 9.0;
  int _loads = 0;
  // The video mark shown and its frame as it is and without its background; a load counter of
  // its own, so only the newest mark's frame lands.
  std::optional<std::string> _videoMark;
  QImage _markFrame;
  QImage _markMatted;
  QSize _markSize;  // the frame's own size: the shown copies are at most the canvas's
  int _markLoads = 0;
  QLabel* _heading;
  SceneCanvas* _canvas;
  QLabel* _hint;
};

}  // namespace vantle
