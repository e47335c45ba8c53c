/*
 * Checks the preview of the studio's output canvas twice over: alone against a scripted host, and
 * inside a studio panel backed by a real ledger in a temporary directory. The lone tests feed
 * frames through a sampler that calls the host, then read the result back as pixels of the grabbed
 * canvas or as the boxes the preview reports. The panel tests edit the panel's state and compare
 * three things that must agree: the state, the JSON document and what the preview shows. Replies
 * and saves land only when the event loop turns, so a test calls turns() before it looks at them.
 * The overlay is painted off the loop, so tests of its pixels wait for overlayCurrent() instead.
 */
#include "local/app/studio/scene_preview.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"
#include "local/app/studio/studio_controls.h"
#include "local/app/studio/studio_panel.h"
#include "local/render/caption_overlay.h"
#include "local/services/youtube_session.h"
#include "local/store/ledger.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

// The preview's frames straight from a host, as the controller asks for them.
QCoro::Task<Json> sampleFrame(testing::FakeHost& host, std::string path) {
  // The path is a by-value parameter, so it lives in the coroutine's own frame until the reply
  // comes. The host is held by reference and has to outlive the task.
  Json arguments = Json::object();
  arguments["path"] = std::move(path);
  co_return co_await host.invoke("sampleFrame", std::move(arguments));
}

using testing::FakeHost;

// Runs a fixed number of passes, enough for a reply that needs several steps to reach the preview.
// It does not wait for work done off the loop; use testing::waitFor for that.
void turns(int count = 5) {
  for (int i = 0; i < count; ++i) QCoreApplication::processEvents();
}

// Grabbing renders the canvas on the spot, so no paint event has to be waited for. The point is in
// canvas pixels and is rounded to the nearest one, which matches the picture at a device pixel
// ratio of 1.
QColor pixelAt(VisualScenePreview& preview, QPointF point) {
  const QImage picture = preview.canvas().grab().toImage();
  return picture.pixelColor(point.toPoint());
}

// Compares channel by channel and ignores alpha. With the default tolerance a red of 21 accepts 15
// to 27, which absorbs rounding in scaling and gradients.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Presses at the middle of `widget`, moves by `delta` in steps and lets go.
void drag(QWidget& widget, QPoint delta) {
  const QPoint start = widget.rect().center();
  // The pointer's place on the screen, taken once: a box that follows the drag moves under it.
  const QPoint screen = widget.mapToGlobal(start);
  // The press fixes the point the drag is measured from. Both later moves are offsets from this
  // start, not from each other.
  QTest::mousePress(&widget, Qt::LeftButton, {}, start);
  // Two steps make a handler report twice, so a test can tell a drag that follows the pointer from
  // one that reports only at the end.
  const QPoint steps[] = {delta / 2, delta};
  for (const QPoint step : steps) {
    // Built by hand because the local and the screen position must be given separately. Once the
    // box follows the first step, its local coordinates have shifted, and only the screen position
    // still says how far the pointer went. A move names no button of its own; the held left button
    // goes in the second button argument.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + step), QPointF(screen + step), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // Delivered directly, so the callbacks of this step have run before the next one is sent.
    QCoreApplication::sendEvent(&widget, &move);
  }
  QTest::mouseRelease(&widget, Qt::LeftButton, {}, start + delta);
}

class ScenePreviewTest : public ::testing::Test {
 protected:
  // The handler looks the path up when it is called, so a test may add to the map later. A path
  // that is not in the map gets a null reply, as from a host without a frame.
  ScenePreviewTest() {
    frames["wide.mp4"] = picture("wide.png", QSize(32, 18), Qt::red);
    frames["square.mp4"] = picture("square.png", QSize(20, 20), Qt::blue);
    host.answerWith("sampleFrame", [this](const Json& arguments) -> Json {
      const std::string path = arguments.at("path").get<std::string>();
      return frames.count(path) != 0 ? Json(frames.at(path)) : Json(nullptr);
    });
  }

  // PNG is lossless, so a test may compare the loaded frame's colour exactly. The file lasts as
  // long as the fixture's temporary directory.
  std::string picture(const QString& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    image.save(path);
    return path.toStdString();
  }

