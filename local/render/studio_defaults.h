#pragma once

// The pieces a studio document is built from, shared by everything that builds one (the studio
// panel of the window application and the job runner of terminal mode): the design block a new
// document starts from, the merge of a document with the changes laid over it, and the logo block
// of a chosen mark.

#include <string>

#include "local/channel/json.h"

namespace vantle {

// The design block of a document that says nothing of its design: no blurred background (blur
// 20 once switched on), no border (0.012 of the shorter side, white), the logo fully opaque with
// no backdrop (0.65 opaque, #111827, once switched on).
Json designDefaults();

// `base` with `override` laid over it: base keys in their order, then the override's new keys in
// theirs; where both values are objects they merge recursively, else the override's value wins
// (null included). Both must be objects.
Json mergeTerminalSpec(const Json& base, const Json& override);

// The logo kind of the document that shows a mark of kind `markKind`: "video_overlay" for
// "video", "png_transparent" for "png", "raster_opaque" for any other kind.
std::string markLogoKind(const std::string& markKind);

// Where a logo sits before anyone placed it: the top right of the frame.
Json defaultLogoPlacement();

// The document's "logo" block that shows the mark `markId` as `kind` (a mark's logo kind:
// "png_transparent", "raster_opaque" or "video_overlay") at `placement`. The background is
// removed only when `removeBackground` is asked and the kind is "video_overlay", the one kind
// that allows it.
Json markLogoBlock(const std::string& kind, const std::string& markId, bool removeBackground,
                   const Json& placement);

}  // namespace vantle
