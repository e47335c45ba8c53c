// Store operations on a large batch of a real SQLite file: recording 100 uploads, reordering a
// 100-clip batch (through the core tool when it is beside the program) and submitting it.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "local/render/caption_document.h"
#include "local/render/studio_document.h"
#include "local/store/intake.h"

namespace vantle {
namespace {

// Each timed function works on a `FileStore` filled with this many clips, and the ids that `fill`
// returns are what the later steps act on. `addUpload100` and `submit100` build a new store for
// every iteration with the clock paused, since their work changes the store; `reorder100` keeps
// one store throughout.
constexpr int kClips = 100;

// A fresh file store in its own temporary folder.
struct FileStore {
  // Members are destroyed in reverse order, so the intake and the ledger go before the folder that
  // holds their database file.
  QTemporaryDir dir;
  Ledger ledger = Ledger::file(dir.filePath("vantle.sqlite").toStdString());
  Intake intake{ledger};

  std::vector<std::string> fill() {
    // The ids come back in the order of adding, `clip-0.mp4` to `clip-99.mp4`.
    std::vector<std::string> ids;
    for (int i = 0; i < kClips; ++i) {
      const std::string name = "clip-" + std::to_string(i) + ".mp4";
      ids.push_back(intake.addUpload(1000000 + i, name, "/videos/" + name).id);
    }
    return ids;
  }
};

std::string sharedDocument() {
  Json document = Json::parse(defaultCaptionSpec());
  document["texts"] = Json::array({captionDocument("Shared caption")});
  return encodeJson(document);
}

void addUpload100(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<FileStore>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->fill());
    state.PauseTiming();
    // The store is torn down while the clock is paused, so removing its folder is not counted.
    store.reset();
    state.ResumeTiming();
  }
}

void reorder100(benchmark::State& state) {
  FileStore store;
  auto ids = store.fill();
  state.SetLabel(CoreHost::executable() ? "core tool" : "local check");
  for (auto _ : state) {
    // Reversing before each call makes every iteration ask for an order different from the last
    // one.
    std::ranges::reverse(ids);
    store.intake.reorder(ids);
  }
}

void submit100(benchmark::State& state, bool individual) {
  const std::string document = sharedDocument();
  state.SetLabel(CoreHost::executable() && !individual ? "core tool" : "local validation");
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<FileStore>();
    const auto ids = store->fill();
    if (individual) {
      store->intake.captionSettings().setMode("individual");
      // Only even positions get their own caption: 0, 2, up to 98, so 50 of the 100 clips.
      for (int i = 0; i < kClips; i += 2) {
        store->intake.captionSettings().save(ids[i], "Caption " + std::to_string(i));
      }
    }
    store->intake.saveSpec(document);
    state.ResumeTiming();
    store->intake.submit();
    state.PauseTiming();
    // Checked off the clock: a submit that queues fewer or more than 100 jobs marks the run as an
    // error.
    if (store->intake.queuedJobIds().size() != kClips) state.SkipWithError("jobs missing");
    store.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(addUpload100)->Unit(benchmark::kMillisecond);
BENCHMARK(reorder100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(submit100, shared, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(submit100, individual, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  // `Initialize` takes the flags it knows out of `argv`, so whatever is left is a mistake and ends
  // the program with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