  std::unique_ptr<VisualScenePreview> preview(VisualScenePreview::Callbacks callbacks = {}) {
    // A pointer to the host, which hides the fixture's map of the same name in this method. The
    // lambda copies the pointer, so nothing in the sampler refers to this method's locals; the
    // host itself is a fixture member and outlives the views the tests hold.
    testing::FakeHost* frames = &host;
    VisualScenePreview::FrameSampler sampler = [frames](std::string path) {
      return sampleFrame(*frames, std::move(path));
    };
    return std::make_unique<VisualScenePreview>(sampler, "en", std::move(callbacks));
  }

  // A null path leaves sourcePath unset, which suits tests that only need the boxes.
  static SceneInputs source(const char* path, std::string aspect = "r9x16") {
    SceneInputs in;
    in.aspect = std::move(aspect);
    if (path != nullptr) in.sourcePath = path;
    return in;
  }

  QTemporaryDir dir;
  FakeHost host;
  std::map<std::string, std::string> frames;
};

TEST_F(ScenePreviewTest, TheLaterOfTwoLoadsWinsWhenTheRepliesComeInReverseOrder) {
  // Holding the replies leaves both loads open at once, so the test picks the order in which they
  // finish.
  host.hold("sampleFrame");
  auto view = preview();
  view->setInputs(source("wide.mp4"));
  view->setInputs(source("square.mp4"));
  ASSERT_EQ(host.waiting("sampleFrame"), 2u);
  host.release("sampleFrame", 1);  // the later load answers first
  turns();
  host.release("sampleFrame", 0);
  turns();
  ASSERT_FALSE(view->frame().isNull());
  // The ratio tells the two frames apart: 20 by 20 gives 1.0, while the earlier 32 by 18 frame
  // would give 1.78.
  EXPECT_DOUBLE_EQ(view->frameRatio(), 1.0);
  EXPECT_EQ(view->frame().pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_TRUE(near(pixelAt(*view, view->frameRect().center()), Qt::blue));
  EXPECT_EQ(host.callsOf("sampleFrame").at(1).at("path"), "square.mp4");
}

TEST_F(ScenePreviewTest, WithoutAFrameTheGradientStaysAndAnEarlierFrameIsKept) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> script;
  };
  const std::vector<Case> cases = {
      {"no such method", [](FakeHost& h) { h.lack("sampleFrame"); }},
      {"null reply", [](FakeHost& h) { h.answer("sampleFrame", nullptr); }},
      {"host error", [](FakeHost& h) { h.fail("sampleFrame", "unsupported_media"); }},
      {"no file", [](FakeHost& h) { h.answer("sampleFrame", "/nonexistent/frame.png"); }},
  };
  for (const auto& c : cases) {
    c.script(host);
    auto view = preview();
    view->setInputs(source("wide.mp4"));
    turns();
    EXPECT_TRUE(view->frame().isNull()) << c.name;
    const QRectF frame = view->frameRect();
    // Sampled just inside the left and right ends, where the gradient's two end colours are
    // reached within the tolerance.
    EXPECT_TRUE(
        near(pixelAt(*view, {frame.left() + 1, frame.center().y()}), QColor(0x15, 0x3C, 0x35)))
        << c.name;
    EXPECT_TRUE(
        near(pixelAt(*view, {frame.right() - 2, frame.center().y()}), QColor(0x53, 0x9B, 0x87)))
        << c.name;
  }

  // A frame shown stays when a later source gives none.
  frames["gone.mp4"] = "/nonexistent/frame.png";
  // Replaces the fixed reply left by the last case. The path given for gone.mp4 is a proper reply,
  // but no image can be read from it, so the failure comes after the host has answered.
  host.answerWith("sampleFrame", [this](const Json& arguments) -> Json {
    return frames.at(arguments.at("path").get<std::string>());
  });
  auto view = preview();
  view->setInputs(source("wide.mp4"));
  turns();
  view->setInputs(source("gone.mp4"));
  turns();
  ASSERT_FALSE(view->frame().isNull());
  EXPECT_EQ(view->frame().pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(ScenePreviewTest, DesignChangesRepaintWithoutLoadingAgain) {
  auto view = preview();
  SceneInputs in = source("wide.mp4");
  view->setInputs(in);
  turns();
  in.border = "solid";
  in.borderWidth = 0.05;
  in.background = "blur";
  view->setInputs(in);
  turns();
  // The source path is the same in both calls, so the second one must not ask the host again.
  EXPECT_EQ(host.callsOf("sampleFrame").size(), 1u);
}

TEST_F(ScenePreviewTest, ASquareOutputBandsAWideFrameAndTheBorderFollowsTheFrame) {
  auto view = preview();
  SceneInputs in = source("wide.mp4", "r1x1");
  in.border = "solid";
  in.borderWidth = 0.05;
  in.borderColor = Qt::green;
  view->setInputs(in);
  turns();
  const QSize canvas = view->canvas().size();
  // With a square canvas the width is also the shorter side, which the border width is a fraction
  // of.
  ASSERT_EQ(canvas.width(), canvas.height());
  const QRectF frame = view->frameRect();
  EXPECT_NEAR(frame.width(), canvas.width(), 0.5);
  // On a canvas 320 pixels wide the 16:9 frame would be 180 high, with 70 pixels left above it and
  // below it, and the band would be 16 pixels.
  EXPECT_NEAR(frame.height(), canvas.width() * 9.0 / 16.0, 0.5);
  EXPECT_NEAR(frame.top(), (canvas.height() - frame.height()) / 2, 0.5);
  const double band = 0.05 * canvas.width();
  // Black above the frame, the band just inside its top edge, the frame inside the band.
  EXPECT_TRUE(near(pixelAt(*view, {canvas.width() / 2.0, frame.top() / 2}), Qt::black));
  EXPECT_TRUE(
      near(pixelAt(*view, {canvas.width() / 2.0, frame.top() + band / 2}), QColor(Qt::green)));
  // Three pixels past the band, clear of its softened inner edge.
  EXPECT_TRUE(near(pixelAt(*view, {canvas.width() / 2.0, frame.top() + band + 3}), Qt::red));
}

TEST_F(ScenePreviewTest, ADragPastTheRightEdgeStopsAtTheEdge) {
  std::vector<LayerPlacement> moves;
  // The first callback is logoMoved; captionMoved stays empty. The vector is declared before the
  // view, so it is still there for as long as the view can call back.
  auto view = preview({[&](LayerPlacement p) { moves.push_back(p); }, {}});
  SceneInputs in = source(nullptr);
  in.logoShown = true;
  in.logoPlacement = {0.7, 0.06, 0.22, 0.1};
  view->setInputs(in);
  auto* logo = view->canvas().findChild<QWidget*>("scene-logo");
  ASSERT_NE(logo, nullptr);
  drag(*logo, QPoint(view->canvas().width(), 10));
  // One report for each of the two steps and none for the release. Half the canvas width already
  // carries x from 0.7 past the limit of 0.78, so a step that is held at the edge is still
  // reported.
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_DOUBLE_EQ(moves.back().x, 1 - 0.22);
  // Each axis is held on its own: x stops at the edge while y takes the full 10 pixels.
  EXPECT_NEAR(moves.back().y, 0.06 + 10.0 / view->canvas().height(), 1e-9);
  EXPECT_DOUBLE_EQ(moves.back().width, 0.22);
  EXPECT_DOUBLE_EQ(moves.back().height, 0.1);
}

TEST(GaussianBlur, SpreadsAnEdgeByItsSigmaAndKeepsFlatAreas) {
  QImage image(60, 4, QImage::Format_RGB32);
  image.fill(Qt::black);
  for (int y = 0; y < 4; ++y) {
    for (int x = 30; x < 60; ++x) image.setPixelColor(x, y, Qt::white);
  }
  const QImage blurred = gaussianBlurred(image, 3);
  // Columns 2 and 57 are 27.5 pixels from the edge, over nine sigmas, so none of it reaches them.
  // They are also only 2.5 pixels from the image's sides, and the image is just 4 rows high: if
  // the blur took black from outside instead of repeating the border, the white column would
  // darken.
  EXPECT_EQ(blurred.pixelColor(2, 2), QColor(Qt::black));
  EXPECT_EQ(blurred.pixelColor(57, 2), QColor(Qt::white));
  // 2.5 pixels either side of the edge at sigma 3: the normal distribution at 0.83 sigma.
  EXPECT_NEAR(blurred.pixelColor(32, 2).red(), 0.797 * 255, 4);
  EXPECT_NEAR(blurred.pixelColor(27, 2).red(), 0.203 * 255, 4);
}

TEST(GaussianBlur, TheReducedCopyLooksAsTheFullBlurAtEverySigma) {
  // Coloured blocks and sharp edges on the wide canvas, the hardest case for a reduced copy.
  QImage image(340, 191, QImage::Format_RGB32);
  image.fill(QColor(32, 64, 224));
  // The offsets keep each block inside the image: the lowest starts at row 148 and ends at 187 of
  // 191, and the last one ends at column 327 of 340.
  for (int i = 0; i < 12; ++i) {
    for (int y = (i * 37) % 150; y < (i * 37) % 150 + 40; ++y) {
      for (int x = i * 28; x < i * 28 + 20; ++x) {
        image.setPixelColor(x, y, QColor::fromHsv((i * 53) % 360, 220, 240));
      }
    }
  }
  // The first sigma is below kReducedBlurSigma and takes the direct path; the other three go
  // through the reduced copy.
  for (const double sigma : {1.0, 4.0, 10.0, 50.0 / 3}) {
    SCOPED_TRACE("sigma " + std::to_string(sigma));
    const QImage full = gaussianBlurred(image, sigma);
    const QImage fast = previewBlurred(image, sigma).convertToFormat(full.format());
    ASSERT_EQ(fast.size(), full.size());
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < full.height(); ++y) {
      for (int x = 0; x < full.width(); ++x) {
        const QColor a = full.pixelColor(x, y);
        const QColor b = fast.pixelColor(x, y);
        // The worst channel counts for the pixel, so a shift in one colour is not averaged away by
        // the other two.
        const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                std::abs(a.blue() - b.blue())});
        sum += d;
        worst = std::max(worst, d);
      }
    }
    const double mean = sum / (full.width() * full.height());
    // Printed on success too, so a change in the blur shows how close it comes to the limits
    // below.
    std::printf("sigma %5.2f: mean difference %.2f, worst %d of 255\n", sigma, mean, worst);
    EXPECT_LE(mean, 2.0);
    EXPECT_LE(worst, 20);
  }
}

