/*
 * Runs encodeComposite and encodeMerge against a fake host and checks the map that reaches
 * "renderVideo", the report that comes back and the codes of failures. The fixture starts with a
 * host that writes a movie to the map's "dest" and replies with an encoder report, so a test
 * begins from a render that succeeds and changes what it needs. The composite and merge helpers
 * run the coroutine to its end; after that lastMap gives what the host was sent. A different host
 * answer has to be installed before the render it is meant for.
 */
#include "local/render/render_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/process/private_temp.h"
#include "local/render/clip_durations.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;

const Json kSoftware = {{"mode", "software"}, {"backend", "libx264"}};

// A canonical document as the validator leaves it: integral numbers as integers, the design
// block's numbers as reals.
Json document() {
  // Parsed anew on every call, so a test may erase or overwrite parts of its copy without touching
  // another's. The number forms matter: trimStartSec is the integer 0 here, while the expected
  // merge map holds the real 0.0.
  return Json::parse(R"({
    "aspect": "r9x16", "quality": "medium", "locale": "en",
    "merge": {"enabled": true, "trimStartSec": 0, "trimEndSec": 0.5, "transition": "wipeleft",
              "transitionDurationSec": 1},
    "logo": {"kind": "video_overlay", "assetId": "m1", "buttonPreset": null, "buttonLabel": null,
             "removeBackground": true,
             "placement": {"x": 0.7, "y": 0.06, "width": 0.22, "height": 0.1}},
    "texts": [],
    "design": {"background": "blur", "blur": 12.0, "border": "solid", "borderWidth": 0.02,
               "borderColor": {"r": 255, "g": 0, "b": 0}, "logoOpacity": 1.0,
               "logoBackground": "none", "logoBackgroundOpacity": 0.0,
               "logoBackgroundColor": {"r": 0, "g": 0, "b": 0}}
  })");
}

std::string codeOf(const std::function<void()>& call) {
  try {
    // A failure of another type is not caught here and fails the test through gtest. A call that
    // simply returns yields "no failure", which equals none of the expected codes.
    call();
  } catch (const QuotaException& failure) {
    return failure.code();
  }
  return "no failure";
}

class RenderRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { hostWrites("movie", kSoftware); }

  // The host writes `content` (possibly nothing, an empty file) to "dest" and replies `reply`.
  void hostWrites(const std::string& content, const Json& reply) {
    // Both values are captured by copy because the lambda runs later, during the render, when the
    // arguments may be gone. The stream is a temporary, so the movie is closed and on disk before
    // the reply is returned.
    _host.answerWith("renderVideo", [content, reply](const Json& map) {
      std::ofstream(map.at("dest").get<std::string>(), std::ios::binary) << content;
      return reply;
    });
  }
  void hostLeavesNothing(const Json& reply) { _host.answer("renderVideo", reply); }

  EncoderReport composite(const Json& doc, const Json& subtitles,
                          const std::optional<std::string>& videoLogo) {
    return runToEnd(encodeComposite(_host, dest(), "/out/movie.mp4.overlay.png", "/clips/a.mp4",
                                    doc, subtitles, videoLogo));
  }
  EncoderReport merge(const Json& doc, const Json& clipOverlays, std::vector<double> durations,
                      const std::optional<std::string>& videoLogo) {
    // The two sources are fixed while the durations come from the test, which lets a test pass too
    // few lengths.
    return runToEnd(encodeMerge(_host, clipOverlays, dest(), std::move(durations),
                                "/out/movie.mp4.overlay.png", {"/clips/a.mp4", "/clips/b.mp4"}, doc,
                                videoLogo));
  }
  // Needs at least one recorded "renderVideo" call, so call it after a render that got as far as
  // the host.
  Json lastMap() const { return _host.callsOf("renderVideo").back(); }
  std::string dest() const { return (_dir.path() / "movie.mp4").string(); }

  // gtest builds a new fixture for each test, so host answers and recorded calls do not carry over
  // from one test to the next.
  PrivateTempDir _dir{"render-request-test-"};
  FakeHost _host;
};

