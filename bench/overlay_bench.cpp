// The still layer of one movie, per frame: the overlay painter and the caption images of a
// "high" 9:16 document (608 x 1080) with a PNG logo on a soft plate and two captions, and the
// PNG writer against Qt's own PNG encoder on the same pixels, also as a ratio timed in one loop.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/render/caption_document.h"
#include "local/render/caption_overlay.h"
#include "local/render/logo_image.h"
#include "local/render/overlay_painter.h"
#include "local/render/png_writer.h"

namespace vantle {
namespace {

Json document() {
  Json document = Json::parse(defaultCaptionSpec());
  document["quality"] = "high";
  document["logo"] = {{"kind", "png_transparent"},
                      {"assetId", nullptr},
                      {"removeBackground", false},
                      {"placement", {{"x", 0.62}, {"y", 0.04}, {"width", 0.32}, {"height", 0.18}}}};
  document["design"]["logoBackground"] = "soft";
  document["design"]["logoBackgroundOpacity"] = 0.65;
  document["design"]["logoBackgroundColor"] = Json{{"r", 17}, {"g", 24}, {"b", 39}};
  document["texts"] = Json::array({captionDocument("Ten seconds of test card", "classic", 0.78),
                                   captionDocument("and a steady tone", "outline", 0.14)});
  return document;
}

// A 512 x 512 logo with soft edges, written as a PNG file and read back as the render reads it.
const Raster& logo() {
  static const Raster image = [] {
    Raster drawn(512, 512);
    for (int y = 0; y < 512; ++y) {
      for (int x = 0; x < 512; ++x) {
        const double dx = x - 255.5;
        const double dy = y - 255.5;
        const double reach = std::min(1.0, std::max(0.0, 250.0 - std::sqrt(dx * dx + dy * dy)));
        std::uint8_t* pixel = drawn.at(x, y);
        pixel[0] = static_cast<std::uint8_t>(x / 2);
        pixel[1] = static_cast<std::uint8_t>(y / 2);
        pixel[2] = 200;
        pixel[3] = static_cast<std::uint8_t>(reach * 255);
      }
    }
    QTemporaryDir folder;
    const std::string path = folder.filePath("logo.png").toStdString();
    const std::vector<std::uint8_t> png = encodePng(drawn);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return runToEnd(readLogoImage(path));
  }();
  return image;
}

void sizeLabel(benchmark::State& state, const Raster& raster) {
  state.SetLabel(std::to_string(raster.width()) + "x" + std::to_string(raster.height()));
}

void markOverlayFrame(benchmark::State& state) {
  const Json doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(markOverlay(&logo(), doc));
  sizeLabel(state, markOverlay(&logo(), doc));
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

QImage imageOf(const Raster& raster) {
  return QImage(raster.pixels().data(), raster.width(), raster.height(), raster.width() * 4,
                QImage::Format_RGBA8888);
}

// Qt's PNG encoder writing an image into memory; the size of the file, 0 when it failed.
qint64 qtPng(const QImage& image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return 0;
  benchmark::DoNotOptimize(data.data());
  return data.size();
}

// The same straight-alpha RGBA pixels, written by Qt's PNG encoder into memory.
void qimageSavePngFrame(benchmark::State& state) {
  const Raster raster = runToEnd(captionOverlay(document()));
  const QImage image = imageOf(raster);
  qint64 bytes = 0;
  for (auto _ : state) {
    bytes = qtPng(image);
    if (bytes == 0) state.SkipWithError("QImage::save failed");
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  sizeLabel(state, raster);
}

// Both writers in turn on the same raster, each iteration: the time of ours over Qt's.
void encodePngOverQt(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Raster raster = runToEnd(captionOverlay(document()));
  const QImage image = imageOf(raster);
  Clock::duration ours{};
  Clock::duration qt{};
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(encodePng(raster).data());
    const auto middle = Clock::now();
    if (qtPng(image) == 0) state.SkipWithError("QImage::save failed");
    ours += middle - start;
    qt += Clock::now() - middle;
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(qt).count();
}

BENCHMARK(markOverlayFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(captionOverlayFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(encodePngFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(qimageSavePngFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(encodePngOverQt)->Unit(benchmark::kMillisecond);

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
