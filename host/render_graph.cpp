#include "host/render_graph.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "host/subtitles_ass.h"
#include "local/render/output_geometry.h"
#include "local/render/studio_design.h"

namespace vantle {
namespace {

// A merge is drawn at one rate so that xfade's inputs agree and kept lengths are whole frames.
constexpr int kMergeFps = 30;
constexpr int kLargestSide = 8192;

// ---- reading the render map ----

const Json& member(const Json& map, const char* key) {
  static const Json absent;
  auto found = map.find(key);
  return found == map.end() ? absent : *found;
}

[[noreturn]] void refuse(const std::string& why) { throw RenderRequestError(why); }

// A path; an optional one may be null or empty (none).
std::string path(const Json& map, const char* key, bool required) {
  const Json& value = member(map, key);
  std::string found = value.is_string() ? value.get<std::string>() : std::string();
  bool absent = found.empty() && (value.is_null() || value.is_string());
  if (!found.empty() || (absent && !required)) return found;
  refuse(std::string("\"") + key + "\" must be a path");
}

double seconds(const Json& map, const char* key) {
  const Json& value = member(map, key);
  if (value.is_null()) return 0.0;
  double number = value.is_number() ? value.get<double>() : -1.0;
  if (!std::isfinite(number) || number < 0.0) refuse(std::string("\"") + key + "\" is not valid");
  return number;
}

int side(const Json& map, const char* key) {
  const Json& value = member(map, key);
  if (!value.is_number_integer()) refuse(std::string("\"") + key + "\" must be an integer");
  long long n = value.get<long long>();
  // yuv420p needs even sides.
  if (n < 2 || n > kLargestSide || n % 2 != 0) refuse(std::string("\"") + key + "\" is not valid");
  return static_cast<int>(n);
}

Json segmentList(const Json& value, const char* what) {
  if (value.is_null()) return Json::array();
  if (!value.is_array()) refuse(std::string("\"") + what + "\" must be a list");
  return value;
}

std::optional<PixelRect> logoBoxOf(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) refuse("\"logoBox\" must be a map");
  auto whole = [&value](const char* key) {
    const Json& n = member(value, key);
    if (!n.is_number_integer()) refuse(std::string("\"logoBox\".\"") + key + "\" is not valid");
    return static_cast<int>(std::clamp<long long>(n.get<long long>(), -kLargestSide, kLargestSide));
  };
  PixelRect box{whole("x"), whole("y"), whole("width"), whole("height")};
  if (box.width < 1 || box.height < 1) refuse("\"logoBox\" is empty");
  return box;
}

// ---- numbers in filter text ----

// Plain decimal with at most six places, whatever the process's C locale (Qt sets it from the
// environment, and a decimal comma would break the filter text).
std::string num(double value) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  std::string s = error == std::errc() ? std::string(text, end) : std::string("0");
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string str(int value) { return std::to_string(value); }

std::string hex(int red, int green, int blue) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X%02X%02X", red & 0xff, green & 0xff, blue & 0xff);
  return text;
}

int evenRound(double value) { return std::max(2, static_cast<int>(std::lround(value / 2.0)) * 2); }

// ---- the design block ----

struct Design {
  bool blur = false;
  double blurAmount = 0.0;
  std::string border = "none";
  int thickness = 0;
  int red = 0, green = 0, blue = 0;
  double logoOpacity = 1.0;
};

double designNumber(const Json& design, const char* key) {
  const Json& value = member(design, key);
  return value.is_number() ? value.get<double>() : 0.0;
}

Design designOf(const Json& design, int width, int height) {
  Design d;
  if (!design.is_object()) return d;
  d.blur = member(design, "background") == "blur";
  d.blurAmount = designNumber(design, "blur");
  const Json& opacity = member(design, "logoOpacity");
  if (opacity.is_number()) d.logoOpacity = std::clamp(opacity.get<double>(), 0.0, 1.0);
  const Json& border = member(design, "border");
  double share = designNumber(design, "borderWidth");
  if (border.is_string() && border != "none" && share > 0.0) {
    d.border = border.get<std::string>();
    d.thickness = std::max(1, static_cast<int>(std::lround(share * std::min(width, height))));
    const Json& colour = member(design, "borderColor");
    auto channel = [&colour](const char* key) {
      const Json& c = colour.is_object() ? member(colour, key) : colour;
      return c.is_number_integer() ? c.get<int>() & 0xff : 0;
    };
    d.red = channel("r");
    d.green = channel("g");
    d.blue = channel("b");
  }
  return d;
}