// ---- In the panel ----

class PreviewInPanelTest : public ::testing::Test {
 protected:
  // The ledger's path is taken from dir, so dir has to be declared before it. The controller is
  // declared last and is therefore destroyed first, while the host and the ledger it was given
  // still exist.
  PreviewInPanelTest() : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())) {
    // Answers at once with a default report, so no link is really probed.
    LinkProbe probe = [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    controller = std::make_unique<EntitlementController>(host, ledger, probe,
                                                         std::make_unique<YouTubeSession>(host));
  }

  QTemporaryDir dir;
  FakeHost host;
  Ledger ledger;
  // The store's own view of the batch, for what the test puts there.
  Intake store{ledger};
  std::unique_ptr<EntitlementController> controller;
};

TEST_F(PreviewInPanelTest, ADragEditsThePanelAndSavesOnceAfterTheTurn) {
  StudioPanel panel(*controller, copyFor("en"));
  turns();
  panel.edit([](StudioPanelState& s) { s.logoKind = "button_preset"; });
  turns();
  // The edit's own save has to be finished here, or the pending save seen after the drag would
  // prove nothing.
  ASSERT_FALSE(panel.savePending());
  VisualScenePreview& view = panel.controls().preview();
  auto* logo = view.canvas().findChild<QWidget*>("scene-logo");
  ASSERT_NE(logo, nullptr);
  ASSERT_TRUE(logo->isVisibleTo(&view));
  drag(*logo, QPoint(view.canvas().width(), 0));
  EXPECT_DOUBLE_EQ(panel.state().logoPlacement.x, 1 - 0.22);
  EXPECT_TRUE(panel.savePending());
  EXPECT_DOUBLE_EQ(view.inputs().logoPlacement.x, 1 - 0.22);
  const Json document = Json::parse(panel.document());
  EXPECT_DOUBLE_EQ(document["logo"]["placement"]["x"].get<double>(), 1 - 0.22);
  turns();
  EXPECT_FALSE(panel.savePending());
}

