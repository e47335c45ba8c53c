// Whole terminal jobs against the plainest ffmpeg commands that make the same movies, in one run
// whose rounds alternate which side goes first; the figures are the medians of five rounds.
//
//   one clip   `vantle_api` on a one-clip job, against the host's own ffmpeg command for that
//              movie: what is left is the job's own share (process, store, overlay, probes).
//   per clip   a twelve-clip job that makes twelve movies, against twelve hand-written ffmpeg
//              commands (fit, overlay, encode) run one after another.
//   merged     the same twelve clips merged with a fade, against a hand-written concat with the
//              same transitions at the same places; also the peak memory of each side.
//
// The host's own commands (its render plans, run directly) are timed as well, so the share of
// the job outside ffmpeg and the share of the graph inside it can be told apart.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_job.h"
#include "bench/bench_source.h"
#include "host/host_launch.h"
#include "host/linux_host.h"
#include "host/media.h"
#include "host/render_graph.h"
#include "host/render_video.h"
#include "local/channel/host_channel.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/terminal/terminal_config.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_job.h"
#include "local/terminal/terminal_runner.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr int kClips = 12;
constexpr int kSourceWidth = 1280, kSourceHeight = 720;
constexpr double kOneClipSeconds = 8.0;
constexpr double kClipSeconds = 2.0;
constexpr double kTransition = 0.5;

// Lays every call on the real host and keeps each "renderVideo" request, with copies of the
// pictures it names (the job deletes its own afterwards), so the same renders can be run again.
class RecordingHost : public HostChannel {
 public:
  RecordingHost(HostChannel& host, fs::path keep) : _host(host), _keep(std::move(keep)) {}

  QCoro::Task<Json> invoke(std::string method, Json arguments) override {
    if (method == "renderVideo") _renders.push_back(kept(arguments));
    Json reply = co_await _host.invoke(std::move(method), std::move(arguments));
    co_return reply;
  }

  const std::vector<Json>& renders() const { return _renders; }

 private:
  void keepPicture(Json& holder) {
    const auto overlay = holder.find("overlay");
    if (overlay == holder.end() || !overlay->is_string() || overlay->get<std::string>().empty()) {
      return;
    }
    const fs::path copy = _keep / ("overlay-" + std::to_string(_pictures++) + ".png");
    fs::copy_file(overlay->get<std::string>(), copy, fs::copy_options::overwrite_existing);
    *overlay = copy.string();
  }
  Json kept(Json request) {
    keepPicture(request);
    if (auto clips = request.find("clipOverlays"); clips != request.end() && clips->is_array()) {
      for (auto& clip : *clips) keepPicture(clip);
    }
    return request;
  }

  HostChannel& _host;
  fs::path _keep;
  std::vector<Json> _renders;
  int _pictures = 0;
};

bool writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

Json buttonLogo() {
  return Json{{"kind", "button_preset"},
              {"assetId", nullptr},
              {"buttonPreset", "pill"},
              {"buttonLabel", "BENCH"},
              {"removeBackground", false},
              {"placement", {{"x", 0.6}, {"y", 0.05}, {"width", 0.34}, {"height", 0.065}}}};
}

Json video(const std::string& source, const std::string& caption) {
  return Json{{"source", source}, {"caption", {{"mode", "manual"}, {"text", caption}}}};
}

Json job(Json videos, Json render) {
  return Json{{"schema_version", 1},
              {"videos", std::move(videos)},
              {"render", std::move(render)},
              {"output", {{"directory", "out"}}},
              {"text_generation", {{"mode", "factual"}}}};
}

// One clip with a caption, a button mark, blurred fill and a border: a 9:16 movie.
Json oneClipJob() {
  return job(
      Json::array({video("single.mp4", "Overhead of one job")}),
      Json{{"aspect", "r9x16"},
           {"quality", "medium"},
           {"logo", buttonLogo()},
           {"design", {{"background", "blur"}, {"border", "solid"}, {"borderWidth", 0.012}}}});
}

