/*
 * Checks how a render map becomes an ffmpeg command line, without starting ffmpeg or opening a
 * media file. The planning tests take a fresh map from renderMap(), change a few keys, pass it
 * through parseRenderRequest and give the result to planRender together with made-up source facts
 * and setup(). The facts stand in the order of "sources", each as seconds, has sound, width,
 * height. The tests then look for exact pieces of text in the plan's filter graph and for runs of
 * neighbouring arguments, so a change in filter spelling or argument order shows up here. The
 * helpers return new values, so no test depends on another having run.
 */
#include "host/render_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vantle {
namespace {

// A valid map with the optional parts switched off by null, zero or an empty list. The tests
// change single keys of it, so it has to stay acceptable to parseRenderRequest: otherwise the
// refusal cases would throw for the wrong reason.
Json renderMap() {
  return Json{{"design", nullptr},
              {"subtitles", Json::array()},
              {"sources", {"/clips/a.mp4"}},
              {"clipOverlays", Json::array()},
              {"overlay", "/out/m.mp4.overlay.png"},
              {"dest", "/out/m.mp4"},
              {"width", 480},
              {"height", 270},
              {"trimStart", 0.0},
              {"trimEnd", 0.0},
              {"transition", 0.0},
              {"transitionName", "fade"},
              {"videoLogo", nullptr}};
}

// Leaves the encoder and the core count at their defaults; tests that depend on either set it
// themselves. The output differs from the map's "dest", so a plan that wrote straight to "dest"
// would be noticed.
RenderSetup setup() {
  RenderSetup s;
  s.workFolder = "/work";
  s.fontsFolder = "/app/fonts";
  s.output = "/out/m.mp4.writing";
  return s;
}

// True only when the run stands in the list unbroken and in order. That matters because ffmpeg
// applies input options to the next "-i", so finding the same words scattered about would prove
// nothing.
bool contains(const std::vector<std::string>& list, const std::vector<std::string>& run) {
  return std::search(list.begin(), list.end(), run.begin(), run.end()) != list.end();
}

// Moves on by one character after a match, so overlapping matches count too. It searches inside
// one text, unlike the std::count used on the argument list, which compares whole arguments.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(RenderGraphTest, ReadsTheRenderMap) {
  Json map = renderMap();
  map["videoLogo"] = "/marks/logo.mov";
  map["logoBox"] = {{"x", 10}, {"y", 12}, {"width", 90}, {"height", 72}};
  // renderMap() already says "fade"; without this erase the check of the name below would pass
  // without touching the parser's default.
  map.erase("transitionName");
  RenderRequest request = parseRenderRequest(map);
  EXPECT_EQ(request.sources, std::vector<std::string>{"/clips/a.mp4"});
  EXPECT_EQ(request.overlay, "/out/m.mp4.overlay.png");
  EXPECT_EQ(request.dest, "/out/m.mp4");
  EXPECT_EQ(request.width, 480);
  EXPECT_EQ(request.transitionName, "fade");  // an application that does not send the name
  // An ASSERT, because the next check dereferences logoBox and must not run when it is empty.
  ASSERT_TRUE(request.videoLogo && request.logoBox);
  EXPECT_EQ(request.logoBox->width, 90);
}

TEST(RenderGraphTest, RefusesMapsItCannotDraw) {
  struct Case {
    const char* name;
    const char* key;
    Json value;
  };
  // Each case spoils one key of a good map. 270.0 is refused for its JSON type although its value
  // is whole, and the logo box is checked even while "videoLogo" is null. The transition name ends
  // up inside the filter graph, where "fade:offset=0" would bring in an option of its own.
  const std::vector<Case> cases = {
      {"transition name outside the ten", "transitionName", "fade:offset=0"},
      {"no dest", "dest", nullptr},
      {"odd width", "width", 481},
      {"real height", "height", 270.0},
      {"no sources", "sources", Json::array()},
      {"negative trim", "trimStart", -1.0},
      {"design not a map", "design", "blur"},
      {"logo box not a map", "logoBox", 3},
  };
  for (const auto& c : cases) {
    Json map = renderMap();
    map[c.key] = c.value;
    EXPECT_THROW(parseRenderRequest(map), RenderRequestError) << c.name;
  }
}

