// The still layer of one movie, per frame: the overlay painter and the caption images of a
// "high" 9:16 document (608 x 1080) with a button logo and two captions, and the PNG writer
// against Qt's own PNG encoder on the same pixels.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <cstdint>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/render/caption_document.h"
#include "local/render/caption_overlay.h"
#include "local/render/overlay_painter.h"
#include "local/render/png_writer.h"

namespace vantle {
namespace {

Json document() {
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
  return document;
}

void sizeLabel(benchmark::State& state, const Raster& raster) {
  state.SetLabel(std::to_string(raster.width()) + "x" + std::to_string(raster.height()));
}

void markOverlayFrame(benchmark::State& state) {
  const Json doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(markOverlay(nullptr, doc));
  sizeLabel(state, markOverlay(nullptr, doc));
}

void captionOverlayFrame(benchmark::State& state) {
  const Json doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(runToEnd(captionOverlay(doc)));
  sizeLabel(state, runToEnd(captionOverlay(doc)));
}

void encodePngFrame(benchmark::State& state) {
  const Raster raster = runToEnd(captionOverlay(document()));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> png = encodePng(raster);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  sizeLabel(state, raster);
}

// The same straight-alpha RGBA pixels, written by Qt's PNG encoder into memory.
void qimageSavePngFrame(benchmark::State& state) {
  const Raster raster = runToEnd(captionOverlay(document()));
  const QImage image(raster.pixels().data(), raster.width(), raster.height(), raster.width() * 4,
                     QImage::Format_RGBA8888);
  qint64 bytes = 0;
  for (auto _ : state) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) state.SkipWithError("QImage::save failed");
    bytes = data.size();
    benchmark::DoNotOptimize(data.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  sizeLabel(state, raster);
}

BENCHMARK(markOverlayFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(captionOverlayFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(encodePngFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(qimageSavePngFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) {
  // Qt's text engine needs a GUI application; the offscreen platform needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
