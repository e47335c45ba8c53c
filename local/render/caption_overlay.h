#pragma once

// The caption images: the overlay of a studio document whose caption texts are set with Qt's
// text engine (shaping, line breaking, ellipsis, outline and shadow) instead of one ffmpeg line
// per text, in the catalogue's Inter or Literata.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "local/channel/json.h"
#include "local/render/output_geometry.h"
#include "local/render/raster.h"

namespace vantle {

// The frame-sized overlay of `document`: the logo, its backdrop and the caption plates from
// markOverlay, then every caption text entry laid out centred in its box, on at most 3 lines
// (the last one ending in "…" when more would be needed), shrunk by 0.9 per step (at most 16
// steps, never below 8 pixels) until it fits. `logo` is the decoded logo image for the image
// kinds. Throws QuotaException "render_failed" for a caption entry whose colour channels are not
// integers or that lacks "sizeRatio", "invalid_spec" for a placement that is not numeric.
QCoro::Task<Raster> captionOverlay(Json document, std::optional<Raster> logo = std::nullopt);

// The same overlay painted `width` x `height` large instead of the document's frame size, at
// once: each layer is the movie's, at that scale, for the studio's live preview. Throws as
// captionOverlay does for a document it cannot paint.
Raster captionOverlayAt(const Json& document, const Raster* logo, int width, int height);

// Lays out and draws every caption entry of `texts` (its map entries) over `frame`, whose size is
// the frame size the entries' fractions refer to, or which shows `shown` scaled (the boxes are
// then shown's, scaled: see scaledPixelBox).
void _paintCaptions(Raster& frame, const Json& texts,
                    const std::optional<FrameSize>& shown = std::nullopt);

// How a caption text was fitted.
struct CaptionFit {
  double size = 0;        // font size in pixels it is drawn at
  int steps = 0;          // shrink steps made, at most 16
  double height = 0;      // laid-out height in pixels
  int lines = 0;          // lines drawn, at most 3
  bool exceeded = false;  // needed more than 3 lines: the third one ends in an ellipsis
  std::string lastLine;   // the text of the last line drawn
};

// The fitting of one caption text: `literata` picks the family, `startSize` is the size in pixels
// before shrinking, `widthLimit` the line width and `maxHeight` the height it must fit in.
CaptionFit _fitCaption(const std::string& text, bool literata, double startSize, double widthLimit,
                       double maxHeight);

}  // namespace vantle