TEST_F(RenderRequestTest, SingleClipMap) {
  const Json subtitles = Json::parse(R"([{"start": 0.0, "end": 1.5, "text": "Hi"}])");
  const EncoderReport report = composite(document(), subtitles, "/out/movie.mp4.matte.mov");

  EXPECT_EQ(report, (EncoderReport{"software", "libx264"}));
  // The logo box is the placement scaled to the 406 x 720 frame: 0.7 * 406 = 284.2 gives x 284,
  // 0.06 * 720 = 43.2 gives y 43, 0.22 * 406 = 89.32 gives width 90 and 0.1 * 720 gives height 72.
  // The document's merge settings do not apply to a single clip: its 0.5 trim and "wipeleft"
  // arrive as 0.0 and "fade".
  const Json expected = {{"design", document()["design"]},
                         {"subtitles", subtitles},
                         {"sources", Json::array({"/clips/a.mp4"})},
                         {"clipOverlays", Json::array()},
                         {"overlay", "/out/movie.mp4.overlay.png"},
                         {"dest", dest()},
                         {"width", 406},
                         {"height", 720},
                         {"trimStart", 0.0},
                         {"trimEnd", 0.0},
                         {"transition", 0.0},
                         {"transitionName", "fade"},
                         {"videoLogo", "/out/movie.mp4.matte.mov"},
                         {"logoBox", {{"x", 284}, {"y", 43}, {"width", 90}, {"height", 72}}}};
  // The text form checks the key order and that the zeros travel as reals.
  EXPECT_EQ(lastMap().dump(), expected.dump());
}

TEST_F(RenderRequestTest, MergeMap) {
  const Json clipOverlays = Json::parse(R"([
    {"overlay": "/out/movie.mp4.caption-0.png", "subtitles": [{"start": 0, "end": 1, "text": "a"}]},
    {"overlay": "/out/movie.mp4.caption-1.png", "subtitles": []}])");
  merge(document(), clipOverlays, {2.0, 3.5}, std::nullopt);

  // Here the merge settings do count: the integers 0 and 1 of the document arrive as 0.0 and 1.0.
  // The shared subtitles stay an empty list because captions travel inside clipOverlays, which is
  // passed on unchanged.
  const Json expected = {{"design", document()["design"]},
                         {"subtitles", Json::array()},
                         {"sources", Json::array({"/clips/a.mp4", "/clips/b.mp4"})},
                         {"clipOverlays", clipOverlays},
                         {"overlay", "/out/movie.mp4.overlay.png"},
                         {"dest", dest()},
                         {"width", 406},
                         {"height", 720},
                         {"trimStart", 0.0},
                         {"trimEnd", 0.5},
                         {"transition", 1.0},
                         {"transitionName", "wipeleft"},
                         {"videoLogo", nullptr}};
  // Comparing the whole text also proves that no "logoBox" key is sent, since an extra key would
  // change it.
  EXPECT_EQ(lastMap().dump(), expected.dump());
}

TEST_F(RenderRequestTest, LogoBoxOnlyWithAVideoLogoAndAPlacedLogo) {
  Json withoutLogo = document();
  withoutLogo["logo"] = nullptr;
  struct Case {
    Json doc;
    std::optional<std::string> videoLogo;
    bool box;
  };
  // A box needs both a logo movie and a placement to put it at. With the logo null the movie's
  // path is still sent, but without a box.
  for (const Case& c : {Case{document(), "/logo.mov", true}, Case{withoutLogo, "/logo.mov", false},
                        Case{document(), std::nullopt, false}}) {
    composite(c.doc, Json::array(), c.videoLogo);
    const Json map = lastMap();
    EXPECT_EQ(map["videoLogo"], c.videoLogo ? Json(*c.videoLogo) : Json());
    EXPECT_EQ(map.contains("logoBox"), c.box);
    merge(c.doc, Json::array(), {2, 2}, c.videoLogo);
    EXPECT_EQ(lastMap().contains("logoBox"), c.box);
  }
}

TEST_F(RenderRequestTest, DocumentWithoutDesignSendsNull) {
  Json doc = document();
  doc.erase("design");
  composite(doc, Json::array(), std::nullopt);
  const Json map = lastMap();
  // The key has to be there with a null value, and still come first; leaving it out would be a
  // different map.
  ASSERT_TRUE(map.contains("design"));
  EXPECT_TRUE(map["design"].is_null());
  EXPECT_EQ(map.begin().key(), "design");
}

