// The studio panel's live preview against the movie the host renders from the panel's document:
// the frame rectangle, the logo and each caption plate must lie where the movie shows them,
// within one preview pixel.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/linux_host.h"
#include "local/app/pages/theme.h"
#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"
#include "local/app/studio/overlay_difference_test.h"
#include "local/app/studio/scene_preview.h"
#include "local/app/studio/studio_controls.h"
#include "local/app/studio/studio_panel.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/render/caption_overlay.h"
#include "local/render/logo_image.h"
#include "local/render/output_geometry.h"
#include "local/render/png_writer.h"
#include "local/render/raster.h"
#include "local/render/studio_design.h"
#include "local/services/youtube_session.h"
#include "local/store/intake.h"
#include "local/store/ledger.h"
#include "local/testing/fake_host.h"
#include "local/testing/screenshot.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::alignedInkDifference;
using testing::boundsWhere;
using testing::meanDifference;
using testing::paintedIn;
using testing::premultiplied;

const QColor kSourceColour(32, 64, 224);
const QColor kLogoColour(230, 40, 200);
const QColor kLogoBackdropColour(240, 200, 20);
const QColor kPlateColour(20, 200, 40);
// The box of the video logo: a colour neither the colour bars nor their blur come near.
const QColor kVideoLogoColour(255, 128, 0);
constexpr int kLogoWidth = 124;
constexpr int kLogoHeight = 100;

ProcessResult run(std::vector<std::string> arguments) {
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = std::move(arguments);
  request.timeLimit = std::chrono::seconds(60);
  return runProcessSync(request);
}

std::string hex(const QColor& colour) { return "0x" + colour.name().mid(1).toStdString(); }

// A plain 4:3 clip, so the tall canvas shows it with bands above and below.
fs::path makeClip(const fs::path& folder) {
  const fs::path path = folder / "plain.mp4";
  const auto result =
      run({"-v", "error", "-y", "-f", "lavfi", "-i",
           "color=c=" + hex(kSourceColour) + ":s=320x240:r=30:d=0.5", "-c:v", "libx264", "-preset",
           "ultrafast", "-pix_fmt", "yuv420p", path.string()});
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  return path;
}

