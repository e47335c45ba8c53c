#pragma once

// The render request: one call of the host's "renderVideo" per movie. The application draws every
// overlay picture itself; the host composes and encodes the movie from the render map built here,
// and says which encoder it used.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/channel/json.h"

namespace vantle {

// The host's statement of the encoder it used; a plain value owned by the caller.
struct EncoderReport {
  std::string mode;     // "hardware" or "software"
  std::string backend;  // the encoder's name as the host reports it

  bool operator==(const EncoderReport&) const = default;
};

// Renders one clip into the movie `dest`. `overlay` is the frame-sized overlay PNG, `document` the
// canonical studio document, `subtitles` the clip's caption segments (a list of maps), `videoLogo`
// the logo movie to lay over it, if any.
// Throws QuotaException "render_failed" when the host lacks "renderVideo" or reports a failure,
// when no non-empty movie is at `dest` afterwards, or when the reply is not an encoder report;
// "invalid_spec" for a document whose frame or logo placement cannot be read.
QCoro::Task<EncoderReport> encodeComposite(HostChannel& host, std::string dest, std::string overlay,
                                           std::string source, Json document, Json subtitles,
                                           std::optional<std::string> videoLogo);

// Renders the clips `sources` (two or more, in order, lengths `durations` in seconds) into one
// merged movie, joined by the document's "merge" transition and cut by its trims. `clipOverlays`
// is the per-clip list of {"overlay", "subtitles"} maps, empty when captions are shared.
// Throws QuotaException "invalid_spec" when the document has no "merge" object, a transition
// outside the ten, fewer than two durations, or trims and a transition length that are not
// numbers; otherwise fails as encodeComposite does.
QCoro::Task<EncoderReport> encodeMerge(HostChannel& host, Json clipOverlays, std::string dest,
                                       std::vector<double> durations, std::string overlay,
                                       std::vector<std::string> sources, Json document,
                                       std::optional<std::string> videoLogo);

}  // namespace vantle