TEST_F(RenderRequestTest, TheLengthTheHostCheckedIsNotAskedForAgain) {
  Json reply = kSoftware;
  reply["durationSec"] = 4.021333;
  hostWrites("movie", reply);
  EXPECT_EQ(composite(document(), Json::array(), std::nullopt),
            (EncoderReport{"software", "libx264"}));
  // "movie" is no media file: ffprobe and the host (which lacks "durationMs") would both fail.
  EXPECT_DOUBLE_EQ(runToEnd(probeDuration(_host, dest())), 4.021333);
  // The length came with the render reply, so probing the same path must not lead to a
  // "durationMs" call.
  EXPECT_TRUE(_host.callsOf("durationMs").empty());

  // A reply without the length leaves the movie to be measured as before.
  std::filesystem::remove(dest());
  hostWrites("film", kSoftware);
  merge(document(), Json::array(), {2.0, 3.5}, std::nullopt);
  // Failing is the proof here: the probe really tries to measure the text "film", so the earlier
  // 4.021333 is not handed out again for the new movie.
  EXPECT_EQ(codeOf([&] { runToEnd(probeDuration(_host, dest())); }), "unsupported_media");
}

TEST_F(RenderRequestTest, RenderFailedWithoutAMovieOrAProperReply) {
  const Json hardware = {{"mode", "hardware"}, {"backend", "x"}};
  struct Case {
    const char* what;
    std::function<void()> host;
  };
  // The lambdas only run inside the loop below, so listing a case does not yet change the host.
  const std::vector<Case> cases = {
      {"no file", [&] { hostLeavesNothing(hardware); }},
      {"empty file", [&] { hostWrites("", hardware); }},
      {"other mode",
       [&] {
         hostWrites("movie", {{"mode", "turbo"}, {"backend", "x"}});
       }},
      {"no backend",
       [&] {
         hostWrites("movie", {{"mode", "software"}});
       }},
      {"backend not text",
       [&] {
         hostWrites("movie", {{"mode", "software"}, {"backend", 7}});
       }},
      {"reply not a map", [&] { hostWrites("movie", "software"); }},
      {"host error", [&] { _host.fail("renderVideo", "render_failed", "ffmpeg said no"); }},
      {"no method", [&] { _host.lack("renderVideo"); }},
  };
  for (const Case& c : cases) {
    // Without this a movie left by the case before could stand in for the missing one in "no
    // file". Removing a path that does not exist is no error, so the first round passes too.
    fs::remove(dest());
    c.host();
    EXPECT_EQ(codeOf([&] { composite(document(), Json::array(), std::nullopt); }), "render_failed")
        << c.what;
    EXPECT_EQ(codeOf([&] {
                merge(document(), Json::array(), {2, 2}, std::nullopt);
              }),
              "render_failed")
        << c.what;
  }
}

TEST_F(RenderRequestTest, HardwareReportPassesThrough) {
  hostWrites("movie", {{"mode", "hardware"}, {"backend", "h264_vaapi"}});
  EXPECT_EQ(composite(document(), Json::array(), std::nullopt),
            (EncoderReport{"hardware", "h264_vaapi"}));
}

TEST_F(RenderRequestTest, MergeChecksComeBeforeTheHost) {
  Json noMerge = document();
  noMerge.erase("merge");
  Json nullMerge = document();
  nullMerge["merge"] = nullptr;
  Json otherTransition = document();
  otherTransition["merge"]["transition"] = "zoom";
  Json textTrim = document();
  textTrim["merge"]["trimStartSec"] = "0";
  struct Case {
    const char* what;
    Json doc;
    std::vector<double> durations;
  };
  // Each document breaks one rule and the host would answer well, so the code can come only from
  // the checks. "one clip" keeps the document valid and passes one duration for two sources; the
  // text "0" must not be read as a number.
  for (const Case& c :
       {Case{"no merge", noMerge, {2, 2}}, Case{"null merge", nullMerge, {2, 2}},
        Case{"unknown transition", otherTransition, {2, 2}}, Case{"one clip", document(), {2}},
        Case{"trim not a number", textTrim, {2, 2}}}) {
    EXPECT_EQ(codeOf([&] { merge(c.doc, Json::array(), c.durations, std::nullopt); }),
              "invalid_spec")
        << c.what;
  }
  // The code alone would not show when the check ran; an empty call list shows that no case
  // reached the host.
  EXPECT_TRUE(_host.calls().empty());
}

}  // namespace
}  // namespace vantle