// ---- the graph ----

class Graph {
 public:
  std::string fresh(const std::string& stem) { return "[" + stem + str(_next++) + "]"; }
  void add(std::string chain) { _chains.push_back(std::move(chain)); }
  // Appends "in filters out" and answers out.
  std::string then(const std::string& in, const std::string& filters, const std::string& stem) {
    std::string out = fresh(stem);
    add(in + filters + out);
    return out;
  }
  int input(const std::vector<std::string>& arguments) {
    _inputs.insert(_inputs.end(), arguments.begin(), arguments.end());
    return _inputCount++;
  }
  // A still picture (overlay, band): overlay keeps showing its one frame to the end. The demuxer
  // is named so that a "%" in a file name is never read as a sequence pattern.
  int image(const std::string& path) {
    return input({"-f", "image2", "-pattern_type", "none", "-i", "file:" + path});
  }
  static std::string pin(int input, const char* stream) {
    return "[" + str(input) + ":" + stream + "]";
  }
  std::string text() const {
    std::string all;
    for (const auto& c : _chains) all += (all.empty() ? "" : ";") + c;
    return all;
  }
  const std::vector<std::string>& inputs() const { return _inputs; }

 private:
  std::vector<std::string> _chains;
  std::vector<std::string> _inputs;
  int _next = 0;
  int _inputCount = 0;
};

class Planner {
 public:
  Planner(const RenderRequest& request, const std::vector<SourceInfo>& sources,
          const RenderSetup& setup)
      : _request(request),
        _sources(sources),
        _setup(setup),
        _design(designOf(request.design, request.width, request.height)) {}

  RenderPlan plan() {
    if (_sources.size() != _request.sources.size() || _sources.empty()) {
      refuse("the sources and their facts differ in number");
    }
    for (const auto& source : _request.sources) {
      _graph.input({"-threads", str(decoderThreads(_setup.cores, _request.sources.size())), "-i",
                    "file:" + source});
    }
    std::string video = _sources.size() == 1 ? single() : merge();
    video = layers(video, _request.overlay, _request.subtitles, 0.0);
    video = logo(video);
    video = _graph.then(
        video, _setup.encoder == VideoEncoder::vaapi ? "format=nv12,hwupload" : "format=yuv420p",
        "video");
    _plan.filterGraph = _graph.text();
    arguments(video);
    return std::move(_plan);
  }

 private:
  std::string single() {
    _plan.expectedSec = _sources[0].durationSec;
    _plan.hasAudio = _sources[0].hasAudio;
    if (_plan.hasAudio) _audio = "0:a:0";
    return base(0, Graph::pin(0, "v"));
  }

  // Each clip cut to its kept whole frames at the merge rate, composed on its own with its own
  // overlay and subtitles, then joined by xfade (pictures) and acrossfade (sound).
  std::string merge() {
    const double t = _request.transition;
    const long first = std::lround(_request.trimStart * kMergeFps);
    const double shift = static_cast<double>(first) / kMergeFps;
    std::vector<long> kept;
    for (const auto& source : _sources) {
      long frames = static_cast<long>(
          std::floor((source.durationSec - shift - _request.trimEnd) * kMergeFps + 1e-6));
      // A clip may keep exactly the transition's length (the merge rule lets that pass): its
      // transition then starts with its first frame.
      if (frames <= 0 || static_cast<double>(frames) / kMergeFps < t - 1e-9) {
        refuse("a clip keeps less than the transition's length");
      }
      kept.push_back(frames);
      _plan.hasAudio = _plan.hasAudio || source.hasAudio;
    }
    std::vector<std::string> clips;
    for (std::size_t i = 0; i < _sources.size(); ++i) {
      const int index = static_cast<int>(i);
      // tpad then trim: exactly the kept frames even where the picture ends a little early.
      std::string cut = _graph.then(
          Graph::pin(index, "v"),
          "setpts=PTS-STARTPTS,fps=" + str(kMergeFps) + ",trim=start_frame=" + str(first) +
              ",setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration=1,trim=end_frame=" +
              str(kept[i]),
          "cut");
      ClipOverlay own = i < _request.clipOverlays.size() ? _request.clipOverlays[i] : ClipOverlay{};
      std::string clip = layers(base(index, cut), own.overlay, own.subtitles, shift);
      clips.push_back(_graph.then(clip, "format=yuv420p,setsar=1", "clip"));
    }
    double total = static_cast<double>(kept[0]) / kMergeFps;
    for (std::size_t i = 1; i < clips.size(); ++i)
      total += static_cast<double>(kept[i]) / kMergeFps - t;
    _plan.expectedSec = total;
    if (_plan.hasAudio) mergeAudio(kept, shift);
    const long window = std::lround(t * kMergeFps);
    return windowsFit(kept, window) ? joinInWindows(clips, kept, window) : joinWhole(clips, kept);
  }

