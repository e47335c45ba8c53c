#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "local/channel/json.h"

namespace vantle {

// The composition of "renderVideo" as one ffmpeg command, built without running anything: the
// render map and the facts of its sources in, the argument list and the side files it needs out.

// A render map the host cannot draw (a missing key, a wrong type, an unknown transition).
class RenderRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct ClipOverlay {
  std::string overlay;  // may be empty: no picture for this clip
  Json subtitles = Json::array();
};

// The render map, read.
struct RenderRequest {
  Json design;  // the document's design block, or null
  Json subtitles = Json::array();
  std::vector<std::string> sources;
  std::vector<ClipOverlay> clipOverlays;
  std::string overlay;  // empty: none
  std::string dest;
  int width = 0;
  int height = 0;
  double trimStart = 0.0;
  double trimEnd = 0.0;
  double transition = 0.0;
  std::string transitionName = "fade";
  std::optional<std::string> videoLogo;
  std::optional<PixelRect> logoBox;
};

// Throws RenderRequestError naming what is wrong.
RenderRequest parseRenderRequest(const Json& map);

// The ten transitions a document may choose; each is an xfade transition of the same name.
const std::vector<std::string>& transitionNames();

// What the plan needs to know of one source.
struct SourceInfo {
  double durationSec = 0.0;
  bool hasAudio = false;
  int width = 0;
  int height = 0;
};

enum class VideoEncoder { software, vaapi };

// Threads of one render on a machine of `cores` cores. ffmpeg's own choice (one per core and one
// more, for every decoder and for the filter graph) costs more than it gives at these frame
// sizes: most threads wait, and every decoder thread keeps pictures of its own (twelve merged
// clips held 1.4 GB). Neither the decoders nor the filters depend on their thread count for what
// they make, so the movie stays the same to the byte.
// The filter graph (and a looped logo's decoder): a quarter of the cores, two to four.
int filterThreads(unsigned cores);
// Each source's decoder: a lone source a third of the cores, two to six (a 1080p clip decodes
// slower with fewer); the clips of a merge, which decode one after another, as the filters.
int decoderThreads(unsigned cores, std::size_t sources);

struct RenderSetup {
  VideoEncoder encoder = VideoEncoder::software;
  std::string vaapiDevice = "/dev/dri/renderD128";
  std::filesystem::path workFolder;   // where the subtitle scripts and border bands go
  std::filesystem::path fontsFolder;  // the catalogue fonts, for libass
  std::string output;                 // the file ffmpeg writes (the temporary name)
  unsigned cores = std::thread::hardware_concurrency();
};

// A frame-rectangle-sized picture of a gradient border band, drawn by the host before ffmpeg runs.
struct BorderBand {
  std::filesystem::path path;
  int width = 0;
  int height = 0;
  int thickness = 0;
  std::string style;  // "gradient" or "vibrant"
  int red = 0, green = 0, blue = 0;
};

struct TextFile {
  std::filesystem::path path;
  std::string contents;
};

struct RenderPlan {
  std::vector<std::string> arguments;  // ffmpeg's arguments, without the program
  std::string filterGraph;             // the -filter_complex text (also in arguments)
  std::vector<TextFile> textFiles;     // subtitle scripts to write first
  std::vector<BorderBand> bands;       // band pictures to draw first
  double expectedSec = 0.0;            // the movie's length
  bool hasAudio = false;
  // Where ffmpeg writes its -progress blocks: read while it runs to tell how far the movie is,
  // and once it ended to see that it ended well.
  std::filesystem::path progressFile;
};

// One source for a single clip, two or more for a merge. Throws RenderRequestError when the
// sources do not fit the request (a count that differs, a kept length not above the transition).
RenderPlan planRender(const RenderRequest& request, const std::vector<SourceInfo>& sources,
                      const RenderSetup& setup);

// The x264 quality for a frame whose long side is 480, 720 or 1080 (or up to it).
int crfFor(int width, int height);

// Escapes a text for use as one option value inside -filter_complex: first for the option
// parser (\ ' :), then for the graph parser (\ ' [ ] , ;).
std::string filterValue(const std::string& text);

// The fitted (contain) and centred frame rectangle of a source in the canvas, with even sides and
// even offsets, as yuv420 overlays place pictures only on even pixels.
PixelRect frameRectangle(int sourceWidth, int sourceHeight, int width, int height);

// The sigma of the Gaussian blur on a reduced copy `reducedWidth` wide, so the fill looks as
// blurred relative to the canvas as the studio's preview blurs it on its own canvas (the preview's
// size and blur ratio of local/render/output_geometry.h, shaped 16:9, 1:1 or 9:16 as the output).
double blurSigma(double blur, int width, int height, int reducedWidth);

}  // namespace vantle
