/*
 * Builds the "renderVideo" call for a single clip or a merge and turns the host's reply into an
 * EncoderReport. encodeComposite and encodeMerge each fill a Request and pass it to sendRequest,
 * which awaits the host, checks that the movie exists and only then reads the reply. Merge
 * settings rejected here throw "invalid_spec" before the host is called; host errors, a missing
 * movie and a malformed reply throw "render_failed".
 */
#include "local/render/render_request.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "local/channel/quota_exception.h"
#include "local/render/clip_durations.h"
#include "local/render/output_geometry.h"
#include "local/render/studio_design.h"

namespace vantle {
namespace {

// What a merge adds to the request; a single clip sends these defaults. A single clip has no
// neighbour to blend into, so its transition name only keeps the map's shape the same.
struct Joining {
  Json clipOverlays = Json::array();
  double trimStart = 0.0;
  double trimEnd = 0.0;
  double transition = 0.0;
  std::string transitionName = StudioDesign{}.transition;
};

// Owns all its parts by value, so it can be moved into the sendRequest coroutine and live there
// until the host has answered.
struct Request {
  std::string dest;
  std::optional<PixelBox> logoBox;
  std::string overlay;
  std::vector<std::string> sources;
  Json document;
  std::optional<std::string> videoLogo;
  // encodeMerge never sets this, so a merge sends an empty array and not null.
  Json subtitles = Json::array();
  Joining joining;
};

// The box of the video logo, only when there is one and the document has a logo object: without
// that object there is no placement to measure.
std::optional<PixelBox> logoBoxOf(const Json& document, const std::optional<std::string>& videoLogo,
                                  FrameSize frame) {
  if (!videoLogo) return std::nullopt;
  const auto logo = document.find("logo");
  if (logo == document.end() || !logo->is_object()) return std::nullopt;
  const auto placement = logo->find("placement");
  // A logo without a placement passes a null Json on, and pixelBox decides what that means.
  return pixelBox(placement == logo->end() ? Json() : *placement, frame.width, frame.height);
}

// An absent design or video logo is sent as an explicit null, while "logoBox" is left out of the
// map when there is no box.
Json renderMap(const Request& request, FrameSize frame) {
  const auto design = request.document.find("design");
  Json map = Json::object();
  map["design"] = design == request.document.end() ? Json() : *design;
  map["subtitles"] = request.subtitles;
  map["sources"] = request.sources;
  map["clipOverlays"] = request.joining.clipOverlays;
  map["overlay"] = request.overlay;
  map["dest"] = request.dest;
  map["width"] = frame.width;
  map["height"] = frame.height;
  map["trimStart"] = request.joining.trimStart;
  map["trimEnd"] = request.joining.trimEnd;
  map["transition"] = request.joining.transition;
  map["transitionName"] = request.joining.transitionName;
  map["videoLogo"] = request.videoLogo ? Json(*request.videoLogo) : Json();
  if (request.logoBox) {
    map["logoBox"] = {{"x", request.logoBox->x},
                      {"y", request.logoBox->y},
                      {"width", request.logoBox->width},
                      {"height", request.logoBox->height}};
  }
  return map;
}

// The error_code overloads turn a file system error into false where the plain ones would throw.
// An empty file counts as no movie.
bool wroteMovie(const std::string& dest) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(dest, error)) return false;
  const auto size = std::filesystem::file_size(dest, error);
  return !error && size > 0;
}

// `mode` must be one of two known words, while `backend` may be any string. Both keys are
// required, and an object that lacks either is refused like a reply of the wrong type.
EncoderReport readReport(const Json& reply) {
  if (!reply.is_object()) throw QuotaException("render_failed");
  const auto mode = reply.find("mode");
  const auto backend = reply.find("backend");
  if (mode == reply.end() || backend == reply.end() || !mode->is_string() ||
      !backend->is_string()) {
    throw QuotaException("render_failed");
  }
  const auto text = mode->get<std::string>();
  if (text != "hardware" && text != "software") throw QuotaException("render_failed");
  return {text, backend->get<std::string>()};
}