  // Each transition in whole frames, and no clip in two transitions at once.
  bool windowsFit(const std::vector<long>& kept, long window) const {
    if (window < 1 || std::abs(_request.transition * kMergeFps - window) > 1e-6) return false;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const long transitions = (i > 0 ? 1 : 0) + (i + 1 < kept.size() ? 1 : 0);
      if (kept[i] < transitions * window) return false;
    }
    return true;
  }

  // xfade over the joined pictures: every frame of the movie passes every transition before it.
  std::string joinWhole(const std::vector<std::string>& clips, const std::vector<long>& kept) {
    std::string video = clips[0];
    double offset = 0.0;
    for (std::size_t i = 1; i < clips.size(); ++i) {
      offset += static_cast<double>(kept[i - 1]) / kMergeFps - _request.transition;
      video = _graph.then(video + clips[i],
                          "xfade=transition=" + _request.transitionName +
                              ":duration=" + num(_request.transition) + ":offset=" + num(offset),
                          "joined");
    }
    return video;
  }

  // The same frames as joinWhole: each transition blends the last `window` frames of one clip
  // with the first `window` of the next, and the rest of each clip is passed on untouched and
  // joined in order. Only the transitions' frames are blended, and the clips are read one after
  // another.
  std::string joinInWindows(const std::vector<std::string>& clips, const std::vector<long>& kept,
                            long window) {
    std::vector<std::string> segments;
    std::string tail;  // the previous clip's last frames, waiting for their transition
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const long head = i > 0 ? window : 0;
      const long end = i + 1 < clips.size() ? kept[i] - window : kept[i];
      std::vector<std::pair<long, long>> pieces;
      if (head > 0) pieces.emplace_back(0, head);
      if (end > head) pieces.emplace_back(head, end);
      if (end < kept[i]) pieces.emplace_back(end, kept[i]);
      std::vector<std::string> cut = piecesOf(clips[i], pieces);
      std::size_t next = 0;
      if (head > 0) {
        segments.push_back(_graph.then(tail + cut[next++],
                                       "xfade=transition=" + _request.transitionName +
                                           ":duration=" + num(_request.transition) + ":offset=0",
                                       "joined"));
      }
      // xfade draws in yuv444p, so in joinWhole every frame passes through it converted there
      // and back: the frames between the transitions take the same way to stay the same.
      if (end > head) segments.push_back(_graph.then(cut[next++], "format=yuv444p", "kept"));
      if (end < kept[i]) tail = cut[next++];
    }
    std::string all;
    for (const auto& segment : segments) all += segment;
    // Numbered again at the merge rate, so the encoder sees the frames just as joinWhole gives
    // them.
    return _graph.then(all,
                       "concat=n=" + str(static_cast<int>(segments.size())) +
                           ":v=1:a=0,setpts=N/(" + str(kMergeFps) + "*TB)",
                       "joined");
  }

  // The frame ranges [from, to) of a stream, each starting at time 0.
  std::vector<std::string> piecesOf(const std::string& in,
                                    const std::vector<std::pair<long, long>>& pieces) {
    if (pieces.size() == 1) return {in};
    std::vector<std::string> copies;
    std::string outs;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      copies.push_back(_graph.fresh("part"));
      outs += copies.back();
    }
    _graph.add(in + "split=" + str(static_cast<int>(pieces.size())) + outs);
    std::vector<std::string> cut;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      cut.push_back(_graph.then(copies[k],
                                "trim=start_frame=" + str(static_cast<int>(pieces[k].first)) +
                                    ":end_frame=" + str(static_cast<int>(pieces[k].second)) +
                                    ",setpts=PTS-STARTPTS",
                                "piece"));
    }
    return cut;
  }

  void mergeAudio(const std::vector<long>& kept, double shift) {
    const std::string common = "aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo";
    std::string joined;
    for (std::size_t i = 0; i < _sources.size(); ++i) {
      const std::string length = num(static_cast<double>(kept[i]) / kMergeFps);
      std::string branch =
          _sources[i].hasAudio
              ? _graph.then(Graph::pin(static_cast<int>(i), "a"),
                            common + ",atrim=start=" + num(shift) + ":duration=" + length +
                                ",asetpts=PTS-STARTPTS,apad=whole_dur=" + length,
                            "sound")
              // A clip without sound still takes its time in the joined track.
              : _graph.then("",
                            "anullsrc=r=48000:cl=stereo," + common + ",atrim=duration=" + length,
                            "silence");
      joined = joined.empty() ? branch
                              : _graph.then(joined + branch,
                                            "acrossfade=d=" + num(_request.transition), "mixed");
    }
    _audio = joined;
  }

  // The source on its canvas: the fill (black, or the blurred source), the fitted picture, and
  // its border band.
  std::string base(int index, const std::string& in) {
    const int w = _request.width, h = _request.height;
    const SourceInfo& source = _sources[static_cast<std::size_t>(index)];
    const PixelRect frame = frameRectangle(source.width, source.height, w, h);
    const int thickness = std::min(_design.thickness, std::min(frame.width, frame.height) / 2);
    std::string fitted = "scale=" + str(frame.width) + ":" + str(frame.height) + ",setsar=1";
    if (_design.border == "solid" && thickness > 0) {
      // With t= drawbox draws the band inside the box, here the edge of the fitted picture.
      fitted +=
          ",drawbox=x=0:y=0:w=iw:h=ih:color=" + hex(_design.red, _design.green, _design.blue) +
          "@1:t=" + str(thickness);
    }
    std::string picture = in;
    std::string fill;
    if (_design.blur) {
      picture = _graph.fresh("front");
      std::string copy = _graph.fresh("copy");
      _graph.add(in + "split=2" + picture + copy);
      // Blurring a small copy and scaling it up looks the same and costs a fraction.
      const int rw = std::max(2, w / 4 / 2 * 2), rh = std::max(2, h / 4 / 2 * 2);
      fill =
          _graph.then(copy,
                      "scale=" + str(rw) + ":" + str(rh) +
                          ":force_original_aspect_ratio=increase,crop=" + str(rw) + ":" + str(rh) +
                          ",gblur=sigma=" + num(blurSigma(_design.blurAmount, w, h, rw)) +
                          ",scale=" + str(w) + ":" + str(h) + ",setsar=1",
                      "fill");
    }
    picture = _graph.then(picture, fitted, "fit");
    if ((_design.border == "gradient" || _design.border == "vibrant") && thickness > 0) {
      BorderBand band{_setup.workFolder / ("band-" + str(index) + ".png"),
                      frame.width,
                      frame.height,
                      thickness,
                      _design.border,
                      _design.red,
                      _design.green,
                      _design.blue};
      int input = _graph.image(band.path.string());
      _plan.bands.push_back(std::move(band));
      picture = _graph.then(picture + Graph::pin(input, "v"), "overlay=0:0", "band");
    }
    if (_design.blur) {
      return _graph.then(fill + picture, "overlay=x=" + str(frame.x) + ":y=" + str(frame.y),
                         "base");
    }
    return _graph.then(
        picture,
        "pad=" + str(w) + ":" + str(h) + ":" + str(frame.x) + ":" + str(frame.y) + ":color=black",
        "base");
  }

  // A frame-sized overlay picture, then subtitles.
  std::string layers(std::string video, const std::string& overlay, const Json& subtitles,
                     double shift) {
    if (!overlay.empty()) {
      int input = _graph.image(overlay);
      video = _graph.then(video + Graph::pin(input, "v"), "overlay=0:0", "over");
    }
    if (subtitles.is_array() && !subtitles.empty()) {
      std::filesystem::path script =
          _setup.workFolder /
          ("subtitles-" + str(static_cast<int>(_plan.textFiles.size())) + ".ass");
      _plan.textFiles.push_back({script, subtitlesAss(subtitles, _request.width, _request.height,
                                                      shift, _setup.fontsFolder)});
      video = _graph.then(video,
                          "ass=filename=" + filterValue(script.string()) +
                              ":fontsdir=" + filterValue(_setup.fontsFolder.string()),
                          "subs");
    }
    return video;
  }

  // The video logo, looped for the whole movie and fitted (contain, centred) in its box.
  std::string logo(const std::string& video) {
    if (!_request.videoLogo) return video;
    int input = _graph.input({"-threads", str(filterThreads(_setup.cores)), "-stream_loop", "-1",
                              "-i", "file:" + *_request.videoLogo});
    PixelRect box = _request.logoBox.value_or(PixelRect{0, 0, _request.width, _request.height});
    std::string fit = "scale=" + str(box.width) + ":" + str(box.height) +
                      ":force_original_aspect_ratio=decrease,setsar=1";
    // The design's logo opacity fades the video logo as it fades an image logo or a button.
    if (_design.logoOpacity < 1.0) {
      fit += ",format=rgba,colorchannelmixer=aa=" + num(_design.logoOpacity);
    }
    std::string fitted = _graph.then(Graph::pin(input, "v"), fit, "logo");
    // shortest=1: the looped logo never ends, so the movie must end with its own pictures.
    return _graph.then(video + fitted,
                       "overlay=x=" + str(box.x) + "+trunc((" + str(box.width) +
                           "-overlay_w)/2):y=" + str(box.y) + "+trunc((" + str(box.height) +
                           "-overlay_h)/2):shortest=1",
                       "logoed");
  }

  void arguments(const std::string& video) {
    auto& a = _plan.arguments;
    _plan.progressFile = _setup.workFolder / "progress.txt";
    a = {"-nostdin",
         "-hide_banner",
         "-loglevel",
         "error",
         "-nostats",
         "-progress",
         "file:" + _plan.progressFile.string(),
         "-y"};
    if (_setup.encoder == VideoEncoder::vaapi)
      a.insert(a.end(), {"-vaapi_device", _setup.vaapiDevice});
    a.insert(a.end(), _graph.inputs().begin(), _graph.inputs().end());
    a.insert(a.end(), {"-filter_complex_threads", str(filterThreads(_setup.cores)),
                       "-filter_complex", _plan.filterGraph, "-map", video});
    if (_plan.hasAudio) {
      a.insert(a.end(), {"-map", _audio, "-c:a", "aac", "-b:a", "128k"});
    } else {
      a.push_back("-an");
    }
    const std::string quality = str(crfFor(_request.width, _request.height));
    if (_setup.encoder == VideoEncoder::vaapi) {
      a.insert(a.end(), {"-c:v", "h264_vaapi", "-qp", quality});
    } else {
      a.insert(a.end(),
               {"-c:v", "libx264", "-preset", "veryfast", "-crf", quality, "-pix_fmt", "yuv420p"});
    }
    a.insert(a.end(), {"-movflags", "+faststart", "-f", "mp4", "file:" + _setup.output});
  }

  const RenderRequest& _request;
  const std::vector<SourceInfo>& _sources;
  const RenderSetup& _setup;
  const Design _design;
  Graph _graph;
  RenderPlan _plan;
  std::string _audio;
};

}  // namespace