// Twelve captioned clips with a button mark in a plain 16:9 design, each its own movie or all
// merged with a fade.
Json batchJob(bool merge) {
  Json videos = Json::array();
  for (int i = 1; i <= kClips; ++i) {
    videos.push_back(
        video("clip-" + std::to_string(i) + ".mp4", "Clip number " + std::to_string(i)));
  }
  Json render{{"aspect", "r16x9"},
              {"quality", "medium"},
              {"logo", buttonLogo()},
              {"design", {{"background", "none"}, {"border", "none"}}}};
  if (merge) {
    render["merge"] = {{"enabled", true},
                       {"trimStartSec", 0},
                       {"trimEndSec", 0},
                       {"transition", "fade"},
                       {"transitionDurationSec", kTransition}};
  }
  return job(std::move(videos), std::move(render));
}

using bench::completed;
using bench::median;
using bench::privateHome;
using bench::secondsOf;
using bench::shellSettings;

bool succeeded(const ProcessRequest& request, const ProcessResult& result) {
  if (!result.succeeded()) {
    std::fprintf(stderr, "%s: %s\n%s\n", request.program.c_str(),
                 describeEnd(request, result).c_str(), result.standardError.c_str());
  }
  return result.succeeded();
}

ProcessRequest program(std::string name, std::vector<std::string> arguments) {
  ProcessRequest request;
  request.program = std::move(name);
  request.arguments = std::move(arguments);
  request.outputCap = 64u << 20;
  request.errorCap = 16u << 20;
  return request;
}

// The peak resident memory of the largest process of a run (GNU time's %M, in MB).
double peakMegabytes(ProcessRequest request) {
  std::vector<std::string> arguments = {"-f", "peak-kb %M", request.program};
  arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
  request.arguments = std::move(arguments);
  request.program = "/usr/bin/time";
  const ProcessResult result = runProcessSync(request);
  const auto at = result.standardError.rfind("peak-kb ");
  if (!succeeded(request, result) || at == std::string::npos) return -1.0;
  return std::stod(result.standardError.substr(at + 8)) / 1024.0;
}

// A recorded render as the host plans it, with its side files written, ready to run as ffmpeg.
ProcessRequest hostCommand(const Json& render, const fs::path& folder, const fs::path& dest) {
  RenderRequest request = parseRenderRequest(render);
  std::vector<SourceInfo> sources;
  MediaTools tools;
  for (const auto& source : request.sources) {
    const std::optional<MediaFacts> facts = runToEnd(probeMedia(tools, source));
    if (!facts) throw std::runtime_error("cannot probe " + source);
    sources.push_back({facts->durationSec, facts->hasAudio, facts->width, facts->height});
  }
  fs::create_directories(folder);
  tools.fontsFolder = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "fonts";
  RenderSetup setup{VideoEncoder::software, "", folder, tools.fontsFolder, dest.string()};
  RenderPlan plan = planRender(request, sources, setup);
  for (const auto& file : plan.textFiles) writeText(file.path, file.contents);
  for (const auto& band : plan.bands) drawBorderBand(band);
  return program("ffmpeg", plan.arguments);
}

std::vector<std::string> encoded(const std::string& crf, const std::string& dest) {
  return {"-c:a", "aac", "-b:a",     "128k",    "-c:v",      "libx264",    "-preset", "veryfast",
          "-crf", crf,   "-pix_fmt", "yuv420p", "-movflags", "+faststart", dest};
}

// The plainest command for one recorded per-clip movie: the clip fitted, its overlay, encoded.
ProcessRequest plainClip(const Json& render, const fs::path& dest) {
  const std::string w = std::to_string(render.at("width").get<int>());
  const std::string h = std::to_string(render.at("height").get<int>());
  const std::string crf = std::to_string(crfFor(render.at("width"), render.at("height")));
  std::vector<std::string> arguments = {
      "-nostdin", "-v", "error", "-y", "-i", render.at("sources").at(0).get<std::string>()};
  std::string graph = "[0:v]scale=" + w + ":" + h + "[fit]";
  if (render.value("overlay", "") != "") {
    arguments.insert(arguments.end(), {"-i", render.at("overlay").get<std::string>()});
    graph += ";[fit][1:v]overlay=0:0,format=yuv420p[out]";
  } else {
    graph += ";[fit]format=yuv420p[out]";
  }
  arguments.insert(arguments.end(), {"-filter_complex", graph, "-map", "[out]", "-map", "0:a"});
  const auto tail = encoded(crf, dest.string());
  arguments.insert(arguments.end(), tail.begin(), tail.end());
  return program("ffmpeg", std::move(arguments));
}