// The overlay the render's painter gives for the panel's document at the canvas's size.
QImage paintedOverlay(StudioPanel& panel, const QSize& size) {
  const Raster raster =
      captionOverlayAt(Json::parse(panel.document()), nullptr, size.width(), size.height());
  // This QImage only wraps the raster's bytes, and the raster dies with this function, so the copy
  // is what makes the result valid to return. Rows are packed, four bytes a pixel, hence the
  // stride.
  return QImage(raster.pixels().data(), raster.width(), raster.height(), raster.width() * 4,
                QImage::Format_RGBA8888)
      .copy();
}

TEST_F(PreviewInPanelTest, ANewLabelIsDrawnOffTheEventLoopAndTheLastEditIsShown) {
  StudioPanel panel(*controller, copyFor("en"));
  VisualScenePreview& view = panel.controls().preview();
  // The first picture has to be finished before the edit; otherwise overlayCurrent() could be
  // false below for the opening paint alone.
  ASSERT_TRUE(testing::waitFor([&] { return view.overlayCurrent(); }));
  panel.edit([](StudioPanelState& s) {
    s.logoKind = "button_preset";
    s.buttonLabel = "First label";
  });
  // The edit is done before its label is drawn: the picture lands on a later turn of the loop,
  // while the handle is already where the edit put it.
  EXPECT_FALSE(view.overlayCurrent());
  panel.edit([](StudioPanelState& s) { s.buttonLabel = "Second label"; });
  const LayerPlacement moved{0.1, 0.2, 0.3, 0.12};
  panel.edit([&moved](StudioPanelState& s) {
    s.buttonLabel = "Third label";
    s.logoPlacement = moved;
  });
  EXPECT_FALSE(view.overlayCurrent());
  // The box is worked out from the new inputs, so it is right even while the picture is still an
  // older one.
  EXPECT_EQ(view.logoBox(), layerBox(moved, QSizeF(view.canvas().size())));

  ASSERT_TRUE(testing::waitFor([&] { return view.overlayCurrent(); }));
  const QImage shown = view.overlay();
  ASSERT_EQ(shown.size(), view.canvas().size());
  EXPECT_TRUE(shown == paintedOverlay(panel, shown.size()));
  // Nothing older lands after it.
  ASSERT_TRUE(testing::turnPassed());
  // A late picture of the first or second label would show up here as a changed overlay.
  EXPECT_TRUE(view.overlayCurrent());
  EXPECT_TRUE(view.overlay() == shown);
}

