// The studio panel's live preview against the movie the host renders from the panel's document:
// the frame rectangle, the logo and the caption plate must lie where the movie shows them, within
// one preview pixel.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/linux_host.h"
#include "local/app/copy.h"
#include "local/app/entitlement_controller.h"
#include "local/app/scene_preview.h"
#include "local/app/studio_controls.h"
#include "local/app/studio_panel.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/render/output_geometry.h"
#include "local/render/png_writer.h"
#include "local/render/raster.h"
#include "local/services/youtube_session.h"
#include "local/store/intake.h"
#include "local/store/ledger.h"
#include "local/testing/spin.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The four colours must stay more than 120 apart in at least one channel, twice the tolerance of
// near(), so that no pixel counts as two of them. Source and logo, for example, differ by 198 in
// red.
const QColor kSourceColour(32, 64, 224);
const QColor kLogoColour(230, 40, 200);
const QColor kLogoBackdropColour(240, 200, 20);
const QColor kPlateColour(20, 200, 40);
// Used both to draw the logo file and to work out where its image should lie in the logo box, so
// the two can't drift apart.
constexpr int kLogoWidth = 124;
constexpr int kLogoHeight = 100;

ProcessResult run(std::vector<std::string> arguments) {
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = std::move(arguments);
  request.timeLimit = std::chrono::seconds(60);
  return runProcessSync(request);
}

// QColor::name() gives "#2040e0" for the source colour; ffmpeg gets it as "0x2040e0".
std::string hex(const QColor& colour) { return "0x" + colour.name().mid(1).toStdString(); }

// A plain 4:3 clip, so the tall canvas shows it with bands above and below.
fs::path makeClip(const fs::path& folder) {
  const fs::path path = folder / "plain.mp4";
  // Half a second at 30 frames a second gives 15 frames, enough for a still to be taken from the
  // middle.
  const auto result =
      run({"-v", "error", "-y", "-f", "lavfi", "-i",
           "color=c=" + hex(kSourceColour) + ":s=320x240:r=30:d=0.5", "-c:v", "libx264", "-preset",
           "ultrafast", "-pix_fmt", "yuv420p", path.string()});
  // An ASSERT can't be used in a function that returns a value, so a failure is recorded here and
  // the path is returned all the same.
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  return path;
}

