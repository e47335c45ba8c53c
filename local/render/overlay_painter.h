#pragma once

// The still layer of a movie: the logo (an image or a labelled button) with its backdrop, and the
// plates and texts of up to two captions, painted into one transparent frame-sized raster that
// the host lays over the video. A video logo is not drawn here: the host composes it itself in
// the same pixel box.

#include <optional>
#include <string>

#include "local/channel/json.h"
#include "local/render/font_catalogue.h"
#include "local/render/output_geometry.h"
#include "local/render/raster.h"

namespace vantle {

// The overlay of a validated studio document, frameSize(aspect, quality) large. `logo` is the
// decoded logo image for the image kinds, or null. Throws QuotaException "invalid_spec" for an
// unknown aspect or quality or a placement that is not numeric, "render_failed" for a frame side
// below 1. A missing catalogue font is no error: the bitmap font draws the text instead.
Raster markOverlay(const Raster* logo, const Json& document);

// Paints the logo layer, then the first two caption entries, into `frame`. `shown` is the frame
// the placements refer to when `frame` shows it scaled (the live preview); none when `frame` is
// that frame.
void _paintMarks(Raster& frame, const Json& document, const Raster* logo,
                 const std::optional<FrameSize>& shown = std::nullopt);

// Draws all of `source` into the box, scaled to fit (nearest neighbour) and centred.
void _blit(Raster& target, const Raster& source, const PixelBox& box);

// One line of catalogue text drawn over the box. False when no catalogue pixels could be made
// (unknown or missing font, empty text, ffmpeg failed); nothing is drawn then.
bool _paintCatalog(Raster& raster, const PixelBox& box, const std::string& text,
                   const std::string& font, int fontPx, int r, int g, int b,
                   const CatalogTextStyle& style = {});

// The text in the built-in bitmap font, centred in the box and shifted by (dx, dy). Spaces and
// control codes are dropped; the cell size shrinks until the line fits the box's width.
void _paintLine(Raster& raster, const PixelBox& box, const std::string& text, int r, int g, int b,
                int dx = 0, int dy = 0);

// A colour channel of the document: an integer as it is, an integral real as that integer (the
// design block holds its numbers as reals), anything else 0.
int _channel(const Json& value);

}  // namespace vantle