TEST_F(PreviewInPanelTest, APanelClosedWhileItsOverlayIsPaintedWaitsForIt) {
  {
    StudioPanel panel(*controller, copyFor("en"));
    panel.edit([](StudioPanelState& s) {
      s.logoKind = "button_preset";
      s.buttonLabel = "Closing label";
    });
    // Confirms that painting is still under way when the scope ends and destroys the panel.
    EXPECT_FALSE(panel.controls().preview().overlayCurrent());
  }
  // The picture painted for the closed panel is reported to nobody.
  EXPECT_TRUE(testing::turnPassed());
}

TEST_F(PreviewInPanelTest, ThePreviewShowsTheFirstClipWithAFileAndTheCaptions) {
  store.addUpload(5, "remote.mp4", std::nullopt);
  store.addUpload(5, "b.mp4", "/videos/b.mp4");
  controller->addLinks("");
  StudioPanel panel(*controller, copyFor("en"));
  turns();
  VisualScenePreview& view = panel.controls().preview();
  // The first upload has no local file, so it is passed over although it comes first in the batch.
  EXPECT_EQ(view.inputs().sourcePath, "/videos/b.mp4");
  const auto texts = [&view] {
    std::vector<std::string> shown;
    for (const auto& caption : view.inputs().captions) shown.push_back(caption.text);
    return shown;
  };
  EXPECT_EQ(texts(), std::vector<std::string>{"Vantle"});
  panel.edit([](StudioPanelState& s) { s.captions.push_back({"Second", 0.7}); });
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Vantle", "Second"}));
  EXPECT_FALSE(view.inputs().logoShown);
}