// A plain concat of the recorded merge's clips with the same fades at the same places.
ProcessRequest plainConcat(const Json& render, const fs::path& dest) {
  const auto& sources = render.at("sources");
  const std::string crf = std::to_string(crfFor(render.at("width"), render.at("height")));
  std::vector<std::string> arguments = {"-nostdin", "-v", "error", "-y"};
  for (const auto& source : sources) {
    arguments.insert(arguments.end(), {"-i", source.get<std::string>()});
  }
  const std::string t = std::to_string(kTransition);
  std::string graph, video = "[0:v]", audio = "[0:a]";
  for (std::size_t i = 1; i < sources.size(); ++i) {
    const std::string n = std::to_string(i);
    const std::string offset =
        std::to_string(static_cast<double>(i) * (kClipSeconds - kTransition));
    graph += video + "[" + n + ":v]xfade=transition=fade:duration=" + t + ":offset=" + offset +
             "[v" + n + "];" + audio + "[" + n + ":a]acrossfade=d=" + t + "[a" + n + "];";
    video = "[v" + n + "]";
    audio = "[a" + n + "]";
  }
  graph += video + "format=yuv420p[out]";
  arguments.insert(arguments.end(), {"-filter_complex", graph, "-map", "[out]", "-map", audio});
  const auto tail = encoded(crf, dest.string());
  arguments.insert(arguments.end(), tail.begin(), tail.end());
  return program("ffmpeg", std::move(arguments));
}

// One case: the job, the host's own commands for its movies, and the plain commands (none for
// the one-clip case, whose baseline is the host's own command).
struct Case {
  std::string name;
  fs::path jobFile;
  std::vector<ProcessRequest> host;
  std::vector<ProcessRequest> plain;
  std::vector<double> jobTimes, hostTimes, plainTimes;
};

bool runAll(const std::vector<ProcessRequest>& requests) {
  for (const auto& request : requests) {
    if (!succeeded(request, runProcessSync(request))) return false;
  }
  return true;
}

// Runs the job in this process once against the real host and answers the renders it asked for.
std::vector<Json> recordedRenders(LinuxHost& host, const fs::path& env, const Json& document,
                                  const fs::path& work, const fs::path& keep) {
  RecordingHost recorder(host, keep);
  TerminalConfig config = TerminalConfig::load(env.string(), "");
  TerminalRunner runner(std::move(config), recorder, [](const std::string&) {});
  const TerminalResult result = runToEnd(runner.run(TerminalJob::parse(document, work.string())));
  if (result.exitCode() != 0 || recorder.renders().empty()) {
    throw std::runtime_error("the job in process did not complete: " + result.manifest.dump());
  }
  return recorder.renders();
}