fs::path makeLogo(const fs::path& folder) {
  Raster logo(kLogoWidth, kLogoHeight);
  logo.fill(0, 0, kLogoWidth, kLogoHeight, kLogoColour.red(), kLogoColour.green(),
            kLogoColour.blue());
  const auto bytes = encodePng(logo);
  const fs::path path = folder / "logo.png";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// H.264 in 4:2:0 smears colour over an edge; a pixel counts when it is nearer the colour than
// the black or blue around it.
bool near(const QColor& seen, const QColor& wanted) {
  constexpr int kTolerance = 60;
  return std::abs(seen.red() - wanted.red()) <= kTolerance &&
         std::abs(seen.green() - wanted.green()) <= kTolerance &&
         std::abs(seen.blue() - wanted.blue()) <= kTolerance;
}

// The bounding box of the pixels of any of `colours`, right and bottom edges exclusive.
QRectF boundsOf(const QImage& image, const std::vector<QColor>& colours) {
  return boundsWhere(image, image.rect(), [&](const QColor& seen) {
    return std::any_of(colours.begin(), colours.end(),
                       [&](const QColor& c) { return near(seen, c); });
  });
}

std::string describe(const QRectF& r) {
  return "(" + std::to_string(r.left()) + ", " + std::to_string(r.top()) + ") - (" +
         std::to_string(r.right()) + ", " + std::to_string(r.bottom()) + ")";
}

::testing::AssertionResult sameBox(const QRectF& preview, const QRectF& movie, double tolerance) {
  const double worst = std::max(
      {std::abs(preview.left() - movie.left()), std::abs(preview.top() - movie.top()),
       std::abs(preview.right() - movie.right()), std::abs(preview.bottom() - movie.bottom())});
  const std::string figures = "preview " + describe(preview) + ", movie " + describe(movie) +
                              ", worst edge " + std::to_string(worst) + " px, allowed " +
                              std::to_string(tolerance);
  if (!movie.isEmpty() && worst <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << figures;
}

// The boxes the preview showed and a still of the movie rendered from the same panel.
struct Rendered {
  QImage picture;
  QSizeF canvas;
  QRectF frameRect;
  QRectF logoBox;
  std::vector<QRectF> captionBoxes;
};

// The preview's boxes in the movie's pixels: each axis of the canvas stands for the whole output
// frame along that axis.
struct OutputScale {
  double sx;
  double sy;
  QRectF operator()(const QRectF& r) const {
    return QRectF(r.left() * sx, r.top() * sy, r.width() * sx, r.height() * sy);
  }
  double onePixel() const { return std::max(sx, sy); }
};

class StudioRenderMatchTest : public ::testing::Test {
 protected:
  StudioRenderMatchTest()
      : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())), host(HostLaunch{}) {
    LinkProbe probe = [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    controller = std::make_unique<EntitlementController>(host, ledger, probe,
                                                         std::make_unique<YouTubeSession>(host));
  }

  fs::path media() {
    const fs::path path = fs::path(dir.path().toStdString()) / "media";
    fs::create_directories(path);
    return path;
  }

  // Designs the panel with solid, distinctly coloured backdrops and `captions`, renders the batch
  // through the real host and samples a still of the movie.
  void render(const std::function<void(StudioPanelState&)>& design, Rendered& out) {
    const fs::path clip = makeClip(media());
    store.addUpload(static_cast<std::int64_t>(fs::file_size(clip)), "plain.mp4", clip.string());
    const fs::path logoPath = makeLogo(media());
    const MarkReference mark = store.addMark(static_cast<std::int64_t>(fs::file_size(logoPath)),
                                             "logo.png", logoPath.string());
    // Clips added to the store directly reach the controller's list with its next reload.
    controller->clearErrors();

    controller->setOutputQuality("medium");
    StudioPanel panel(*controller, copyFor("en"));
    panel.useMark(mark);
    panel.edit([&design](StudioPanelState& s) {
      s.logoBackdrop = "solid";
      s.logoBackdropOpacity = 1;
      s.logoBackdropColor = kLogoBackdropColour;
      s.captionBackdrop = "solid";
      s.captionBackdropOpacity = 1;
      s.captionBackdropColor = kPlateColour;
      design(s);
    });
    VisualScenePreview& preview = panel.controls().preview();
    ASSERT_TRUE(testing::waitFor([&] { return !preview.frame().isNull(); }))
        << "the preview never showed the clip's frame";
    panel.flushPendingSave();
    out.canvas = QSizeF(preview.canvas().size());
    out.frameRect = preview.frameRect();
    out.logoBox = preview.logoBox();
    for (std::size_t i = 0; i < preview.inputs().captions.size(); ++i) {
      out.captionBoxes.push_back(preview.captionBox(i));
    }

    store.submit();
    const auto jobs = store.queuedJobIds();
    ASSERT_EQ(jobs.size(), 1u);
    runToEnd(store.renderJob(host, jobs.front()));
    SQLite::Statement row(ledger.database(), "SELECT state, output_path FROM jobs WHERE id = ?");
    row.bind(1, jobs.front());
    ASSERT_TRUE(row.executeStep());
    ASSERT_EQ(row.getColumn(0).getString(), "ready");
    const std::string movie = row.getColumn(1).getString();
    const fs::path still = media() / "still.png";
    const auto sampled =
        run({"-v", "error", "-y", "-ss", "0.25", "-i", movie, "-frames:v", "1", still.string()});
    ASSERT_TRUE(sampled.succeeded()) << sampled.standardError;
    out.picture = QImage(QString::fromStdString(still.string()));
    const FrameSize frame = frameSize("r9x16", "medium");
    ASSERT_EQ(out.picture.size(), QSize(frame.width, frame.height));
  }

  static OutputScale scaleOf(const Rendered& rendered) {
    return {rendered.picture.width() / rendered.canvas.width(),
            rendered.picture.height() / rendered.canvas.height()};
  }

  QTemporaryDir dir;
  Ledger ledger;
  // The store's own view of the batch, for what the test puts there.
  Intake store{ledger};
  LinuxHost host;
  std::unique_ptr<EntitlementController> controller;
};

TEST_F(StudioRenderMatchTest, PreviewBoxesLieOnTheRenderedMovie) {
  Rendered rendered;
  render([](StudioPanelState& s) { s.captions = {StudioCaption{"Vantle", 0.82}}; }, rendered);
  if (HasFatalFailure()) return;
  const QImage& picture = rendered.picture;
  const OutputScale toOutput = scaleOf(rendered);
  const double onePixel = toOutput.onePixel();

  SCOPED_TRACE("canvas " + std::to_string(rendered.canvas.width()) + " x " +
               std::to_string(rendered.canvas.height()));
  EXPECT_TRUE(sameBox(toOutput(rendered.frameRect), boundsOf(picture, {kSourceColour}), onePixel))
      << "frame rectangle";
  EXPECT_TRUE(sameBox(toOutput(rendered.logoBox),
                      boundsOf(picture, {kLogoColour, kLogoBackdropColour}), onePixel))
      << "logo box";
  const QRectF image = containRect(rendered.logoBox, static_cast<double>(kLogoWidth) / kLogoHeight);
  EXPECT_TRUE(sameBox(toOutput(image), boundsOf(picture, {kLogoColour}), onePixel)) << "logo image";
  ASSERT_EQ(rendered.captionBoxes.size(), 1u);
  EXPECT_TRUE(
      sameBox(toOutput(rendered.captionBoxes.at(0)), boundsOf(picture, {kPlateColour}), onePixel))
      << "caption plate";
}

TEST_F(StudioRenderMatchTest, EachOfTwoCaptionBoxesLiesOnItsOwnPlateInTheMovie) {
  Rendered rendered;
  // Plates lower than the captions' offset, so the movie shows them apart: the first at
  // 0.82 - 0.92 of the height, the second 0.12 higher at 0.70 - 0.80.
  render(
      [](StudioPanelState& s) {
        s.captionPlacement.height = 0.1;
        s.captions = {StudioCaption{"One", 0.82}, StudioCaption{"Two", 0.7}};
      },
      rendered);
  if (HasFatalFailure()) return;
  const QImage& picture = rendered.picture;
  const OutputScale toOutput = scaleOf(rendered);
  const int split = static_cast<int>(std::lround(0.81 * picture.height()));
  const QImage upper = picture.copy(0, 0, picture.width(), split);
  const QImage lower = picture.copy(0, split, picture.width(), picture.height() - split);
  const QRectF second = boundsOf(upper, {kPlateColour});
  const QRectF first = boundsOf(lower, {kPlateColour}).translated(0, split);

  SCOPED_TRACE("canvas " + std::to_string(rendered.canvas.width()) + " x " +
               std::to_string(rendered.canvas.height()));
  ASSERT_EQ(rendered.captionBoxes.size(), 2u);
  EXPECT_TRUE(sameBox(toOutput(rendered.captionBoxes.at(0)), first, toOutput.onePixel()))
      << "first caption plate";
  EXPECT_TRUE(sameBox(toOutput(rendered.captionBoxes.at(1)), second, toOutput.onePixel()))
      << "second caption plate";
}

// ---- The overlay, case by case ----

struct OverlayCase {
  std::string aspect;
  std::string captionStyle;
  std::string logoKind;
  bool blur;
  bool border;
};

std::string blurName(const OverlayCase& c) { return c.blur ? "blur" : "noblur"; }
std::string borderName(const OverlayCase& c) { return c.border ? "border" : "noborder"; }

void PrintTo(const OverlayCase& c, std::ostream* out) {
  *out << c.aspect << " " << c.captionStyle << " " << c.logoKind << " " << blurName(c) << " "
       << borderName(c);
}

// Every aspect with every caption style, logo kind, blur fill and border. The fill and the border
// lie under the overlay in the movie and must leave it as it is; the pictures show them.
std::vector<OverlayCase> overlayCases() {
  std::vector<OverlayCase> cases;
  for (const char* aspect : {"r9x16", "r16x9", "r1x1"}) {
    for (const std::string_view style : kCaptionStyles) {
      for (const char* kind :
           {"png_transparent", "raster_opaque", "button_preset", "video_overlay"}) {
        for (const bool blur : {false, true}) {
          for (const bool border : {false, true}) {
            cases.push_back({aspect, std::string(style), kind, blur, border});
          }
        }
      }
    }
  }
  return cases;
}

// A still clip of colour bars, so the blur fill shows in the pictures; a few frames, as the
// render costs what its frames cost.
fs::path makeBarsClip(const fs::path& folder) {
  const fs::path path = folder / "bars.mp4";
  const auto result =
      run({"-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=s=320x240:r=30:d=0.2", "-c:v",
           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string()});
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  return path;
}

// The preview's overlay layer alone on transparency, as the canvas shows it once the picture of
// the last edit, painted off the event loop, has landed.
QImage previewOverlay(VisualScenePreview& preview) {
  EXPECT_TRUE(testing::waitFor([&] { return preview.overlayCurrent(); }));
  return preview.overlay().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The mean difference allowed inside a box, of 255. Text set at the preview's few pixels is
// hinted and antialiased apart from the same text at the movie's size scaled down; plates,
// buttons and images agree far closer.
constexpr double kMeanBound = 28;
// The mean difference allowed over a box's ink, of 255, the movie laid on the preview as well as
// the box's one pixel allows. The same letters set at the preview's size and scaled down from the
// movie's differ by hinting and antialiasing; letters of another size or face, or out of place,
// differ as much as ink and plate.
constexpr double kInkBound = 70;

// The window the page pictures are taken at, and the design column the workspace gives the panel.
const QSize kWindowSize(1280, 800);
constexpr int kColumnWidth = 370;
// The movie's frame in the pictures: fitted into this box, near the size the window would show.
const QSize kFrameBox(720, 800);

// The studio panel in the design column of a window at the page pictures' size.
struct PanelWindow {
  QWidget window;
  StudioPanel* panel = nullptr;
};

std::unique_ptr<PanelWindow> panelWindow(EntitlementController& controller) {
  applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()), vantleDesktopTheme());
  auto shown = std::make_unique<PanelWindow>();
  shown->window.resize(kWindowSize);
  auto* row = new QHBoxLayout(&shown->window);
  row->addStretch(1);
  auto* column = new QScrollArea(&shown->window);
  column->setWidgetResizable(true);
  column->setFixedWidth(kColumnWidth);
  column->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  shown->panel = new StudioPanel(controller, copyFor("en"));
  column->setWidget(shown->panel);
  row->addWidget(column);
  return shown;
}