int filterThreads(unsigned cores) { return std::clamp(static_cast<int>(cores / 4), 2, 4); }

int decoderThreads(unsigned cores, std::size_t sources) {
  if (sources > 1) return filterThreads(cores);
  return std::clamp(static_cast<int>(cores / 3), 2, 6);
}

const std::vector<std::string>& transitionNames() {
  static const std::vector<std::string> names(kTransitions.begin(), kTransitions.end());
  return names;
}

RenderRequest parseRenderRequest(const Json& map) {
  if (!map.is_object()) refuse("the render map must be a map");
  RenderRequest request;
  request.design = member(map, "design");
  if (!request.design.is_null() && !request.design.is_object()) refuse("\"design\" must be a map");
  request.subtitles = segmentList(member(map, "subtitles"), "subtitles");
  const Json& sources = member(map, "sources");
  if (!sources.is_array() || sources.empty()) refuse("\"sources\" must list the clips");
  for (const auto& source : sources) {
    if (!source.is_string() || source.get<std::string>().empty()) refuse("a source is not a path");
    request.sources.push_back(source.get<std::string>());
  }
  const Json& overlays = member(map, "clipOverlays");
  if (!overlays.is_null() && !overlays.is_array()) refuse("\"clipOverlays\" must be a list");
  for (const auto& entry : overlays.is_array() ? overlays : Json::array()) {
    if (!entry.is_object()) refuse("a clip overlay must be a map");
    request.clipOverlays.push_back(
        {path(entry, "overlay", false), segmentList(member(entry, "subtitles"), "subtitles")});
  }
  request.overlay = path(map, "overlay", false);
  request.dest = path(map, "dest", true);
  request.width = side(map, "width");
  request.height = side(map, "height");
  request.trimStart = seconds(map, "trimStart");
  request.trimEnd = seconds(map, "trimEnd");
  request.transition = seconds(map, "transition");
  const Json& name = member(map, "transitionName");
  if (name.is_string()) {
    const auto& names = transitionNames();
    // The name goes into the filter text, so only the known ones may pass.
    if (std::find(names.begin(), names.end(), name.get<std::string>()) == names.end()) {
      refuse("unknown transition \"" + name.get<std::string>() + "\"");
    }
    request.transitionName = name.get<std::string>();
  } else if (!name.is_null()) {
    refuse("\"transitionName\" must be a text");
  }
  std::string logo = path(map, "videoLogo", false);
  if (!logo.empty()) request.videoLogo = logo;
  request.logoBox = logoBoxOf(member(map, "logoBox"));
  if (request.sources.size() > 1 && request.transition <= 0.0) {
    refuse("a merge needs a transition longer than 0 seconds");
  }
  return request;
}