fs::path makeLogo(const fs::path& folder) {
  Raster logo(kLogoWidth, kLogoHeight);
  logo.fill(0, 0, kLogoWidth, kLogoHeight, kLogoColour.red(), kLogoColour.green(),
            kLogoColour.blue());
  const auto bytes = encodePng(logo);
  const fs::path path = folder / "logo.png";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // when the caller asks for its size.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// H.264 in 4:2:0 smears colour over an edge; a pixel counts when it is nearer the colour than
// the black or blue around it.
bool near(const QColor& seen, const QColor& wanted) {
  // Applied to each channel by itself: for the source colour, red may be 0 to 92, green 4 to 124
  // and blue 164 to 255.
  constexpr int kTolerance = 60;
  return std::abs(seen.red() - wanted.red()) <= kTolerance &&
         std::abs(seen.green() - wanted.green()) <= kTolerance &&
         std::abs(seen.blue() - wanted.blue()) <= kTolerance;
}

// The bounding box of the pixels of any of `colours`, right and bottom edges exclusive.
QRectF boundsOf(const QImage& image, const std::vector<QColor>& colours) {
  // The box starts inside out, so the first matching pixel sets all four edges. If right is still
  // -1 after the scan, nothing matched.
  int left = image.width();
  int top = image.height();
  int right = -1;
  int bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor seen = image.pixelColor(x, y);
      if (std::none_of(colours.begin(), colours.end(),
                       [&](const QColor& c) { return near(seen, c); })) {
        continue;
      }
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  // One is added because the edges are exclusive: a single pixel at (3, 5) gives a box from (3, 5)
  // to (4, 6).
  return QRectF(QPointF(left, top), QPointF(right + 1, bottom + 1));
}

std::string describe(const QRectF& r) {
  return "(" + std::to_string(r.left()) + ", " + std::to_string(r.top()) + ") - (" +
         std::to_string(r.right()) + ", " + std::to_string(r.bottom()) + ")";
}

::testing::AssertionResult sameBox(const QRectF& preview, const QRectF& movie, double tolerance) {
  // The edges are compared one by one, so a box of the right size in the wrong place fails too.
  const double worst = std::max(
      {std::abs(preview.left() - movie.left()), std::abs(preview.top() - movie.top()),
       std::abs(preview.right() - movie.right()), std::abs(preview.bottom() - movie.bottom())});
  const std::string figures = "preview " + describe(preview) + ", movie " + describe(movie) +
                              ", worst edge " + std::to_string(worst) + " px, allowed " +
                              std::to_string(tolerance);
  // An empty movie box means the colour was never found. It has to fail by itself, as it could
  // otherwise agree with an empty preview box.
  if (!movie.isEmpty() && worst <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << figures;
}

class StudioRenderMatchTest : public ::testing::Test {
 protected:
  StudioRenderMatchTest()
      : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())), host(HostLaunch{}) {
    // Answers with a default report without looking at the link, so the test doesn't depend on a
    // network.
    LinkProbe probe = [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    controller = std::make_unique<EntitlementController>(host, ledger, probe,
                                                         std::make_unique<YouTubeSession>(host));
  }

  // Can be called repeatedly, since creating a folder that exists is no error.
  fs::path media() {
    const fs::path path = fs::path(dir.path().toStdString()) / "media";
    fs::create_directories(path);
    return path;
  }

  // Members are destroyed in reverse order, so the controller goes before the host and ledger it
  // was built on, and the folder holding the database is removed last.
  QTemporaryDir dir;
  Ledger ledger;
  LinuxHost host;
  std::unique_ptr<EntitlementController> controller;
};

TEST_F(StudioRenderMatchTest, PreviewBoxesLieOnTheRenderedMovie) {
  const fs::path clip = makeClip(media());
  controller->intake().addUpload(static_cast<std::int64_t>(fs::file_size(clip)), "plain.mp4",
                                 clip.string());
  const fs::path logoPath = makeLogo(media());
  const MarkReference mark = controller->intake().addMark(
      static_cast<std::int64_t>(fs::file_size(logoPath)), "logo.png", logoPath.string());
  // Clips added to the store directly reach the controller's list with its next reload.
  controller->clearErrors();

  // Set before the panel exists, because the panel copies the stored quality into its state. It
  // must match the "medium" given to frameSize() below.
  controller->setOutputQuality("medium");
  StudioPanel panel(*controller, copyFor("en"));
  panel.useMark(mark);
  // Full opacity keeps the plate colours recognisable. At the default 0.65 over black, the logo
  // backdrop's red of 240 would drop to 156, outside what near() accepts.
  panel.edit([](StudioPanelState& s) {
    s.logoBackdrop = "solid";
    s.logoBackdropOpacity = 1;
    s.logoBackdropColor = kLogoBackdropColour;
    s.captionBackdrop = "solid";
    s.captionBackdropOpacity = 1;
    s.captionBackdropColor = kPlateColour;
    s.captions = {StudioCaption{"Vantle", 0.82}};
  });
  VisualScenePreview& preview = panel.controls().preview();
  // Waits for at most about 30 seconds, 3000 turns of 10 ms, and stops as soon as a frame is
  // there.
  for (int turn = 0; turn < 3000 && preview.frame().isNull(); ++turn) {
    testing::spin(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(preview.frame().isNull()) << "the preview never showed the clip's frame";
  // The render works from the stored document, so an edit still waiting for the timer has to be
  // stored before the batch is submitted. Does nothing if the wait above already let the save run.
  panel.flushPendingSave();

  controller->intake().submit();
  const auto jobs = controller->intake().queuedJobIds();
  // One clip was added, so exactly one job is expected; front() below relies on it.
  ASSERT_EQ(jobs.size(), 1u);
  runToEnd(controller->intake().renderJob(host, jobs.front()));
  SQLite::Statement row(ledger.database(), "SELECT state, output_path FROM jobs WHERE id = ?");
  row.bind(1, jobs.front());
  ASSERT_TRUE(row.executeStep());
  // Checked before the path is read, so a failed render is reported as such and not as a missing
  // file.
  ASSERT_EQ(row.getColumn(0).getString(), "ready");
  const std::string movie = row.getColumn(1).getString();
  const fs::path still = media() / "still.png";
  // Takes one frame at 0.25 s, halfway through the clip.
  const auto sampled =
      run({"-v", "error", "-y", "-ss", "0.25", "-i", movie, "-frames:v", "1", still.string()});
  ASSERT_TRUE(sampled.succeeded()) << sampled.standardError;
  const QImage picture(QString::fromStdString(still.string()));
  const FrameSize frame = frameSize("r9x16", "medium");
  // Also catches a still that couldn't be loaded, since a null image has size 0 x 0. With matching
  // sizes, positions in the still are output pixels.
  ASSERT_EQ(picture.size(), QSize(frame.width, frame.height));

  // Each axis of the canvas stands for the whole output frame along that axis.
  const QSizeF canvas(preview.canvas().size());
  const double sx = frame.width / canvas.width();
  const double sy = frame.height / canvas.height();
  const auto toOutput = [&](const QRectF& r) {
    return QRectF(r.left() * sx, r.top() * sy, r.width() * sx, r.height() * sy);
  };
  // One preview pixel measured in output pixels, on the coarser axis. A canvas a quarter as wide
  // and high as the output allows 4.
  const double onePixel = std::max(sx, sy);

  SCOPED_TRACE("canvas " + std::to_string(canvas.width()) + " x " +
               std::to_string(canvas.height()));
  // The logo and caption may cover parts of the clip without changing its bounding box, as long as
  // some source colour shows along each edge.
  EXPECT_TRUE(sameBox(toOutput(preview.frameRect()), boundsOf(picture, {kSourceColour}), onePixel))
      << "frame rectangle";
  // Both colours are needed, because the image lies on the backdrop and may hide it right up to an
  // edge of the box.
  EXPECT_TRUE(sameBox(toOutput(preview.logoBox()),
                      boundsOf(picture, {kLogoColour, kLogoBackdropColour}), onePixel))
      << "logo box";
  // Expects the image to keep its shape inside the box. The cast matters: in whole numbers 124 /
  // 100 would be 1 instead of 1.24.
  const QRectF image =
      containRect(preview.logoBox(), static_cast<double>(kLogoWidth) / kLogoHeight);
  EXPECT_TRUE(sameBox(toOutput(image), boundsOf(picture, {kLogoColour}), onePixel)) << "logo image";
  // The letters drawn on the plate don't match its colour, but they leave its bounding box as it
  // is while the plate shows along its edges.
  EXPECT_TRUE(sameBox(toOutput(preview.captionBox()), boundsOf(picture, {kPlateColour}), onePixel))
      << "caption plate";
}

}  // namespace
}  // namespace vantle