// The whole panel (every control, also those below the window's edge) beside a frame of the
// movie; under the frame, the preview's overlay alone beside the render's overlay scaled to the
// canvas, over a grey that shows where both are transparent.
QImage sideBySide(const QImage& panel, const QImage& frame, const QImage& shown,
                  const QImage& scaled) {
  constexpr int gap = 12;
  const QSize fitted = frame.size().scaled(kFrameBox, Qt::KeepAspectRatio);
  const int right = std::max(fitted.width(), shown.width() * 2 + gap);
  const int height = std::max(panel.height(), fitted.height() + gap + shown.height());
  QImage side(panel.width() + gap + right, height, QImage::Format_ARGB32_Premultiplied);
  side.fill(QColor(90, 90, 90));
  QPainter painter(&side);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(0, 0, panel);
  const int x = panel.width() + gap;
  painter.drawImage(QRect(QPoint(x, 0), fitted), frame);
  const int y = fitted.height() + gap;
  painter.drawImage(x, y, shown);
  painter.drawImage(x + shown.width() + gap, y, scaled);
  painter.end();
  return side;
}

class OverlayMatchTest : public ::testing::TestWithParam<OverlayCase> {
 protected:
  OverlayMatchTest()
      : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())), host(HostLaunch{}) {
    LinkProbe probe = [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    controller = std::make_unique<EntitlementController>(host, ledger, probe,
                                                         std::make_unique<YouTubeSession>(host));
  }

  // A mark of the logo kind: a PNG with a transparent half, a JPEG, or a video of a box on a
  // plain ground, which the render takes away.
  MarkReference markFor(const std::string& kind) {
    const QString folder = dir.filePath("media");
    QDir().mkpath(folder);
    if (kind == "video_overlay") {
      const std::string file = (folder + "/logo.mp4").toStdString();
      const auto made =
          run({"-v", "error", "-y", "-f", "lavfi", "-i",
               "color=c=0x101010:s=64x48:r=30:d=0.2,drawbox=x=12:y=8:w=40:h=32:color=" +
                   hex(kVideoLogoColour) + ":t=fill",
               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", file});
      EXPECT_TRUE(made.succeeded()) << made.standardError;
      return store.addMark(static_cast<std::int64_t>(fs::file_size(file)), "logo.mp4", file);
    }
    QImage image(kLogoWidth, kLogoHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, kLogoWidth, kLogoHeight / 2, kLogoColour);
    painter.fillRect(0, kLogoHeight / 2, kLogoWidth / 2, kLogoHeight / 2, QColor(20, 20, 20, 128));
    painter.end();
    const bool jpeg = kind == "raster_opaque";
    const QString path = folder + (jpeg ? "/logo.jpg" : "/logo.png");
    EXPECT_TRUE(image.save(path, jpeg ? "JPEG" : "PNG"));
    const std::string file = path.toStdString();
    return store.addMark(static_cast<std::int64_t>(fs::file_size(file)),
                         jpeg ? "logo.jpg" : "logo.png", file);
  }

  // The movie rendered from the panel's saved document through the real host, and one of its
  // frames.
  QImage renderedFrame(StudioPanel& panel) {
    panel.flushPendingSave();
    store.submit();
    const auto jobs = store.queuedJobIds();
    if (jobs.size() != 1u) return {};
    runToEnd(store.renderJob(host, jobs.front()));
    SQLite::Statement row(ledger.database(), "SELECT state, output_path FROM jobs WHERE id = ?");
    row.bind(1, jobs.front());
    if (!row.executeStep() || row.getColumn(0).getString() != "ready") return {};
    const std::string movie = row.getColumn(1).getString();
    const std::string still = dir.filePath("media/still.png").toStdString();
    const auto sampled =
        run({"-v", "error", "-y", "-ss", "0.1", "-i", movie, "-frames:v", "1", still});
    EXPECT_TRUE(sampled.succeeded()) << sampled.standardError;
    return QImage(QString::fromStdString(still));
  }

  QTemporaryDir dir;
  Ledger ledger;
  Intake store{ledger};
  LinuxHost host;
  std::unique_ptr<EntitlementController> controller;
};

// ---- The video logo, which the movie lays over everything else ----

// The mean difference allowed in the video logo's box, of 255. The logo's frame and the clip
// under its cleared ground are coded by H.264 and scaled by ffmpeg in the movie and by the
// toolkit in the preview; most of it is the blur fill, which differs as much beside the box
// (up to 14 on the tall canvas) as in it (up to 12). A ground left in place, or no frame at
// all, lies far above.
constexpr double kVideoLogoMeanBound = 16;

// The pixels of the video logo's box colour inside `area`, right and bottom exclusive. The logo
// is faded a little over what lies under it, so the colour is matched more loosely than it is
// drawn.
QRectF videoLogoIn(const QImage& image, const QRect& area) {
  constexpr int kTolerance = 40;
  return boundsWhere(image, area, [](const QColor& seen) {
    return std::abs(seen.red() - kVideoLogoColour.red()) <= kTolerance &&
           std::abs(seen.green() - kVideoLogoColour.green()) <= kTolerance &&
           std::abs(seen.blue() - kVideoLogoColour.blue()) <= kTolerance;
  });
}

bool waitForTheLogoFrame(const VisualScenePreview& preview) {
  const bool shown = testing::waitFor([&] { return !preview.logoFrame().isNull(); });
  EXPECT_TRUE(shown) << "the preview never showed the logo's frame";
  return shown;
}

// The whole canvas as the preview shows it (frame, fill, border, overlay and the logo's frame)
// against the movie's frame scaled to the canvas, in the logo's box.
void expectTheVideoLogoOfTheMovie(VisualScenePreview& preview, const QImage& movieFrame,
                                  const OverlayCase& c) {
  SCOPED_TRACE("video logo " + describe(preview.logoBox()));
  if (!waitForTheLogoFrame(preview)) return;
  ASSERT_TRUE(testing::waitFor([&] { return preview.overlayCurrent(); }));
  const QImage canvas =
      preview.canvas().grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage movie =
      movieFrame.scaled(canvas.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRect area = preview.logoBox().toAlignedRect().adjusted(-2, -2, 2, 2) & canvas.rect();
  EXPECT_TRUE(sameBox(videoLogoIn(canvas, area), videoLogoIn(movie, area), 1.0));
  const double mean = meanDifference(canvas, movie, area);
  std::printf("%-6s %-9s %-15s %-6s %-8s %-9s %dx%d mean difference %5.2f of 255 (bound %.0f)\n",
              c.aspect.c_str(), c.captionStyle.c_str(), c.logoKind.c_str(), blurName(c).c_str(),
              borderName(c).c_str(), "frame", canvas.width(), canvas.height(), mean,
              kVideoLogoMeanBound);
  EXPECT_LE(mean, kVideoLogoMeanBound);
}

TEST_P(OverlayMatchTest, ThePreviewsOverlayIsTheMoviesScaledDown) {
  const OverlayCase& c = GetParam();
  const MarkReference mark = markFor(c.logoKind);
  const fs::path clip = makeBarsClip(fs::path(dir.filePath("media").toStdString()));
  store.addUpload(static_cast<std::int64_t>(fs::file_size(clip)), "bars.mp4", clip.string());
  // Clips added to the store directly reach the controller's list with its next reload.
  controller->clearErrors();
  controller->setOutputQuality("medium");
  const auto shownPanel = panelWindow(*controller);
  StudioPanel& panel = *shownPanel->panel;
  panel.useMark(mark);
  panel.edit([&c](StudioPanelState& s) {
    s.aspect = c.aspect;
    s.captionStyle = c.captionStyle;
    s.logoKind = c.logoKind;
    s.removeBackground = c.logoKind == "video_overlay";
    s.background = c.blur ? "blur" : "none";
    s.border = c.border ? "solid" : "none";
    s.borderWidth = 0.02;
    s.logoBackdrop = "soft";
    s.logoBackdropColor = kLogoBackdropColour;
    s.logoBackdropOpacity = 0.8;
    s.logoOpacity = 0.9;
    s.captionBackdrop = "solid";
    s.captionBackdropColor = kPlateColour;
    s.captionBackdropOpacity = 0.7;
    s.captions = {StudioCaption{"Vantle", 0.82}, StudioCaption{"Second line", 0.66}};
  });
  // Compared as the window shows it: the canvas at the size the design column gives it.
  VisualScenePreview& preview = panel.controls().preview();
  shownPanel->window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shownPanel->window));
  ASSERT_TRUE(testing::waitFor([&] { return !preview.frame().isNull(); }))
      << "the preview never showed the clip's frame";
  const QImage shown = previewOverlay(preview);
  ASSERT_FALSE(shown.isNull());
  ASSERT_EQ(shown.size(), preview.canvas().size());

  // The render's overlay of the same document, with the mark decoded as the render decodes it.
  const Json document = Json::parse(panel.document());
  std::optional<Raster> logo;
  if (c.logoKind == "png_transparent" || c.logoKind == "raster_opaque") {
    const auto path = panel.markPath();
    ASSERT_TRUE(path);
    logo = runToEnd(readLogoImage(*path));
  }
  const Raster movie = runToEnd(captionOverlay(document, logo));
  const QImage scaled =
      premultiplied(movie).scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  std::vector<std::pair<std::string, QRectF>> boxes;
  if (document["logo"].is_object() && c.logoKind != "video_overlay") {
    boxes.emplace_back("logo", preview.logoBox());
  }
  for (std::size_t i = 0; i < preview.inputs().captions.size(); ++i) {
    boxes.emplace_back("caption " + std::to_string(i + 1), preview.captionBox(i));
  }
  EXPECT_EQ(boxes.size(), c.logoKind == "video_overlay" ? 2u : 3u);
  SCOPED_TRACE("canvas " + std::to_string(shown.width()) + " x " + std::to_string(shown.height()));
  for (const auto& [name, box] : boxes) {
    SCOPED_TRACE(name + " " + describe(box));
    const QRect area = box.toAlignedRect().adjusted(-2, -2, 2, 2) & shown.rect();
    const QRectF inPreview = paintedIn(shown, area);
    const QRectF inMovie = paintedIn(scaled, area);
    EXPECT_TRUE(sameBox(inPreview, inMovie, 1.0));
    const double mean = meanDifference(shown, scaled, area);
    // The ink inside the plate, clear of its edge and of the pixel the boxes may lie apart.
    const QRect inner = box.toAlignedRect().adjusted(2, 2, -2, -2) & shown.rect();
    const auto ink = alignedInkDifference(shown, scaled, inner);
    std::printf(
        "%-6s %-9s %-15s %-6s %-8s %-10s %dx%d mean difference %5.2f of 255 (bound %.0f), "
        "ink %5.2f over %d px (bound %.0f)\n",
        c.aspect.c_str(), c.captionStyle.c_str(), c.logoKind.c_str(), blurName(c).c_str(),
        borderName(c).c_str(), name.c_str(), shown.width(), shown.height(), mean, kMeanBound,
        ink.mean, ink.pixels, kInkBound);
    EXPECT_LE(mean, kMeanBound);
    EXPECT_LE(ink.mean, kInkBound) << "over the ink";
  }
  // Where the overlay has no logo (the movie lays a video logo in as a layer of its own, and a
  // mark the logo kind cannot show is no logo at all), the logo's place must be as empty in the
  // preview as in the movie's overlay.
  if (!document["logo"].is_object() || c.logoKind == "video_overlay") {
    const QRect area = layerBox(panel.state().logoPlacement, QSizeF(shown.size()))
                           .toAlignedRect()
                           .adjusted(-2, -2, 2, 2) &
                       shown.rect();
    const double mean = meanDifference(shown, scaled, area);
    std::printf("%-6s %-9s %-15s %-6s %-8s %-10s %dx%d mean difference %5.2f of 255 (bound %.0f)\n",
                c.aspect.c_str(), c.captionStyle.c_str(), c.logoKind.c_str(), blurName(c).c_str(),
                borderName(c).c_str(), "logo place", shown.width(), shown.height(), mean,
                kMeanBound);
    EXPECT_LE(mean, kMeanBound) << "the logo's place";
  }

  // The panel as the window shows it, a video logo by its frame once that has come.
  if (c.logoKind == "video_overlay") waitForTheLogoFrame(preview);
  const QImage panelPicture = panel.grab().toImage();
  const QImage frame = renderedFrame(panel);
  ASSERT_FALSE(frame.isNull()) << "the movie was not rendered";
  const FrameSize size = frameSize(c.aspect, "medium");
  ASSERT_EQ(frame.size(), QSize(size.width, size.height));
  const QString folder = QStringLiteral(VANTLE_TEST_OUTPUT_DIR "/screenshots");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString name =
      QString::fromStdString("/studio-movie-" + c.aspect + "-" + c.captionStyle + "-" + c.logoKind +
                             "-" + blurName(c) + "-" + borderName(c) + ".png");
  EXPECT_TRUE(sideBySide(panelPicture, frame, shown, scaled).save(folder + name));

  if (c.logoKind == "video_overlay") expectTheVideoLogoOfTheMovie(preview, frame, c);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayMatchTest, ::testing::ValuesIn(overlayCases()),
                         [](const ::testing::TestParamInfo<OverlayCase>& info) {
                           const OverlayCase& c = info.param;
                           return c.aspect + "_" + c.captionStyle + "_" + c.logoKind + "_" +
                                  blurName(c) + "_" + borderName(c);
                         });

}  // namespace
}  // namespace vantle