RenderPlan planRender(const RenderRequest& request, const std::vector<SourceInfo>& sources,
                      const RenderSetup& setup) {
  return Planner(request, sources, setup).plan();
}

int crfFor(int width, int height) {
  int longSide = std::max(width, height);
  if (longSide <= 480) return 26;
  if (longSide <= 720) return 23;
  return 20;
}

std::string filterValue(const std::string& text) {
  auto escape = [](const std::string& in, const std::string& specials) {
    std::string out;
    for (char c : in) {
      if (specials.find(c) != std::string::npos) out += '\\';
      out += c;
    }
    return out;
  };
  return escape(escape(text, "\\':"), "\\'[],;");
}

PixelRect frameRectangle(int sourceWidth, int sourceHeight, int width, int height) {
  if (sourceWidth <= 0 || sourceHeight <= 0) return {0, 0, width, height};
  double scale = std::min(static_cast<double>(width) / sourceWidth,
                          static_cast<double>(height) / sourceHeight);
  int w = std::min(width, evenRound(sourceWidth * scale));
  int h = std::min(height, evenRound(sourceHeight * scale));
  return {(width - w) / 2 / 2 * 2, (height - h) / 2 / 2 * 2, w, h};
}

double blurSigma(double blur, int width, int height, int reducedWidth) {
  // The preview's canvas has the aspect's exact shape; the output's sides are rounded to even.
  double shape = width > height ? 16.0 / 9.0 : width == height ? 1.0 : 9.0 / 16.0;
  double previewWidth = std::min<double>(kPreviewMaxWidth, kPreviewMaxHeight * shape);
  return blur / kPreviewBlurRatio * reducedWidth / previewWidth;
}

}  // namespace vantle