TEST(RenderGraphTest, FrameRectangleIsContainedCentredAndEven) {
  struct Case {
    int sw, sh, w, h;
    PixelRect expected;
  };
  // For the first case the height fills the canvas and the width is 270 * 90 / 160 = 151.875, made
  // 152; the bands are then (480 - 152) / 2 = 164 each. The square would sit at (480 - 270) / 2 =
  // 105, which goes down to the even 104, because yuv420p keeps one colour sample for two pixels
  // each way.
  const std::vector<Case> cases = {
      {90, 160, 480, 270, {164, 0, 152, 270}},   // portrait in landscape: bands left and right
      {160, 90, 270, 480, {0, 164, 270, 152}},   // landscape in portrait: bands above and below
      {1920, 1080, 480, 270, {0, 0, 480, 270}},  // same shape: the whole canvas
      {100, 100, 270, 480, {0, 104, 270, 270}},  // square
      {0, 0, 480, 270, {0, 0, 480, 270}},        // unknown size: the whole canvas
  };
  for (const auto& c : cases) {
    PixelRect r = frameRectangle(c.sw, c.sh, c.w, c.h);
    EXPECT_EQ(std::vector<int>({r.x, r.y, r.width, r.height}),
              std::vector<int>({c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
        << c.sw << "x" << c.sh << " in " << c.w << "x" << c.h;
  }
}

// The sigma is a third of the blur setting, scaled by the width of the picture being blurred over
// the preview's width: 30 gives 10 * 152 / 157.5, about 9.65. 608x1080 is not exactly 9:16 but
// still gets that preview's width.
TEST(RenderGraphTest, BlurMatchesThePreviewCanvas) {
  // 9:16 preview canvas is 157.5 wide, 16:9 is 340, 1:1 is 280.
  EXPECT_DOUBLE_EQ(blurSigma(30, 608, 1080, 152), 10.0 * 152 / 157.5);
  EXPECT_DOUBLE_EQ(blurSigma(30, 1080, 608, 270), 10.0 * 270 / 340);
  EXPECT_DOUBLE_EQ(blurSigma(6, 720, 720, 180), 2.0 * 180 / 280);
}

// Swapping width and height must not change the quality, so both orientations appear. A lower CRF
// means better quality and a larger file.
TEST(RenderGraphTest, QualityFollowsTheLongSide) {
  EXPECT_EQ(crfFor(270, 480), 26);
  EXPECT_EQ(crfFor(720, 406), 23);
  EXPECT_EQ(crfFor(608, 1080), 20);
}

TEST(RenderGraphTest, EscapesPathsForTheFilterGraph) {
  EXPECT_EQ(filterValue("/a/b.ass"), "/a/b.ass");
  // The text expected here is /x\\:y\,z. A colon separates filter options, so it is escaped for
  // the option and its backslash again for the graph; a comma means something to the graph alone
  // and gets one backslash. The quote in the next check is special at both levels and ends up with
  // three.
  EXPECT_EQ(filterValue("/x:y,z"), "/x\\\\:y\\,z");
  EXPECT_EQ(filterValue("/it's[1];"), "/it\\\\\\'s\\[1\\]\\;");
}

TEST(RenderGraphTest, ThreadsFollowTheCores) {
  struct Case {
    unsigned cores;
    int filters, loneDecoder, mergedDecoder;
  };
  // The values fit a quarter of the cores held between 2 and 4 for the filters, and a third held
  // between 2 and 6 for a lone decoder: 15 cores give 3 and 5. With several clips each decoder
  // gets the filters' smaller share. Zero cores, the answer when the number is unknown, gets the
  // lower bound.
  const std::vector<Case> cases = {{0, 2, 2, 2},  {4, 2, 2, 2},  {8, 2, 2, 2},  {12, 3, 4, 3},
                                   {15, 3, 5, 3}, {16, 4, 5, 4}, {24, 4, 6, 4}, {128, 4, 6, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(filterThreads(c.cores), c.filters) << c.cores;
    EXPECT_EQ(decoderThreads(c.cores, 1), c.loneDecoder) << c.cores;
    EXPECT_EQ(decoderThreads(c.cores, 12), c.mergedDecoder) << c.cores;
  }

  // Each clip's decoder, the logo's and the filter graph take them; the still pictures none.
  Json map = renderMap();
  map["sources"] = {"/clips/a.mp4", "/clips/b.mp4"};
  map["transition"] = 0.5;
  map["videoLogo"] = "/marks/logo.mov";
  map["logoBox"] = {{"x", 0}, {"y", 0}, {"width", 90}, {"height", 72}};
  RenderSetup sixteen = setup();
  sixteen.cores = 16;
  RenderPlan plan =
      planRender(parseRenderRequest(map), {{2.0, true, 90, 160}, {2.0, true, 90, 160}}, sixteen);
  EXPECT_TRUE(contains(plan.arguments, {"-threads", "4", "-i", "file:/clips/a.mp4", "-threads", "4",
                                        "-i", "file:/clips/b.mp4"}));
  EXPECT_TRUE(contains(plan.arguments,
                       {"-threads", "4", "-stream_loop", "-1", "-i", "file:/marks/logo.mov"}));
  EXPECT_TRUE(contains(plan.arguments, {"-filter_complex_threads", "4", "-filter_complex"}));
  // Two clips and the logo make three. "-filter_complex_threads" is a different argument and is
  // not counted.
  EXPECT_EQ(std::count(plan.arguments.begin(), plan.arguments.end(), "-threads"), 3);
  // The logo stays in the map, yet the clip now gets 5 threads: only the clips decide whether a
  // decoder counts as alone.
  map["sources"] = {"/clips/a.mp4"};
  plan = planRender(parseRenderRequest(map), {{2.0, true, 90, 160}}, sixteen);
  EXPECT_TRUE(contains(plan.arguments, {"-threads", "5", "-i", "file:/clips/a.mp4"}));
}

TEST(RenderGraphTest, SingleClipFitsOverlaysAndEncodes) {
  RenderRequest request = parseRenderRequest(renderMap());
  RenderPlan plan = planRender(request, {{2.0, false, 90, 160}}, setup());
  // One counter numbers the labels across the whole graph, so an added step shifts the later ones.
  // This test spells out the full graph; others stop at the label's name, as in "[cut", to stay
  // independent of the numbers.
  EXPECT_EQ(plan.filterGraph,
            "[0:v]scale=152:270,setsar=1[fit0];"
            "[fit0]pad=480:270:164:0:color=black[base1];"
            "[base1][1:v]overlay=0:0[over2];"
            "[over2]format=yuv420p[video3]");
  // "-pattern_type none" makes ffmpeg take a % in the picture's name literally instead of as a
  // numbered sequence, and "file:" keeps a colon in a path from being read as a protocol.
  EXPECT_TRUE(contains(plan.arguments, {"-i", "file:/clips/a.mp4", "-f", "image2", "-pattern_type",
                                        "none", "-i", "file:/out/m.mp4.overlay.png"}));
  EXPECT_TRUE(contains(plan.arguments, {"-nostats", "-progress", "file:/work/progress.txt"}));
  EXPECT_EQ(plan.progressFile, "/work/progress.txt");
  EXPECT_TRUE(contains(plan.arguments, {"-map", "[video3]", "-an"}));
  // "-f mp4" is needed because ffmpeg cannot tell the format from a name ending in ".writing".
  EXPECT_TRUE(contains(plan.arguments, {"-c:v", "libx264", "-preset", "veryfast", "-crf", "26",
                                        "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f",
                                        "mp4", "file:/out/m.mp4.writing"}));
  EXPECT_DOUBLE_EQ(plan.expectedSec, 2.0);
}

TEST(RenderGraphTest, SoundIsCopiedAsAacAndHardwareUploads) {
  RenderSetup hardware = setup();
  hardware.encoder = VideoEncoder::vaapi;
  RenderPlan plan = planRender(parseRenderRequest(renderMap()), {{2.0, true, 160, 90}}, hardware);
  EXPECT_TRUE(contains(plan.arguments, {"-vaapi_device", "/dev/dri/renderD128"}));
  // The sound is encoded anew at 128k, not passed through.
  EXPECT_TRUE(contains(plan.arguments, {"-map", "0:a:0", "-c:a", "aac", "-b:a", "128k"}));
  EXPECT_TRUE(contains(plan.arguments, {"-c:v", "h264_vaapi", "-qp", "26"}));
  // The filters work in ordinary memory, while h264_vaapi takes frames on the device, so the graph
  // has to end with an upload.
  EXPECT_TRUE(has(plan.filterGraph, "format=nv12,hwupload"));
}

TEST(RenderGraphTest, DesignBlurAndBorders) {
  Json map = renderMap();
  map["design"] = {{"background", "blur"},
                   {"blur", 24.0},
                   {"border", "solid"},
                   {"borderWidth", 0.04},
                   {"borderColor", {{"r", 255}, {"g", 0}, {"b", 16}}}};
  RenderPlan plan = planRender(parseRenderRequest(map), {{2.0, false, 90, 160}}, setup());
  // A reduced copy a quarter of the canvas wide, blurred as the preview blurs, scaled back up.
  EXPECT_TRUE(has(plan.filterGraph,
                  "[0:v]split=2[front0][copy1];[copy1]scale=120:66:force_original_aspect_ratio="
                  "increase,crop=120:66,gblur=sigma=" +
                      std::string(std::to_string(8.0 * 120 / 340).substr(0, 8)) +
                      ",scale=480:270,setsar=1[fill2]"));
  // The thickness is 0.04 * 270 = 10.8, rounded to 11. The border goes on the fitted picture
  // before it is laid over the blur, so it frames the clip and not the canvas.
  EXPECT_TRUE(has(plan.filterGraph, "drawbox=x=0:y=0:w=iw:h=ih:color=0xFF0010@1:t=11[fit3]"));
  EXPECT_TRUE(has(plan.filterGraph, "[fill2][fit3]overlay=x=164:y=0[base4]"));
  EXPECT_TRUE(plan.bands.empty());

  map["design"]["border"] = "vibrant";
  plan = planRender(parseRenderRequest(map), {{2.0, false, 90, 160}}, setup());
  ASSERT_EQ(plan.bands.size(), 1u);
  EXPECT_EQ(plan.bands[0].width, 152);
  EXPECT_EQ(plan.bands[0].height, 270);
  EXPECT_EQ(plan.bands[0].thickness, 11);
  // The band is a picture of the clip's fitted size, hence 0:0. It takes input 1, which belongs to
  // the overlay in a plan without bands.
  EXPECT_TRUE(has(plan.filterGraph, "[fit3][1:v]overlay=0:0[band4]"));
  EXPECT_FALSE(has(plan.filterGraph, "drawbox"));

  // A zero width drops the band although the style is still "vibrant".
  map["design"]["borderWidth"] = 0.0;
  map["design"]["background"] = "none";
  plan = planRender(parseRenderRequest(map), {{2.0, false, 90, 160}}, setup());
  EXPECT_FALSE(has(plan.filterGraph, "gblur"));
  EXPECT_TRUE(plan.bands.empty());
}

TEST(RenderGraphTest, SubtitlesAndVideoLogo) {
  Json map = renderMap();
  map["subtitles"] = {{{"start", 0.5}, {"end", 1.0}, {"text", "Hi"}}};
  map["videoLogo"] = "/marks/logo.mov";
  map["logoBox"] = {{"x", 10}, {"y", 12}, {"width", 90}, {"height", 72}};
  RenderSetup s = setup();
  s.fontsFolder = "/app:x/fonts";
  RenderPlan plan = planRender(parseRenderRequest(map), {{2.0, false, 160, 90}}, s);
  ASSERT_EQ(plan.textFiles.size(), 1u);
  EXPECT_EQ(plan.textFiles[0].path, "/work/subtitles-0.ass");
  EXPECT_TRUE(has(plan.textFiles[0].contents, "Hi"));
  EXPECT_TRUE(
      has(plan.filterGraph, "ass=filename=/work/subtitles-0.ass:fontsdir=/app\\\\:x/fonts[subs"));
  EXPECT_TRUE(contains(plan.arguments, {"-stream_loop", "-1", "-i", "file:/marks/logo.mov"}));
  EXPECT_TRUE(
      has(plan.filterGraph, "[2:v]scale=90:72:force_original_aspect_ratio=decrease,setsar=1[logo"));
  // The logo loops without end, so shortest=1 is what lets the movie finish. A logo scaled to
  // 72x72 would sit at x = 10 + (90 - 72) / 2 = 19.
  EXPECT_TRUE(has(plan.filterGraph,
                  "overlay=x=10+trunc((90-overlay_w)/2):y=12+trunc((72-overlay_h)/2):shortest=1"));
}

TEST(RenderGraphTest, VideoLogoFadesOnlyBelowFullOpacity) {
  Json map = renderMap();
  map["videoLogo"] = "/marks/logo.mov";
  map["logoBox"] = {{"x", 10}, {"y", 12}, {"width", 90}, {"height", 72}};
  const std::string fit = "scale=90:72:force_original_aspect_ratio=decrease,setsar=1";
  for (const double opacity : {1.0, 0.35}) {
    map["design"] = {{"logoOpacity", opacity}};
    const RenderPlan plan = planRender(parseRenderRequest(map), {{2.0, false, 160, 90}}, setup());
    // Comparing with the condition checks both ways: the alpha step must be there at 0.35 and
    // absent at 1.0.
    EXPECT_EQ(has(plan.filterGraph, fit + ",format=rgba,colorchannelmixer=aa=0.35[logo"),
              opacity < 1.0)
        << plan.filterGraph;
    EXPECT_EQ(has(plan.filterGraph, fit + "[logo"), opacity == 1.0) << plan.filterGraph;
  }
}

TEST(RenderGraphTest, MergeCutsWholeFramesAndJoinsWithTheChosenTransition) {
  Json map = renderMap();
  map["sources"] = {"/c/0.mp4", "/c/1.mp4", "/c/2.mp4"};
  map["clipOverlays"] = {{{"overlay", "/o/c0.png"}, {"subtitles", Json::array()}},
                         {{"overlay", "/o/c1.png"}, {"subtitles", Json::array()}},
                         {{"overlay", "/o/c2.png"}, {"subtitles", Json::array()}}};
  map["trimStart"] = 0.2;
  map["trimEnd"] = 0.1;
  map["transition"] = 0.5;
  map["transitionName"] = "wipeleft";
  RenderPlan plan =
      planRender(parseRenderRequest(map),
                 {{2.0, true, 160, 90}, {1.5, false, 90, 160}, {2.0, true, 160, 90}}, setup());
  // Kept: 51, 36 and 51 frames at 30 fps from frame 6 on.
  EXPECT_TRUE(has(plan.filterGraph,
                  "[0:v]setpts=PTS-STARTPTS,fps=30,trim=start_frame=6,setpts=PTS-STARTPTS,"
                  "tpad=stop_mode=clone:stop_duration=1,trim=end_frame=51[cut"));
  EXPECT_TRUE(has(plan.filterGraph, "trim=end_frame=36[cut"));
  // Each transition over its own 15 frames only: the last of one clip, the first of the next;
  // the frames between pass on in xfade's yuv444p and all are joined in order.
  EXPECT_TRUE(has(plan.filterGraph, "trim=start_frame=36:end_frame=51,setpts=PTS-STARTPTS[piece"));
  EXPECT_TRUE(has(plan.filterGraph, "trim=start_frame=0:end_frame=15,setpts=PTS-STARTPTS[piece"));
  EXPECT_TRUE(has(plan.filterGraph, "trim=start_frame=15:end_frame=21,setpts=PTS-STARTPTS[piece"));
  EXPECT_TRUE(has(plan.filterGraph, "trim=start_frame=21:end_frame=36,setpts=PTS-STARTPTS[piece"));
  EXPECT_TRUE(has(plan.filterGraph, "trim=start_frame=15:end_frame=51,setpts=PTS-STARTPTS[piece"));
  EXPECT_EQ(count(plan.filterGraph, "xfade=transition=wipeleft:duration=0.5:offset=0[joined"), 2u);
  EXPECT_EQ(count(plan.filterGraph, "format=yuv444p[kept"), 3u);
  // The five pieces are 36 + 15 + 6 + 15 + 36 = 108 frames, the 3.6 s expected below. Timestamps
  // are counted afresh from the frame number.
  EXPECT_TRUE(has(plan.filterGraph, "concat=n=5:v=1:a=0,setpts=N/(30*TB)[joined"));
  // The second clip has no sound; silence of its kept 1.2 s gives acrossfade something to blend on
  // both sides.
  EXPECT_TRUE(has(plan.filterGraph,
                  "anullsrc=r=48000:cl=stereo,aresample=48000,aformat=sample_fmts=fltp:"
                  "channel_layouts=stereo,atrim=duration=1.2[silence"));
  EXPECT_TRUE(has(plan.filterGraph,
                  "atrim=start=0.2:duration=1.7,asetpts=PTS-STARTPTS,"
                  "apad=whole_dur=1.7[sound"));
  EXPECT_TRUE(has(plan.filterGraph, "acrossfade=d=0.5"));
  EXPECT_TRUE(plan.hasAudio);
  EXPECT_NEAR(plan.expectedSec, 1.7 + 1.2 + 1.7 - 1.0, 1e-9);
  // Each clip's own overlay, then the movie's overlay over the joined pictures.
  EXPECT_TRUE(contains(plan.arguments, {"-i", "file:/o/c0.png"}));
  EXPECT_TRUE(contains(plan.arguments, {"-i", "file:/out/m.mp4.overlay.png"}));

  // Two clips that keep exactly the transition's length: the transition starts at once.
  Json exact = renderMap();
  exact["sources"] = {"/c/0.mp4", "/c/1.mp4"};
  exact["clipOverlays"] = {{{"overlay", nullptr}, {"subtitles", Json::array()}},
                           {{"overlay", nullptr}, {"subtitles", Json::array()}}};
  exact["transition"] = 0.5;
  const RenderPlan abutting =
      planRender(parseRenderRequest(exact), {{0.5, true, 160, 90}, {0.5, true, 160, 90}}, setup());
  EXPECT_TRUE(has(abutting.filterGraph, "xfade=transition=fade:duration=0.5:offset=0[joined"))
      << abutting.filterGraph;
  EXPECT_NEAR(abutting.expectedSec, 0.5, 1e-9);

  // A transition that is no whole number of frames, or a clip too short for two transitions
  // apart, is drawn over the joined pictures as a whole.
  struct Whole {
    double transition;
    double middleSec;
    const char* xfades[2];
  };
  // 0.55 s is 16.5 frames. There the first offset is 1.7 - 0.55 = 1.15, and the second is the
  // joined 2.35 s less 0.55 = 1.8. In the other case the middle clip keeps 0.6 s, 18 frames, where
  // two separate transitions need 30.
  const Whole wholes[] = {
      {0.55, 1.5, {"duration=0.55:offset=1.15[joined", "duration=0.55:offset=1.8[joined"}},
      {0.5, 0.9, {"duration=0.5:offset=1.2[joined", "duration=0.5:offset=1.3[joined"}}};
  for (const Whole& whole : wholes) {
    SCOPED_TRACE(whole.transition);
    // A copy, so that "map" still has its 0.5 s transition for the refusal at the end.
    Json joined = map;
    joined["transition"] = whole.transition;
    const RenderPlan chained = planRender(
        parseRenderRequest(joined),
        {{2.0, true, 160, 90}, {whole.middleSec, false, 90, 160}, {2.0, true, 160, 90}}, setup());
    EXPECT_FALSE(has(chained.filterGraph, "concat=")) << chained.filterGraph;
    for (const char* xfade : whole.xfades) {
      EXPECT_TRUE(has(chained.filterGraph, std::string("xfade=transition=wipeleft:") + xfade))
          << chained.filterGraph;
    }
  }

  map["trimEnd"] = 1.2;  // the second clip would keep 0.1 s, less than the transition
  // The outer clips still keep 0.6 s, enough for their one transition, so the middle clip alone
  // causes the refusal.
  EXPECT_THROW(
      planRender(parseRenderRequest(map),
                 {{2.0, true, 160, 90}, {1.5, false, 90, 160}, {2.0, true, 160, 90}}, setup()),
      RenderRequestError);
}

}  // namespace
}  // namespace vantle
