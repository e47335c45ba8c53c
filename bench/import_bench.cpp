// Importing one large video through the window's import: its speed against `cp` of the same
// file, and the longest time the event loop was held up while it ran. The import syncs the copy
// before it counts as kept, so `cp` is timed both alone and followed by a sync of its copy. The
// copy alone (without the import's check of the movie and its record) is timed beside it.
//
//   vantle_import_bench [megabytes=1024] [rounds=3]

#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/copy_baseline.h"
#include "bench/loop_bench.h"
#include "local/app/state/entitlement_controller.h"
#include "local/app/state/import_copy.h"
#include "local/process/child_process.h"
#include "local/services/youtube_session.h"
#include "local/store/media_source.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using bench::LoopRun;
using bench::median;
using bench::timeCp;
using bench::timeOnTheLoop;

// The import asks the host for a picture of the movie, which it is given; its length is
// measured by ffprobe.
class NoHost : public HostChannel {
 public:
  QCoro::Task<Json> invoke(std::string method, Json) override {
    if (method == "sampleFrame") co_return Json::object();
    throw MissingMethod(method);
  }
};

// A real movie of one second, grown to `megabytes` by a "free" box after it, which readers of
// the movie skip: the import measures it and keeps it, as it does a large movie.
void writeSource(const fs::path& path, std::int64_t megabytes) {
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = {"-v", "error", "-f",       "lavfi",   "-i", "testsrc=size=320x240:rate=25",
                       "-t", "1",     "-pix_fmt", "yuv420p", "-y", path.string()};
  if (!runProcessSync(request).succeeded()) std::fprintf(stderr, "ffmpeg failed\n");
  std::ofstream out(path, std::ios::binary | std::ios::app);
  // The box's size in the 64-bit form: 1, the type, then the size of the whole box.
  const std::uint64_t boxSize = 16 + (static_cast<std::uint64_t>(megabytes) << 20);
  const char header[8] = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
  out.write(header, sizeof header);
  for (int shift = 56; shift >= 0; shift -= 8) out.put(static_cast<char>(boxSize >> shift));
  bench::writeFiller(out, megabytes);
}

LoopRun timeImport(EntitlementController& controller, const fs::path& source) {
  return timeOnTheLoop([&]() -> QCoro::Task<> {
    std::vector<MediaSource> sources;
    sources.push_back(fileMediaSource("large.mp4", source.string()));
    co_await controller.importVideos(std::move(sources));
    if (!controller.importErrors().empty()) {
      std::fprintf(stderr, "import failed: %s\n", controller.importErrors().back().code.c_str());
    }
    controller.clearErrors();
  });
}

LoopRun timeCopy(const fs::path& source, const fs::path& target) {
  const LoopRun copy = timeOnTheLoop([&]() -> QCoro::Task<> {
    try {
      co_await copyIntoFile(fileMediaSource("large.mp4", source.string()).openRead(),
                            target.string());
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "copy failed: %s\n", failure.what());
    }
  });
  fs::remove(target);
  return copy;
}

int run(int argc, char** argv) {
  const std::int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  QTemporaryDir dir(QDir::currentPath() + "/vantle-import-bench-XXXXXX");
  const fs::path folder = dir.path().toStdString();
  const fs::path source = folder / "source.mp4";
  writeSource(source, megabytes);
  bench::syncFile(source);

  NoHost host;
  Ledger ledger = Ledger::file((folder / "data/vantle.sqlite").string());
  EntitlementController controller(host, ledger, {}, std::make_unique<YouTubeSession>(host));

  std::vector<double> cp, cpSync, imported, stalls, copies, copyStalls;
  for (int round = 0; round < rounds; ++round) {
    cp.push_back(timeCp(source, folder / "cp.mp4", false));
    cpSync.push_back(timeCp(source, folder / "cp.mp4", true));
    const LoopRun import = timeImport(controller, source);
    imported.push_back(import.seconds);
    stalls.push_back(import.longestStallMs);
    fs::remove_all(folder / "data/imports");
    const LoopRun copy = timeCopy(source, folder / "copy.mp4");
    copies.push_back(copy.seconds);
    copyStalls.push_back(copy.longestStallMs);
    std::printf(
        "round %d: cp %.3f s, cp+sync %.3f s, import %.3f s, longest stall %.1f ms, copy alone "
        "%.3f s, longest stall %.1f ms\n",
        round + 1, cp.back(), cpSync.back(), import.seconds, import.longestStallMs, copy.seconds,
        copy.longestStallMs);
  }
  const double mb = static_cast<double>(megabytes);
  std::printf("%lld MiB, medians of %d rounds:\n", static_cast<long long>(megabytes), rounds);
  std::printf("  cp         %.3f s (%.0f MiB/s)\n", median(cp), mb / median(cp));
  std::printf("  cp + sync  %.3f s (%.0f MiB/s)\n", median(cpSync), mb / median(cpSync));
  std::printf("  import     %.3f s (%.0f MiB/s)\n", median(imported), mb / median(imported));
  std::printf("  ratio to cp %.2f, to cp + sync %.2f\n", median(cp) / median(imported),
              median(cpSync) / median(imported));
  std::printf("  longest event-loop stall %.1f ms (worst round %.1f ms)\n", median(stalls),
              *std::max_element(stalls.begin(), stalls.end()));
  std::printf("  copy alone %.3f s (%.0f MiB/s): ratio to cp + sync %.2f\n", median(copies),
              mb / median(copies), median(cpSync) / median(copies));
  std::printf("  its longest event-loop stall %.1f ms (worst round %.1f ms)\n", median(copyStalls),
              *std::max_element(copyStalls.begin(), copyStalls.end()));
  return 0;
}

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) { return vantle::bench::runOffscreen(argc, argv, vantle::run); }
