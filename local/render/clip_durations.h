#pragma once

// Clip lengths and the merge rule. A merged movie cuts every clip by the same trims at both ends
// and joins neighbours with a transition, so before it is rendered the job renderer needs each
// clip's length and must know whether the trims leave every clip long enough for its transitions.

#include <QCoro/QCoroTask>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/channel/json.h"
#include "local/render/output_geometry.h"

namespace vantle {

// The duration of a media file in seconds, always above 0. ffprobe from the search path answers
// first; when it gives no positive number (or is not installed) the host's "durationMs" is asked.
// Throws QuotaException "unsupported_media" when neither gives a positive duration, including
// when the host lacks the method or reports an error. An answer is kept for the life of the
// process and given again without asking while the file keeps its size and modification time.
QCoro::Task<double> probeDuration(HostChannel& host, std::string path);

// Keeps `seconds` as the length of the file at `path` as it is now, for a length learnt the way
// probeDuration learns it without asking again (the host's check of a movie it has just written
// reads the same ffprobe duration). Nothing is kept for a length that is not above 0.
void rememberDuration(const std::string& path, double seconds);

// True when the merge of clips of these lengths (seconds, in clip order) is blocked: some clip,
// once trimmed at both ends, is shorter than the transitions it takes part in need. The core tool
// answers first; without its answer the same rule is applied here. Never fails.
bool blocksMerge(const std::vector<double>& durations, double trimStart, double trimEnd,
                 double transitionDuration);

// The output frame of a studio document, from its "aspect" and "quality". Throws QuotaException
// "invalid_spec" for an unknown or missing value.
FrameSize mergeFrame(const Json& document);

}  // namespace vantle
