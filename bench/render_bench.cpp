// The host's movie render against the plainest ffmpeg command that draws the same picture with the
// same encoder settings: a 10-second 1920 x 1080 clip into a "high" 9:16 movie (608 x 1080), once
// with blur fill and a solid border and once with neither, five alternating rounds of each. The
// medians' ratios are the figures; the goals are at most 1.10 with the blur and 1.05 without.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_source.h"
#include "bench/figures.h"
#include "host/media.h"
#include "host/render_graph.h"
#include "host/render_video.h"
#include "local/channel/host_channel.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/render/caption_document.h"
#include "local/render/overlay_painter.h"
#include "local/render/png_writer.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using bench::median;
using bench::secondsOf;

constexpr int kRounds = 5;
constexpr int kWidth = 608, kHeight = 1080;  // "high" 9:16
constexpr int kSourceWidth = 1920, kSourceHeight = 1080;
constexpr double kSeconds = 10.0;

// The frame rectangle of the source in the canvas: 1920 x 1080 fitted into 608 x 1080 is
// 608 x 342, centred at an even row.
constexpr int kFitHeight = 342, kFitY = 368;
// The design's default blur (20) as sigma on the quarter-size copy: 20 / 3 x 152 / 157.5.
constexpr const char* kSigma = "6.433862";
// The default border width 0.012 of the shorter canvas side, rounded: 7 pixels.
constexpr const char* kBorder = "7";

struct Case {
  const char* name;
  bool blurAndBorder;
  double goal;
};

Json designOf(bool blurAndBorder) {
  return Json{{"background", blurAndBorder ? "blur" : "none"},
              {"blur", 20},
              {"border", blurAndBorder ? "solid" : "none"},
              {"borderWidth", 0.012},
              {"borderColor", {{"r", 255}, {"g", 255}, {"b", 255}}}};
}

ProcessRequest ffmpeg(std::vector<std::string> arguments) {
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = std::move(arguments);
  return request;
}

// The app's own overlay of a document with a button logo and two captions, as a render job has.
bool makeOverlay(const fs::path& path) {
  Json document = Json::parse(defaultCaptionSpec());
  document["quality"] = "high";
  document["logo"] = {{"kind", "button_preset"},
                      {"assetId", nullptr},
                      {"buttonPreset", "pill"},
                      {"buttonLabel", "FOLLOW"},
                      {"removeBackground", false},
                      {"placement", {{"x", 0.66}, {"y", 0.05}, {"width", 0.28}, {"height", 0.06}}}};
  document["texts"] = Json::array({captionDocument("Ten seconds of test card", "classic", 0.78),
                                   captionDocument("and a steady tone", "outline", 0.14)});
  const std::vector<std::uint8_t> png = encodePng(markOverlay(nullptr, document));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return fs::file_size(path) == png.size();
}

Json renderMap(const Case& c, const fs::path& source, const fs::path& overlay,
               const fs::path& dest) {
  return Json{{"design", designOf(c.blurAndBorder)},
              {"subtitles", Json::array()},
              {"sources", Json::array({source.string()})},
              {"clipOverlays", Json::array()},
              {"overlay", overlay.string()},
              {"dest", dest.string()},
              {"width", kWidth},
              {"height", kHeight},
              {"trimStart", 0},
              {"trimEnd", 0},
              {"transition", 0},
              {"transitionName", "fade"},
              {"videoLogo", nullptr},
              {"logoBox", nullptr}};
}

// Written by hand from what the picture is, not from the host's graph builder.
std::string plainGraph(bool blurAndBorder) {
  const std::string w = std::to_string(kWidth), h = std::to_string(kHeight);
  const std::string fit = "scale=" + w + ":" + std::to_string(kFitHeight);
  if (!blurAndBorder) {
    return "[0:v]" + fit + ",pad=" + w + ":" + h + ":0:" + std::to_string(kFitY) +
           "[base];[base][1:v]overlay=0:0,format=yuv420p[out]";
  }
  return "[0:v]split[a][b];"
         "[b]scale=152:270:force_original_aspect_ratio=increase,crop=152:270,gblur=sigma=" +
         std::string(kSigma) + ",scale=" + w + ":" + h + "[fill];[a]" + fit +
         ",drawbox=0:0:iw:ih:white:t=" + kBorder +
         "[front];[fill][front]overlay=0:" + std::to_string(kFitY) +
         "[base];[base][1:v]overlay=0:0,format=yuv420p[out]";
}

