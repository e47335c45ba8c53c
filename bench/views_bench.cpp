// The window's update after one controller notification, from the notification to the end of
// every view's update (and of the layout they ask for), on a file store with 20 batches: the
// selected one with 100 finished movies and their 100 descriptions, and an open batch of 100
// clips. All three pages follow the controller, whichever is shown. The frame budget is 16 ms.
// Then one step of the studio preview's blur slider at the top setting, on the frame of a 1080p
// clip on the wide canvas: the event loop may spend at most 8 ms on it.
//
//   vantle_views_bench [rounds=50]

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "local/app/pages/vantle_app.h"
#include "local/app/state/controller_insides_test.h"
#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"
#include "local/app/studio/scene_preview.h"
#include "local/channel/run_to_end.h"
#include "local/render/caption_document.h"
#include "local/render/studio_design.h"
#include "local/services/youtube_session.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr int kBatches = 20;
constexpr int kClips = 100;

// The host renders by writing a small file where the movie goes; nothing else is answered.
class RenderingHost : public HostChannel {
 public:
  QCoro::Task<Json> invoke(std::string method, Json arguments) override {
    if (method == "renderVideo") {
      std::ofstream(arguments.at("dest").get<std::string>()) << "movie";
      co_return Json{{"mode", "software"}, {"backend", "libx264"}};
    }
    if (method == "durationMs") co_return 3000;
    throw MissingMethod(method);
  }
};

void addClips(EntitlementController& controller, const fs::path& folder, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = "clip-" + std::to_string(i) + ".mp4";
    std::ofstream(folder / name) << "video";
    ControllerInsides::intake(controller).addUpload(5, name, (folder / name).string());
  }
}

std::string submitBatch(EntitlementController& controller, const fs::path& folder, int clips) {
  addClips(controller, folder, clips);
  Json doc = Json::parse(defaultCaptionSpec());
  doc["texts"] = Json::array({captionDocument("Hello", "outline")});
  doc["merge"]["enabled"] = false;
  controller.saveStudio(doc.dump());
  runToEnd(controller.submit());
  return controller.batches().front().id;  // newest first
}

struct Figures {
  double median = 0;
  double worst = 0;
};

// Runs the views' waiting updates and the layouts they posted: each view updates on a zero-delay
// timer after the notification, and its layout on a posted event after that.
void settle() {
  for (int turn = 0; turn < 4; ++turn) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Each round: `prepare` (not timed), then `notify` makes the controller notify; the time runs
// from that notification to the end of every view's update and of the layouts they posted.
Figures measure(
    EntitlementController& controller, int rounds, const std::function<void(int)>& notify,
    const std::function<void()>& prepare = [] {}) {
  QElapsedTimer clock;
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    prepare();
    settle();
    const auto started =
        QObject::connect(&controller, &EntitlementController::changed, [&] { clock.start(); });
    notify(round);
    QObject::disconnect(started);
    settle();
    times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

void print(const char* what, const Figures& figures) {
  std::printf("%-50s median %7.2f ms  worst %7.2f ms  %s\n", what, figures.median, figures.worst,
              figures.median < 16.0 ? "(under 16 ms)" : "(OVER 16 ms)");
}

// The event loop's time for one blur step: the new value reaches the preview and the canvas is
// painted, as a drag of the slider does.
Figures measureBlurSteps(const fs::path& folder, int rounds) {
  QImage frame(1920, 1080, QImage::Format_RGB32);
  QPainter painter(&frame);
  painter.fillRect(frame.rect(), QColor(32, 64, 224));
  for (int i = 0; i < 24; ++i) {
    painter.fillRect(i * 80, (i * 97) % 1000, 60, 80, QColor::fromHsv((i * 37) % 360, 200, 230));
  }
  painter.end();
  const std::string path = (folder / "frame-1080p.png").string();
  frame.save(QString::fromStdString(path));
  VisualScenePreview preview([path](std::string) -> QCoro::Task<Json> { co_return Json(path); },
                             "en", {});
  SceneInputs in;
  in.aspect = "r16x9";
  in.background = "blur";
  in.blur = kMaxBlur;
  in.sourcePath = path;
  preview.resize(VisualScenePreview::kMaxWidth, 360);
  preview.show();
  preview.setInputs(in);
  for (int turn = 0; turn < 1000 && preview.frame().isNull(); ++turn) settle();
  if (preview.frame().isNull()) std::printf("the preview never showed the 1080p frame\n");
  QElapsedTimer clock;
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    // The slider's top steps, down and up again.
    in.blur = kMaxBlur - (round % 2);
    settle();
    clock.start();
    preview.setInputs(in);
    preview.canvas().repaint();
    settle();
    times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

int run(int rounds) {
  QTemporaryDir dir;
  const fs::path scratch = fs::path(dir.path().toStdString()) / "scratch";
  fs::create_directories(scratch);
  Ledger ledger = Ledger::file(dir.filePath("data/vantle.sqlite").toStdString());
  RenderingHost host;
  EntitlementController controller(
      host, ledger,
      [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
        co_return ProbeReport{};
      },
      std::make_unique<YouTubeSession>(host));

  const std::string big = submitBatch(controller, scratch, kClips);
  std::string small;
  for (int i = 0; i < kBatches - 2; ++i) small = submitBatch(controller, scratch, 1);
  addClips(controller, scratch, kClips);  // the open batch
  runToEnd(controller.checkLinks());      // reloads the clips and the batches
  controller.showBatch(big);
  std::printf("%zu batches, %zu clips in the open batch, %zu descriptions in the selected one\n",
              controller.batches().size(), controller.items().size(),
              controller.descriptions().size());

  VantleApp window("en", controller);
  window.resize(1280, 800);
  window.show();
  settle();

  print("notification, nothing changed",
        measure(controller, rounds, [&](int) { emit controller.changed(); }));
  const std::string id = controller.descriptions().at(0).id;
  print("one description saved", measure(controller, rounds, [&](int round) {
          controller.saveDescription(id, "Summary " + std::to_string(round), {"a", "b"},
                                     "Title " + std::to_string(round));
        }));
  print("a one-description batch shown (100 rows go)",
        measure(
            controller, rounds, [&](int) { controller.showBatch(small); },
            [&] { controller.showBatch(big); }));
  print("the 100-description batch shown (100 rows come)",
        measure(
            controller, rounds, [&](int) { controller.showBatch(big); },
            [&] { controller.showBatch(small); }));
  const std::string firstClip = controller.items().at(0).id;
  print("a clip renamed in the open batch", measure(controller, rounds, [&](int round) {
          ControllerInsides::intake(controller)
              .renameClip(firstClip, "renamed-" + std::to_string(round) + ".mp4");
          controller.addLinks("");  // reloads the clips and notifies
        }));
  const Figures blur = measureBlurSteps(scratch, rounds);
  std::printf("%-50s median %7.2f ms  worst %7.2f ms  %s\n",
              "a blur slider step at the top, 1080p frame, wide", blur.median, blur.worst,
              blur.worst <= 8.0 ? "(within 8 ms)" : "(OVER 8 ms)");
  return 0;
}

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  return vantle::run(rounds);
}
