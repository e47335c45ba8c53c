// The terminal job's own share of a one-clip job's wall time: how long `vantle_api job.json` takes
// from start to exit, against how long the host's render of the same movie takes when it is driven
// directly. What is left over is the job's own work: starting the process, loading the settings,
// the store, bringing the clip in, drawing the overlay, probing the movie, the texts and the
// manifest.
//
// The render is the very one the job sends: the job runs once in this process against the real
// host, with a channel that keeps a copy of its "renderVideo" request (and of the overlay picture
// that request names, which the job deletes afterwards). The rounds then alternate a run of the
// built launcher with a direct render of that request; the figures are the medians.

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
#include <vector>

#include "bench/bench_job.h"
#include "bench/bench_source.h"
#include "host/host_launch.h"
#include "host/linux_host.h"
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

constexpr int kRounds = 7;
constexpr int kSourceWidth = 1280, kSourceHeight = 720;
constexpr double kSeconds = 8.0;

// Lays every call on the real host and keeps the last "renderVideo" request, its overlay picture
// copied to `keep`, so the same render can be run again once the job has cleaned up.
class RecordingHost : public HostChannel {
 public:
  RecordingHost(HostChannel& host, fs::path keep) : _host(host), _keep(std::move(keep)) {}

  QCoro::Task<Json> invoke(std::string method, Json arguments) override {
    if (method == "renderVideo") {
      Json kept = arguments;
      const auto overlay = kept.find("overlay");
      if (overlay != kept.end() && overlay->is_string()) {
        const fs::path copy = _keep / "overlay.png";
        fs::copy_file(overlay->get<std::string>(), copy, fs::copy_options::overwrite_existing);
        *overlay = copy.string();
      }
      _render = std::move(kept);
    }
    Json reply = co_await _host.invoke(std::move(method), std::move(arguments));
    co_return reply;
  }

  const std::optional<Json>& render() const { return _render; }

 private:
  HostChannel& _host;
  fs::path _keep;
  std::optional<Json> _render;
};

bool writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// One clip with a caption of its own, a button mark, blurred fill and a border: a 9:16 movie.
Json jobDocument() {
  return Json{{"schema_version", 1},
              {"videos",
               Json::array({{{"source", "clip.mp4"},
                             {"caption", {{"mode", "manual"}, {"text", "Overhead of one job"}}}}})},
              {"render",
               {{"aspect", "r9x16"},
                {"quality", "medium"},
                {"logo",
                 {{"kind", "button_preset"},
                  {"assetId", nullptr},
                  {"buttonPreset", "pill"},
                  {"buttonLabel", "BENCH"},
                  {"removeBackground", false},
                  {"placement", {{"x", 0.6}, {"y", 0.05}, {"width", 0.34}, {"height", 0.065}}}}},
                {"design", {{"background", "blur"}, {"border", "solid"}, {"borderWidth", 0.012}}}}},
              {"output", {{"directory", "out"}}},
              {"text_generation", {{"mode", "factual"}}}};
}

using bench::completed;
using bench::median;
using bench::privateHome;
using bench::secondsOf;
using bench::shellSettings;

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
  const fs::path keep = work / "kept", job = work / "job.json", env = work / "bench.env";
  fs::create_directories(keep);
  if (!bench::makeSource(work / "clip.mp4", kSourceWidth, kSourceHeight, kSeconds) ||
      !writeText(job, jobDocument().dump(2) + "\n") || !writeText(env, "VT_TEXT_MODE=factual\n")) {
    return 1;
  }

  // The job once in this process, to learn the render it asks of the host.
  LinuxHost linuxHost{HostLaunch{}};
  RecordingHost recorder(linuxHost, keep);
  {
    TerminalConfig config = TerminalConfig::load(env.string(), "");
    TerminalRunner runner(std::move(config), recorder, [](const std::string&) {});
    TerminalJob parsed = TerminalJob::parse(jobDocument(), work.string());
    const TerminalResult result = runToEnd(runner.run(std::move(parsed)));
    if (result.exitCode() != 0 || !recorder.render()) {
      std::fprintf(stderr, "the job in process did not complete: %s\n",
                   result.manifest.dump().c_str());
      return 1;
    }
  }
  const Json request = *recorder.render();
  std::printf("source %dx%d %.0f s; movie %sx%s; %d alternating rounds\n", kSourceWidth,
              kSourceHeight, kSeconds, request.value("width", Json()).dump().c_str(),
              request.value("height", Json()).dump().c_str(), kRounds);
  std::fflush(stdout);

  ProcessRequest launch;
  launch.program = api.string();
  launch.arguments = {job.string(), "--env", env.string()};
  launch.removeEnvironment = shellSettings();

  std::vector<double> wall, render;
  for (int round = 0; round < kRounds; ++round) {
    std::string manifest;
    auto runJob = [&] {
      const ProcessResult result = runProcessSync(launch);
      manifest = result.standardOutput;
      if (!result.succeeded()) {
        std::fprintf(stderr, "vantle_api: %s\n%s%s\n", describeEnd(launch, result).c_str(),
                     result.standardOutput.c_str(), result.standardError.c_str());
      }
      return result.succeeded() && completed(manifest);
    };
    const fs::path movie = work / ("render-" + std::to_string(round) + ".mp4");
    auto runRender = [&] {
      Json map = request;
      map["dest"] = movie.string();
      runToEnd(linuxHost.invoke("renderVideo", std::move(map)));
      return fs::exists(movie);
    };
    // Which of the two goes first swaps every round, so neither always meets a warm cache.
    double w = 0, r = 0;
    if (round % 2 == 0) {
      w = secondsOf(runJob);
      r = secondsOf(runRender);
    } else {
      r = secondsOf(runRender);
      w = secondsOf(runJob);
    }
    if (w < 0 || r < 0) {
      std::fprintf(stderr, "round %d: %s failed\n", round + 1, w < 0 ? "the job" : "the render");
      return 1;
    }
    wall.push_back(w);
    render.push_back(r);
    std::printf("round %d  vantle_api %6.3f s  render %6.3f s\n", round + 1, w, r);
    std::fflush(stdout);
  }

  const double w = median(wall), r = median(render), overhead = w - r;
  std::printf("\nwall median    %8.3f s  (vantle_api, one-clip job, start to exit)\n", w);
  std::printf("render median  %8.3f s  (the host's renderVideo of the same request)\n", r);
  std::printf("overhead       %8.0f ms\n", overhead * 1000.0);
  std::printf("fraction       %8.3f    (overhead / wall)\n", overhead / w);
  // The same figure from each round's own pair, which a load that drifts between rounds moves less.
  std::vector<double> pairs;
  for (std::size_t i = 0; i < wall.size(); ++i) pairs.push_back(wall[i] - render[i]);
  std::printf("per-round      %8.0f ms  (median of each round's difference)\n",
              median(pairs) * 1000.0);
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
    std::fprintf(stderr, "terminal overhead: %s\n", e.code().c_str());
    return 1;
  } catch (const vantle::HostError& e) {
    std::fprintf(stderr, "terminal overhead: %s: %s\n", e.code().c_str(),
                 e.message().value_or("").c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "terminal overhead: %s\n", e.what());
    return 1;
  }
}