std::vector<std::string> plainArguments(const Case& c, const fs::path& source,
                                        const fs::path& overlay, const fs::path& dest) {
  return {"-nostdin",
          "-v",
          "error",
          "-y",
          "-i",
          source.string(),
          "-i",
          overlay.string(),
          "-filter_complex",
          plainGraph(c.blurAndBorder),
          "-map",
          "[out]",
          "-map",
          "0:a",
          "-c:a",
          "aac",
          "-b:a",
          "128k",
          "-c:v",
          "libx264",
          "-preset",
          "veryfast",
          "-crf",
          "20",
          "-pix_fmt",
          "yuv420p",
          "-movflags",
          "+faststart",
          dest.string()};
}

// Luma PSNR of the two movies, frame against frame: how alike the two pictures are.
std::string psnr(const fs::path& a, const fs::path& b) {
  ProcessResult result =
      runProcessSync(ffmpeg({"-nostdin", "-hide_banner", "-i", a.string(), "-i", b.string(),
                             "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"}));
  const std::string key = "PSNR y:";
  const auto at = result.standardError.find(key);
  if (!result.succeeded() || at == std::string::npos) return "unknown";
  const auto from = at + key.size();
  return result.standardError.substr(from, result.standardError.find(' ', from) - from) + " dB";
}

void printPlan(const Case& c, const fs::path& source, const fs::path& overlay,
               const fs::path& work) {
  RenderSetup setup{VideoEncoder::software, "", work, "", (work / "out.mp4").string()};
  RenderPlan plan = planRender(parseRenderRequest(renderMap(c, source, overlay, work / "out.mp4")),
                               {{kSeconds, true, kSourceWidth, kSourceHeight}}, setup);
  std::printf("%s\n  host:  %s\n  plain: %s\n", c.name, plan.filterGraph.c_str(),
              plainGraph(c.blurAndBorder).c_str());
}

int runBench() {
  QTemporaryDir dir;
  const fs::path work = dir.path().toStdString();
  const fs::path source = work / "source.mp4", overlay = work / "overlay.png";
  if (!dir.isValid() || !bench::makeSource(source, kSourceWidth, kSourceHeight, kSeconds) ||
      !makeOverlay(overlay))
    return 1;

  MediaTools tools;
  tools.fontsFolder = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "fonts";
  // The encoder is chosen once per process; it is no part of any one render.
  const Json encoder = encoderReply(runToEnd(chosenEncoder(tools)));
  std::printf("encoder: %s; source %dx%d %.0f s; movie %dx%d\n", encoder.dump().c_str(),
              kSourceWidth, kSourceHeight, kSeconds, kWidth, kHeight);

  const std::vector<Case> cases = {{"blur fill and border", true, 1.10},
                                   {"no blur, no border", false, 1.05}};
  for (const Case& c : cases) printPlan(c, source, overlay, work);

  std::vector<std::vector<double>> host(cases.size()), plain(cases.size());
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const fs::path hostMovie = work / ("host-" + std::to_string(i) + ".mp4");
      const fs::path plainMovie = work / ("plain-" + std::to_string(i) + ".mp4");
      auto runHost = [&] {
        runToEnd(renderVideo(tools, renderMap(c, source, overlay, hostMovie)));
        return fs::exists(hostMovie);
      };
      auto runPlain = [&] {
        return runToEnd(runProcess(ffmpeg(plainArguments(c, source, overlay, plainMovie))))
            .succeeded();
      };
      // Which of the two goes first swaps every round, so neither always meets a warm cache.
      double h = 0, p = 0;
      if (round % 2 == 0) {
        h = secondsOf(runHost);
        p = secondsOf(runPlain);
      } else {
        p = secondsOf(runPlain);
        h = secondsOf(runHost);
      }
      if (h < 0 || p < 0) {
        std::fprintf(stderr, "%s: a render failed in round %d\n", c.name, round + 1);
        return 1;
      }
      host[i].push_back(h);
      plain[i].push_back(p);
      std::printf("round %d  %-22s host %6.3f s  plain %6.3f s\n", round + 1, c.name, h, p);
      std::fflush(stdout);
    }
  }

  std::printf("\n%-22s %12s %12s %7s %5s %s\n", "case", "host median", "plain median", "ratio",
              "goal", "picture (PSNR y)");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double h = median(host[i]), p = median(plain[i]), ratio = h / p;
    std::printf("%-22s %10.3f s %10.3f s %7.3f %5.2f %s %s\n", cases[i].name, h, p, ratio,
                cases[i].goal,
                psnr(work / ("host-" + std::to_string(i) + ".mp4"),
                     work / ("plain-" + std::to_string(i) + ".mp4"))
                    .c_str(),
                ratio <= cases[i].goal ? "met" : "MISSED");
  }
  return 0;
}

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    return vantle::runBench();
  } catch (const vantle::HostError& e) {
    std::fprintf(stderr, "render bench: %s: %s\n", e.code().c_str(),
                 e.message().value_or("").c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render bench: %s\n", e.what());
    return 1;
  }
}
