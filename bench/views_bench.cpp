// The window's update after one controller notification, from the notification to the end of
// every view's update (and of the layout they ask for), on a file store with 20 batches: the
// selected one with 100 finished movies and their 100 descriptions, and an open batch of 100
// clips. All three pages follow the controller, whichever is shown. The frame budget is 16 ms.
// Then one step of the studio preview's blur slider at the top setting, on the frame of a 1080p
// clip on the wide canvas, and one step of each studio control that redraws the preview's overlay,
// driven through the studio panel on the wide canvas with a button preset and two captions: the
// event loop may spend at most 8 ms on each. A step's time is every event the loop handles from
// the step until the preview shows its overlay, so drawing done elsewhere does not count, and
// showing what it drew does; the save each step asks for is timed on its own line.
//
//   vantle_views_bench [rounds=50]

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "local/app/pages/vantle_app.h"
#include "local/app/state/controller_insides_test.h"
#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"
#include "local/app/studio/layer_design_controls.h"
#include "local/app/studio/scene_preview.h"
#include "local/app/studio/studio_controls.h"
#include "local/app/studio/studio_panel.h"
#include "local/channel/run_to_end.h"
#include "local/render/caption_document.h"
#include "local/render/studio_design.h"
#include "local/services/youtube_session.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Adds up the time the event loop spends handling events: one event at a time, those it sends
// while handling one counted within it. A direct call is counted whole with `during`.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (_depth > 0) return QApplication::notify(receiver, event);
    QElapsedTimer clock;
    clock.start();
    const Nested nested(_depth);
    const bool handled = QApplication::notify(receiver, event);
    _busy += clock.nsecsElapsed();
    return handled;
  }
  // Runs `call` as one piece of the loop's work.
  void during(const std::function<void()>& call) {
    QElapsedTimer clock;
    clock.start();
    {
      const Nested nested(_depth);
      call();
    }
    _busy += clock.nsecsElapsed();
  }
  qint64 busy() const { return _busy; }

 private:
  struct Nested {
    explicit Nested(int& depth) : depth(depth) { ++depth; }
    ~Nested() { --depth; }
    int& depth;
  };
  int _depth = 0;
  qint64 _busy = 0;
};

TimedApplication& timedApp() {
  return *static_cast<TimedApplication*>(QCoreApplication::instance());
}

constexpr int kBatches = 20;
constexpr int kClips = 100;

// The host renders by writing a small file where the movie goes, and gives the frame of any
// clip when it has one; nothing else is answered.
class RenderingHost : public HostChannel {
 public:
  explicit RenderingHost(std::optional<std::string> frame = std::nullopt)
      : _frame(std::move(frame)) {}

  QCoro::Task<Json> invoke(std::string method, Json arguments) override {
    if (method == "sampleFrame" && _frame) {
      Json frame = *_frame;  // a copy: co_return of the member itself would move it out
      co_return frame;
    }
    if (method == "renderVideo") {
      std::ofstream(arguments.at("dest").get<std::string>()) << "movie";
      co_return Json{{"mode", "software"}, {"backend", "libx264"}};
    }
    if (method == "durationMs") co_return 3000;
    throw MissingMethod(method);
  }

 private:
  std::optional<std::string> _frame;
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

Figures figuresOf(const std::vector<double>& times) {
  return {bench::median(times), *std::max_element(times.begin(), times.end())};
}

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
  return figuresOf(times);
}

void print(const char* what, const Figures& figures) {
  std::printf("%-50s median %7.2f ms  worst %7.2f ms  %s\n", what, figures.median, figures.worst,
              figures.median < 16.0 ? "(under 16 ms)" : "(OVER 16 ms)");
}