TEST_F(PreviewInPanelTest, AMarkTheLogoKindCannotShowGivesNoLogoInThePreview) {
  const MarkReference video = store.addMark(10, "clip.mp4", std::nullopt);
  ASSERT_EQ(video.kind, "video");
  StudioPanel panel(*controller, copyFor("en"));
  panel.useMark(video);
  turns();
  VisualScenePreview& view = panel.controls().preview();
  EXPECT_TRUE(view.inputs().logoShown);
  for (const std::string kind : {"png_transparent", "raster_opaque"}) {
    SCOPED_TRACE(kind);
    panel.edit([&kind](StudioPanelState& s) { s.logoKind = kind; });
    turns();
    EXPECT_EQ(Json::parse(panel.document())["logo"], nullptr);
    EXPECT_FALSE(view.inputs().logoShown);
    EXPECT_TRUE(view.logoBox().isEmpty());
  }
  // Going back to a kind that can show the video brings the logo back without choosing the mark
  // again: the panel keeps the mark while the document leaves it out.
  panel.edit([](StudioPanelState& s) { s.logoKind = "video_overlay"; });
  EXPECT_TRUE(view.inputs().logoShown);
}

// The placements of the document's caption entries, in order.
std::vector<LayerPlacement> documentPlacements(const StudioPanel& panel) {
  std::vector<LayerPlacement> placements;
  // Kept in a named variable because the loop walks a part of it; looping over a part of a
  // temporary would leave a dangling reference.
  const Json document = Json::parse(panel.document());
  for (const Json& text : document["texts"]) {
    const Json& p = text["placement"];
    placements.push_back({p["x"].get<double>(), p["y"].get<double>(), p["width"].get<double>(),
                          p["height"].get<double>()});
  }
  return placements;
}

TEST_F(PreviewInPanelTest, TwoCaptionsGetTwoBoxesWhereTheDocumentPlacesThem) {
  StudioPanel panel(*controller, copyFor("en"));
  // The spaces around the second text are there to be trimmed: the preview is expected to show it
  // without them.
  panel.edit([](StudioPanelState& s) { s.captions = {{"First", 0.82}, {" Second ", 0.7}}; });
  turns();
  VisualScenePreview& view = panel.controls().preview();
  const QSizeF canvas(view.canvas().size());
  ASSERT_EQ(view.inputs().captions.size(), 2u);
  EXPECT_EQ(view.inputs().captions.at(1).text, "Second");
  const std::vector<LayerPlacement> placements = documentPlacements(panel);
  ASSERT_EQ(placements.size(), 2u);
  // The second caption keeps its distance from the first, 0.7 - 0.82 = -0.12, so it lands at 0.70
  // with the layout at 0.82.
  EXPECT_NEAR(placements.at(1).y, 0.82 - 0.12, 1e-9);
  const char* names[] = {"scene-caption", "scene-caption-1"};
  for (std::size_t i = 0; i < 2; ++i) {
    auto* box = view.canvas().findChild<QWidget*>(names[i]);
    ASSERT_NE(box, nullptr) << names[i];
    EXPECT_TRUE(box->isVisibleTo(&view)) << names[i];
    EXPECT_EQ(view.inputs().captions.at(i).placement, placements.at(i)) << names[i];
    EXPECT_EQ(box->geometry(), layerBox(placements.at(i), canvas).toRect()) << names[i];
    EXPECT_EQ(QRectF(box->geometry()), view.captionBox(i).toRect()) << names[i];
  }
  EXPECT_TRUE(view.captionBox(2).isEmpty());

  // Removing the second caption hides its box.
  panel.edit([](StudioPanelState& s) { s.captions.pop_back(); });
  // The box is hidden, not deleted, so it can still be found by name.
  EXPECT_FALSE(view.canvas().findChild<QWidget*>("scene-caption-1")->isVisibleTo(&view));
  EXPECT_TRUE(view.captionBox(1).isEmpty());
}