int runBench() {
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const fs::path work = dir.path().toStdString();
  const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
  const fs::path api = bin / "vantle_api";
  if (!fs::exists(api)) {
    std::fprintf(stderr, "no %s\n", api.c_str());
    return 1;
  }
  privateHome(work / "home");
  const fs::path env = work / "bench.env";
  if (!writeText(env, "VT_TEXT_MODE=factual\n") ||
      !bench::makeSource(work / "single.mp4", kSourceWidth, kSourceHeight, kOneClipSeconds) ||
      !bench::makeSource(work / "clip-1.mp4", kSourceWidth, kSourceHeight, kClipSeconds)) {
    return 1;
  }
  for (int i = 2; i <= kClips; ++i) {
    fs::copy_file(work / "clip-1.mp4", work / ("clip-" + std::to_string(i) + ".mp4"));
  }

  LinuxHost linuxHost{HostLaunch{}};
  std::vector<Case> cases;
  const std::vector<std::pair<std::string, Json>> jobs = {{"one clip", oneClipJob()},
                                                          {"per clip x12", batchJob(false)},
                                                          {"merged x12", batchJob(true)}};
  for (std::size_t c = 0; c < jobs.size(); ++c) {
    const fs::path keep = work / ("kept-" + std::to_string(c));
    fs::create_directories(keep);
    Case one{jobs[c].first, work / ("job-" + std::to_string(c) + ".json"), {}, {}, {}, {}, {}};
    if (!writeText(one.jobFile, jobs[c].second.dump(2) + "\n")) return 1;
    const std::vector<Json> renders = recordedRenders(linuxHost, env, jobs[c].second, work, keep);
    for (std::size_t r = 0; r < renders.size(); ++r) {
      const std::string stem = std::to_string(c) + "-" + std::to_string(r);
      one.host.push_back(
          hostCommand(renders[r], keep / ("plan-" + stem), work / ("host-" + stem + ".mp4")));
      if (c == 1) one.plain.push_back(plainClip(renders[r], work / ("plain-" + stem + ".mp4")));
      if (c == 2) one.plain.push_back(plainConcat(renders[r], work / ("plain-" + stem + ".mp4")));
    }
    std::printf("%s: %zu render(s) of %sx%s\n", one.name.c_str(), renders.size(),
                renders[0].value("width", Json()).dump().c_str(),
                renders[0].value("height", Json()).dump().c_str());
    cases.push_back(std::move(one));
  }
  std::printf("%d alternating rounds; %u cores\n", kRounds, std::thread::hardware_concurrency());
  std::fflush(stdout);

  for (int round = 0; round < kRounds; ++round) {
    for (auto& c : cases) {
      ProcessRequest launch = program(api.string(), {c.jobFile.string(), "--env", env.string()});
      launch.removeEnvironment = shellSettings();
      auto runJob = [&] {
        const ProcessResult result = runProcessSync(launch);
        return succeeded(launch, result) && completed(result.standardOutput);
      };
      std::vector<std::function<bool()>> sides = {runJob, [&] { return runAll(c.host); }};
      if (!c.plain.empty()) sides.push_back([&] { return runAll(c.plain); });
      // Which side goes first turns every round, so none always meets a warm cache.
      std::vector<double> times(sides.size());
      for (std::size_t k = 0; k < sides.size(); ++k) {
        const std::size_t side = (k + static_cast<std::size_t>(round)) % sides.size();
        times[side] = secondsOf(sides[side]);
        if (times[side] < 0) {
          std::fprintf(stderr, "%s: a run failed in round %d\n", c.name.c_str(), round + 1);
          return 1;
        }
      }
      c.jobTimes.push_back(times[0]);
      c.hostTimes.push_back(times[1]);
      if (times.size() > 2) c.plainTimes.push_back(times[2]);
      std::printf("round %d  %-13s job %6.3f s  host commands %6.3f s", round + 1, c.name.c_str(),
                  times[0], times[1]);
      if (times.size() > 2) std::printf("  plain %6.3f s", times[2]);
      std::printf("\n");
      std::fflush(stdout);
    }
  }

  std::printf("\n");
  const Case& one = cases[0];
  const double jobOne = median(one.jobTimes), own = median(one.hostTimes);
  std::printf(
      "one clip      job %.3f s, its ffmpeg render %.3f s: overhead %.0f ms = %.1f %% of "
      "the job (goal at most 8 %%)\n",
      jobOne, own, (jobOne - own) * 1000, (jobOne - own) / jobOne * 100);
  for (std::size_t i = 1; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const double j = median(c.jobTimes), h = median(c.hostTimes), p = median(c.plainTimes);
    std::printf(
        "%-13s job %.3f s, host commands %.3f s, plain %.3f s: job/plain %.3f (goal %.2f), "
        "host commands/plain %.3f\n",
        c.name.c_str(), j, h, p, j / p, i == 1 ? 1.0 : 1.3, h / p);
  }
  const Case& merged = cases[2];
  ProcessRequest launch = program(api.string(), {merged.jobFile.string(), "--env", env.string()});
  launch.removeEnvironment = shellSettings();
  std::printf("merged peak memory: job %.0f MB, host command %.0f MB, plain concat %.0f MB\n",
              peakMegabytes(launch), peakMegabytes(merged.host[0]), peakMegabytes(merged.plain[0]));
  return 0;
}

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) {
  // The overlay is drawn with Qt's text engine; no display is needed for that.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  try {
    return vantle::runBench();
  } catch (const vantle::TerminalFailure& e) {
    std::fprintf(stderr, "batch bench: %s\n", e.code().c_str());
    return 1;
  } catch (const vantle::HostError& e) {
    std::fprintf(stderr, "batch bench: %s: %s\n", e.code().c_str(),
                 e.message().value_or("").c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "batch bench: %s\n", e.what());
    return 1;
  }
}