// The frame of a 1080p clip, as a picture file in `folder`.
std::string frame1080p(const fs::path& folder) {
  QImage frame(1920, 1080, QImage::Format_RGB32);
  QPainter painter(&frame);
  painter.fillRect(frame.rect(), QColor(32, 64, 224));
  for (int i = 0; i < 24; ++i) {
    painter.fillRect(i * 80, (i * 97) % 1000, 60, 80, QColor::fromHsv((i * 37) % 360, 200, 230));
  }
  painter.end();
  const std::string path = (folder / "frame-1080p.png").string();
  frame.save(QString::fromStdString(path));
  return path;
}

// The event loop's time for one blur step: the new value reaches the preview and the canvas is
// painted, as a drag of the slider does.
Figures measureBlurSteps(const fs::path& folder, int rounds) {
  const std::string path = frame1080p(folder);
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
  return figuresOf(times);
}

// ---- The studio's controls ----

void pressKey(QWidget& widget, Qt::Key key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(&widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(&widget, &release);
}

// Turns the loop until the preview's overlay is the one of the last edit, for at most 30 s.
void untilOverlayShown(VisualScenePreview& preview) {
  QElapsedTimer limit;
  limit.start();
  while (limit.elapsed() < 30000) {
    settle();
    if (preview.overlayCurrent()) return;
  }
  std::printf("the preview never showed the overlay of the last edit\n");
}

// The event loop's time for one step of a studio control: `step` does what the user does to it
// (not counted: `prepare`), and the loop then runs until the preview shows the new overlay.
Figures measureStudioSteps(
    StudioPanel& panel, int rounds, const std::function<void(int)>& step,
    const std::function<void(int)>& prepare = [](int) {}) {
  VisualScenePreview& preview = panel.controls().preview();
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    prepare(round);
    untilOverlayShown(preview);
    panel.flushPendingSave();
    const qint64 before = timedApp().busy();
    timedApp().during([&] { step(round); });
    // The save the step asks for (the core tool's check of the document and the store's write)
    // is no drawing: it is left out here and timed on its own line.
    const qint64 saving = timedApp().busy();
    panel.flushPendingSave();
    const qint64 saved = timedApp().busy();
    untilOverlayShown(preview);
    preview.canvas().repaint();
    times.push_back(static_cast<double>(timedApp().busy() - before - (saved - saving)) / 1e6);
  }
  return figuresOf(times);
}

void printStep(const char* what, const Figures& figures) {
  std::printf("%-50s median %7.2f ms  worst %7.2f ms  %s\n", what, figures.median, figures.worst,
              figures.worst <= 8.0 ? "(within 8 ms)" : "(OVER 8 ms)");
}

// A drag of the slider to `position`: the slider moves and reports it, as under the pointer.
void dragTo(QSlider& slider, int position) {
  slider.setSliderDown(true);
  slider.setSliderPosition(position);
}

LayerDesignControls& layerCard(StudioPanel& panel, const std::string& title) {
  auto* card =
      panel.findChild<LayerDesignControls*>(QString::fromStdString("design-layer-" + title));
  if (card == nullptr) {
    std::printf("no design card %s\n", title.c_str());
    std::exit(1);
  }
  card->setOpen(true);
  return *card;
}