// Takes the request by value because request.dest is needed again after the await, when the
// caller's own variables may be gone.
QCoro::Task<EncoderReport> sendRequest(HostChannel& host, Request request, FrameSize frame) {
  Json reply;
  try {
    reply = co_await host.invoke("renderVideo", renderMap(request, frame));
  } catch (const MissingMethod&) {
    throw QuotaException("render_failed");
  } catch (const HostError&) {
    throw QuotaException("render_failed");
  }
  // A reply that claims success means nothing without the movie itself.
  if (!wroteMovie(request.dest)) throw QuotaException("render_failed");
  EncoderReport report = readReport(reply);
  // The host's check of the movie read its length; the job asks for it next.
  if (const auto length = reply.find("durationSec"); length != reply.end() && length->is_number()) {
    // Reached only after the movie and the report have both passed, so a refused render leaves no
    // length behind. A missing or non-numeric "durationSec" is skipped and isn't an error.
    rememberDuration(request.dest, length->get<double>());
  }
  co_return report;
}

// Accepts any JSON number, so an integer 2 comes back as 2.0. A missing key is an error and gets
// no default.
double secondsOf(const Json& merge, const char* key) {
  const auto found = merge.find(key);
  if (found == merge.end() || !found->is_number()) throw QuotaException("invalid_spec");
  return found->get<double>();
}

// The name must be one of kTransitions, so an unknown transition is refused before the host sees
// it.
std::string transitionOf(const Json& merge) {
  const auto found = merge.find("transition");
  if (found == merge.end() || !found->is_string()) throw QuotaException("invalid_spec");
  const auto name = found->get<std::string>();
  if (!isChoice(kTransitions, name)) {
    throw QuotaException("invalid_spec");
  }
  return name;
}

}  // namespace

QCoro::Task<EncoderReport> encodeComposite(HostChannel& host, std::string dest, std::string overlay,
                                           std::string source, Json document, Json subtitles,
                                           std::optional<std::string> videoLogo) {
  // The frame and the logo box are both measured from the document, so they must be taken before
  // it's moved into `step`. After that move its contents can no longer be relied on.
  const FrameSize frame = mergeFrame(document);
  Request step;
  step.logoBox = logoBoxOf(document, videoLogo, frame);
  step.dest = std::move(dest);
  step.overlay = std::move(overlay);
  // A single clip is a list of one source. `joining` keeps its defaults, so the host gets the same
  // keys as for a merge.
  step.sources = {std::move(source)};
  step.document = std::move(document);
  step.videoLogo = std::move(videoLogo);
  step.subtitles = std::move(subtitles);
  co_return co_await sendRequest(host, std::move(step), frame);
}

QCoro::Task<EncoderReport> encodeMerge(HostChannel& host, Json clipOverlays, std::string dest,
                                       std::vector<double> durations, std::string overlay,
                                       std::vector<std::string> sources, Json document,
                                       std::optional<std::string> videoLogo) {
  // `merge` is an iterator into `document`. Each read through it, down to the transition duration,
  // has to come before the document is moved into `step`.
  const auto merge = document.find("merge");
  if (merge == document.end() || !merge->is_object()) throw QuotaException("invalid_spec");
  const FrameSize frame = mergeFrame(document);
  Request step;
  step.logoBox = logoBoxOf(document, videoLogo, frame);
  step.joining.transitionName = transitionOf(*merge);
  // Only the number of durations counts here, as a merge needs at least two clips; the values
  // themselves aren't put into the request.
  if (durations.size() < 2) throw QuotaException("invalid_spec");
  step.joining.clipOverlays = std::move(clipOverlays);
  step.joining.trimStart = secondsOf(*merge, "trimStartSec");
  step.joining.trimEnd = secondsOf(*merge, "trimEndSec");
  step.joining.transition = secondsOf(*merge, "transitionDurationSec");
  step.dest = std::move(dest);
  step.overlay = std::move(overlay);
  step.sources = std::move(sources);
  step.document = std::move(document);
  step.videoLogo = std::move(videoLogo);
  co_return co_await sendRequest(host, std::move(step), frame);
}

}  // namespace vantle