TEST_F(PreviewInPanelTest, EachCaptionBoxDrawsOnlyItsOwnText) {
  StudioPanel panel(*controller, copyFor("en"));
  panel.edit([](StudioPanelState& s) {
    // Without a backdrop, bright pixels can only come from the text. A height of 0.1 puts the
    // boxes at 0.70 to 0.80 and 0.82 to 0.92; at the usual 0.14 the upper one would reach 0.84 and
    // overlap the lower.
    s.captionBackdrop = "none";
    s.captionPlacement.height = 0.1;
    s.captions = {{"", 0.82}, {"WWWW", 0.7}};
  });
  VisualScenePreview& view = panel.controls().preview();
  ASSERT_TRUE(testing::waitFor([&] { return view.overlayCurrent(); }));
  const QImage picture = view.canvas().grab().toImage();
  const auto whiteIn = [&picture](const QRectF& area) {
    int count = 0;
    // Cut to the picture so no pixel outside it is read. The bottom and right of a QRect are its
    // last row and column, so the loops include them.
    const QRect pixels = area.toRect() & picture.rect();
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
      for (int x = pixels.left(); x <= pixels.right(); ++x) {
        if (picture.pixelColor(x, y).lightness() > 200) ++count;
      }
    }
    return count;
  };
  // The empty first caption is no entry: the second one's text stands in its own box, 0.12 higher
  // than the layout's place, and nothing is drawn at that place.
  ASSERT_EQ(view.inputs().captions.size(), 1u);
  const QSizeF canvas(view.canvas().size());
  const QRectF own = layerBox({0.08, 0.7, 0.84, 0.1}, canvas);
  const QRectF layout = layerBox({0.08, 0.82, 0.84, 0.1}, canvas);
  EXPECT_EQ(view.captionBox(0).toRect(), own.toRect());
  EXPECT_GT(whiteIn(own), 10);
  EXPECT_EQ(whiteIn(layout), 0);
}

TEST_F(PreviewInPanelTest, DraggingEitherCaptionBoxMovesTheCaptionLayout) {
  struct Case {
    const char* box;
    double layoutY;
    int dy;
  };
  const std::vector<Case> cases = {
      {"scene-caption", 0.82, -20},
      {"scene-caption-1", 0.82, -20},
      {"scene-caption-1", 0.5, 30},
      // The second box already held at the top edge: the layout still follows up to its own edge.
      {"scene-caption-1", 0.1, -1000},
  };
  for (const auto& c : cases) {
    StudioPanel panel(*controller, copyFor("en"));
    // Sets all that a case depends on, since the cases share one controller and ledger.
    panel.edit([&c](StudioPanelState& s) {
      s.captionPlacement.y = c.layoutY;
      s.captions = {{"First", 0.82}, {"Second", 0.7}};
    });
    turns();
    VisualScenePreview& view = panel.controls().preview();
    const double height = view.canvas().height();
    auto* box = view.canvas().findChild<QWidget*>(c.box);
    ASSERT_NE(box, nullptr) << c.box;
    drag(*box, QPoint(0, c.dy));
    // The drag applies to the layout, whichever box is pulled, and the layout is held between 0
    // and 0.86, which is 1 less its height of 0.14. On a canvas 400 pixels high, 30 pixels down
    // from 0.5 gives 0.575; the last case, from 0.1 by -1000, stops at 0.
    const double moved = std::clamp(c.layoutY + c.dy / height, 0.0, 1 - 0.14);
    EXPECT_NEAR(panel.state().captionPlacement.y, moved, 1e-9) << c.box << " " << c.layoutY;
    EXPECT_DOUBLE_EQ(panel.state().captionPlacement.x, 0.08) << c.box;
    // Both boxes follow, the second keeping its offset as the document gives it.
    const std::vector<LayerPlacement> placements = documentPlacements(panel);
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_NEAR(placements.at(0).y, moved, 1e-9) << c.box << " " << c.layoutY;
    // The second box is held at the top by itself. In the last case it starts at 0, because 0.1 -
    // 0.12 is below it, so a drag measured from that box's own place could not have moved the
    // layout up.
    EXPECT_NEAR(placements.at(1).y, std::max(0.0, moved - 0.12), 1e-9) << c.box << " " << c.layoutY;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(view.inputs().captions.at(i).placement, placements.at(i)) << c.box << " " << i;
    }
    EXPECT_TRUE(panel.savePending());
    // Lets the pending save run while this case's panel still exists.
    turns();
  }
}

}  // namespace
}  // namespace vantle