// Each step of the studio's controls that draws the preview's overlay anew, at its worst: the
// wide canvas over the frame of a 1080p clip, the logo a button preset with its label and two
// captions with plates, on a store of its own.
void measureStudio(const fs::path& folder, int rounds) {
  Ledger ledger = Ledger::memory();
  RenderingHost host(frame1080p(folder));
  EntitlementController controller(
      host, ledger,
      [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
        co_return ProbeReport{};
      },
      std::make_unique<YouTubeSession>(host));
  addClips(controller, folder, 1);
  runToEnd(controller.checkLinks());
  StudioPanel panel(controller, copyFor("en"), false);
  panel.resize(420, 1400);
  panel.show();
  panel.edit([](StudioPanelState& s) {
    s.aspect = "r16x9";
    s.logoKind = "button_preset";
    s.buttonPreset = "pill";
    s.buttonLabel = "Subscribe";
    s.logoPlacement = {0.55, 0.06, 0.3, 0.14};
    s.captionStyle = "classic";
    s.captionBackdrop = "soft";
    s.captions = {StudioCaption{"Every step a new look", 0.8},
                  StudioCaption{"Second caption line", 0.64}};
  });
  VisualScenePreview& preview = panel.controls().preview();
  untilOverlayShown(preview);
  for (int turn = 0; turn < 1000 && preview.frame().isNull(); ++turn) settle();
  if (preview.frame().isNull()) std::printf("the studio preview never showed the 1080p frame\n");
  const StudioTexts& texts = copyFor("en").studio();
  LayerDesignControls& logo = layerCard(panel, texts.watermarkLayout);
  LayerDesignControls& caption = layerCard(panel, texts.captionLayout);
  settle();

  // Each step a new size of the button, so its label is drawn anew every time.
  QSlider& logoSize = logo.size().slider();
  const int logoFrom = 100;
  const int logoSpan = DesignSlider::kSteps - 2 * logoFrom;
  printStep("a logo size slider step, button preset, wide",
            measureStudioSteps(panel, rounds, [&](int round) {
              dragTo(logoSize, logoFrom + (round * 7919) % logoSpan);
            }));
  logoSize.setSliderDown(false);

  QSlider& captionSize = caption.size().slider();
  printStep("a caption size slider step, two captions, wide",
            measureStudioSteps(panel, rounds, [&](int round) {
              dragTo(captionSize, 300 + (round * 7919) % 600);
            }));
  captionSize.setSliderDown(false);

  QSlider& opacity = caption.opacity().slider();
  printStep("a caption opacity slider step, two captions, wide",
            measureStudioSteps(panel, rounds,
                               [&](int round) { dragTo(opacity, 200 + (round * 7919) % 800); }));
  opacity.setSliderDown(false);

  auto* label = panel.findChild<QLineEdit*>("studio-button-label");
  if (label == nullptr) {
    std::printf("no button label field\n");
    std::exit(1);
  }
  // Each round starts from a label of its own, so the keystroke gives a label never drawn yet.
  printStep("one keystroke in the button label, wide",
            measureStudioSteps(
                panel, rounds, [&](int) { pressKey(*label, Qt::Key_X, QStringLiteral("x")); },
                [&](int round) {
                  panel.edit([round](StudioPanelState& s) {
                    s.buttonLabel = "Join " + std::to_string(round);
                  });
                  label->setFocus();
                  label->end(false);
                }));

  // A video logo whose frame is a 1080p picture without its background: each size step fits
  // that frame to a new box.
  const fs::path video = folder / "logo.mp4";
  std::ofstream(video) << "video";
  panel.useMark(ControllerInsides::intake(controller).addMark(5, "logo.mp4", video.string()));
  panel.edit([](StudioPanelState& s) {
    s.logoKind = "video_overlay";
    s.removeBackground = true;
  });
  QElapsedTimer waited;
  waited.start();
  while (preview.logoFrame().isNull() && waited.elapsed() < 30000) settle();
  if (preview.logoFrame().isNull()) std::printf("the preview never showed the logo's frame\n");
  printStep("a logo size slider step, 1080p video logo, wide",
            measureStudioSteps(panel, rounds, [&](int round) {
              dragTo(logoSize, logoFrom + (round * 7919) % logoSpan);
            }));
  logoSize.setSliderDown(false);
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
  printStep("a blur slider step at the top, 1080p frame, wide", blur);
  measureStudio(scratch, rounds);
  // The design's save after a step, on the file store.
  {
    StudioPanel panel(controller, copyFor("en"), false);
    const std::string document = panel.document();
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
      QElapsedTimer clock;
      clock.start();
      controller.saveStudio(document);
      times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    const Figures saves = figuresOf(times);
    std::printf("%-50s median %7.2f ms  worst %7.2f ms  (no drawing)\n",
                "the design's save after a step, file store", saves.median, saves.worst);
  }
  return 0;
}

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vantle::TimedApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  return vantle::run(rounds);
}
