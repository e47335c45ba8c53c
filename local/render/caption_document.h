#pragma once

// The default look of captions, shared by the studio panel, the per-clip render records and
// terminal mode, so a caption looks the same whichever of them made it.

#include <string>

#include "local/channel/json.h"
#include "local/render/studio_design.h"

namespace vantle {

// One caption text entry of the studio document, keys in canonical order. `value` goes in
// unchanged (callers trim where they need to). "classic" is Inter on a dark pill, "outline" Inter
// with a thin black stroke, "editorial" Literata without either; any other style gets the plain
// look (Inter, no stroke, no plate). The map is the caller's to copy and change.
Json captionDocument(const std::string& value, const std::string& style = "classic",
                     double y = kFirstCaptionY);

// The default studio document as canonical JSON text. Its one caption entry has an empty value,
// so it does not validate as it stands: callers replace "texts" first.
std::string defaultCaptionSpec();

}  // namespace vantle
