/*
 * Drives a real WorkspacePage and its controller, over a ledger in a temporary folder, with
 * clicks, drag events and direct controller calls, and checks both what is stored and what is
 * shown. The fixture replaces the outside world: link probes answer from a table, and the host is
 * either a fake or SavingHost, which does real work but records save and reveal calls. Widgets are
 * looked up by object name, so renaming one breaks these tests. Clips put straight into the intake
 * are followed by reload(), and tests wait for the event loop wherever the page catches up later.
 */
#include "local/app/workspace_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/linux_host.h"
#include "local/app/clip_list.h"
#include "local/app/controller_insides_test.h"
#include "local/app/drop_zone.h"
#include "local/app/snack_bar.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/render/caption_document.h"
#include "local/store/intake_test_support.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Lets the event loop run until `done` holds; gives up after a generous bound so a fault shows as
// a failed expectation instead of a hung test.
bool settle(const std::function<bool()>& done) {
  return testing::waitFor(done, std::chrono::seconds(60));
}

// A host that renders through the real Linux host but answers the save and reveal methods itself
// (they open dialogs and file managers), recording every call it answers.
class SavingHost : public HostChannel {
 public:
  // The arguments are taken by value because a coroutine may still need them after it was
  // suspended, when a caller's temporaries are gone.
  QCoro::Task<Json> invoke(std::string method, Json arguments = nullptr) override {
    if (method == "saveMovies" || method == "saveMovie" || method == "revealMovie") {
      // Recorded before the answer is given, so a test that waits for the call may see it before
      // the page has handled the reply.
      calls.push_back({method, arguments});
      co_return method == "revealMovie" ? Json(nullptr) : Json(location);
    }
    co_return co_await _real.invoke(std::move(method), std::move(arguments));
  }

  std::vector<std::pair<std::string, Json>> calls;
  // The answer to both save methods. Only the text matters: the export test expects it in the
  // snack bar and again as the path to reveal.
  std::string location = "/home/user/Videos/Vantle";

 private:
  LinuxHost _real{HostLaunch{}};
};

// A moving test picture, 160x120, with no sound.
std::string makeClip(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // The picture comes from ffmpeg's own generator, so no sample file is needed: 30 frames a second
  // for one second. ffmpeg picks the container from the file extension, so "two.mov" is a real
  // QuickTime file. "-y" overwrites an existing file instead of asking.
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = {"-v",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=s=160x120:r=30:d=1",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-pix_fmt",
                       "yuv420p",
                       path.string()};
  request.timeLimit = std::chrono::seconds(30);
  const auto result = runProcessSync(request);
  // An EXPECT does not leave the function: after a failed encode the path is still returned, and
  // the recorded error output tells why later steps fail.
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  return path.string();
}

// Starts from the default document and changes only what the tests need. With one text and merging
// off, each clip gives a movie of its own, so two clips make the two movies the export test
// counts.
std::string studioDocument() {
  Json doc = Json::parse(defaultCaptionSpec());
  doc["quality"] = "economy";
  doc["texts"] = Json::array({captionDocument("Hello", "outline")});
  doc["merge"]["enabled"] = false;
  return doc.dump();
}

// Only the code is filled in, and the page shows that code or its sentence as the reason.
ProbeReport refused(const std::string& code) {
  ProbeReport report;
  report.code = code;
  return report;
}

// Searches the whole tree below root, hidden widgets included, so it also serves to check that
// something is not visible. A missing widget is recorded as a failure under its key and null is
// returned.
template <typename T>
T* find(QWidget& root, const QString& key) {
  T* found = root.findChild<T*>(key);
  EXPECT_NE(found, nullptr) << key.toStdString();
  return found;
}

class WorkspacePageTest : public ::testing::Test {
 protected:
  WorkspacePageTest() : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())) {}

  void make(HostChannel& channel) {
    // The table is read when a probe runs, not when it is made, so a test may fill in reports
    // after make(). The link is a by-value parameter because it is used again after the wait.
    LinkProbe probe = [this](std::string link, milliseconds) -> QCoro::Task<ProbeReport> {
      // Waits for one tick of the gate. A test opens it with start(0), which repeats on every turn
      // of the event loop, so probes begun later get through as well.
      if (holdProbes) co_await qCoro(&probeGate, &QTimer::timeout);
      // A link without an entry is answered as unreachable, so tests that only care about the
      // check itself need no report.
      const auto found = reports.find(link);
      co_return found == reports.end() ? refused("unreachable") : found->second;
    };
    controller = std::make_unique<EntitlementController>(channel, ledger, probe,
                                                         std::make_unique<YouTubeSession>(channel));
    page = std::make_unique<WorkspacePage>(*controller, copyFor("en"));
    // Wide enough for the two cards to stand side by side, which starts at 900 pixels. Tests of
    // other sizes resize the page themselves.
    page->resize(1000, 800);
    page->show();
  }
  void make() { make(fakeHost); }

  // Source files lie beside the "data" folder that holds the ledger, not inside it.
  fs::path scratch() const { return fs::path(dir.path().toStdString()) / "scratch"; }
  // By default the content is the word "video", which no decoder accepts. That is enough where
  // only the name counts, and it is refused where the import measures the file.
  std::string file(const std::string& name, const std::string& bytes = "video") const {
    const fs::path path = scratch() / name;
    testing::writeFile(path, bytes);
    return path.string();
  }
  std::string upload(const std::string& name) {
    // Goes straight to the intake and so skips the import's measuring, which is why a file of
    // plain text gets in here. The 5 is the size of the five bytes file() writes by default.
    return ControllerInsides::intake(*controller).addUpload(5, name, file(name)).id;
  }
  // An empty text adds no link; the call is made so that the controller picks up what was changed
  // behind its back in the intake.
  void reload() { controller->addLinks(""); }
  // Reads the intake and not the page. A dropped clip stays among the items with that status, so
  // it has to be filtered out.
  std::vector<std::string> storedOrder() {
    std::vector<std::string> names;
    for (const auto& clip : ControllerInsides::intake(*controller).items()) {
      if (clip.status != "dropped") names.push_back(clip.name);
    }
    return names;
  }
  ClipList& clipList() { return *find<ClipList>(*page, "clip-list"); }
  // Drops the clip onto the list so that it lands before row `row` (the end when it is the count).
  void dropClip(const std::string& clipId, int row) {
    ClipList& list = clipList();
    QPoint point;
    // One pixel below the top edge of a row means "before this row". For the end there is no such
    // row, so the point is one pixel above the bottom edge of the last one. The list must not be
    // empty.
    if (row < list.count()) {
      point = list.visualItemRect(list.item(row)).topLeft() + QPoint(4, 1);
    } else {
      point = list.visualItemRect(list.item(list.count() - 1)).bottomLeft() + QPoint(4, -1);
    }
    // The events keep only a pointer to the data, so it has to live until both have been
    // delivered.
    std::unique_ptr<QMimeData> data(ClipList::dragPayload(clipId));
    QDragEnterEvent enter(point, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Item views receive drag events on their viewport, not on the list widget itself.
    QApplication::sendEvent(list.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(point), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &drop);
  }
  QStringList errorTexts(const char* key) {
    QStringList texts;
    // The object name is shared by the labels of all rows, so it marks a kind of label. Searching
    // inside the error box keeps out labels elsewhere on the page.
    for (auto* label : find<QWidget>(*page, "media-errors")->findChildren<QLabel*>(key)) {
      texts << label->text();
    }
    return texts;
  }

  // Members are destroyed in reverse order, which this order relies on: the page goes before its
  // controller, the controller before the ledger, and the folder with the database file last.
  QTemporaryDir dir;
  testing::FakeHost fakeHost;
  Ledger ledger;
  std::map<std::string, ProbeReport> reports;
  // While held, a probe answers only when the gate fires.
  bool holdProbes = false;
  QTimer probeGate;
  std::unique_ptr<EntitlementController> controller;
  std::unique_ptr<WorkspacePage> page;
};

// ---- Drop zone ----

TEST_F(WorkspacePageTest, DroppedFilesAreImportedAndFoldersSkipped) {
  // The import measures each copy through the host.
  SavingHost host;
  make(host);
  // Named like movies, but text and the first half of a movie whose index is at its end.
  const fs::path head = makeClip(scratch() / "head.mp4");
  fs::resize_file(head, fs::file_size(head) / 2);
  auto* zone = find<DropZone>(*page, "media-drop-target");
  const fs::path folder = scratch() / "holiday";
  fs::create_directories(folder);
  QMimeData data;
  // Six addresses with three outcomes: the two real movies are imported, the folder and the remote
  // address are passed over without an error, and the text and the cut movie are refused with one
  // error each.
  data.setUrls(
      {QUrl::fromLocalFile(QString::fromStdString(makeClip(scratch() / "one.mp4"))),
       QUrl::fromLocalFile(QString::fromStdString(folder.string())),
       QUrl("https://example.com/remote.mp4"),
       QUrl::fromLocalFile(QString::fromStdString(makeClip(scratch() / "two.mov"))),
       QUrl::fromLocalFile(QString::fromStdString(file("notes.mp4", "twenty bytes of text"))),
       QUrl::fromLocalFile(QString::fromStdString(head.string()))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(zone->highlighted());

  // Each copy shows how far it is, in the file's own size, until the import ends.
  auto* progress = find<QLabel>(*page, "import-progress");
  // The progress line is gone once the import ends, so its texts are collected on each change
  // while it is showing.
  QStringList shown;
  QObject::connect(controller.get(), &EntitlementController::changed, [&] {
    if (progress->isVisibleTo(page.get())) shown << progress->text();
  });
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &drop);
  EXPECT_FALSE(zone->highlighted());  // no leave event comes after a drop
  // The import goes on after the drop has returned. Waiting for both counts as well as the end of
  // the import keeps the test from reading a half-finished state.
  ASSERT_TRUE(settle([&] {
    return !controller->importing() && controller->items().size() == 2 &&
           controller->importErrors().size() == 2;
  }));
  // Megabytes of 1,000,000 bytes with one decimal: a file of 340,000 bytes gives "0.3 MB of 0.3 MB
  // copied". Only this final text is asserted, since the steps before it depend on how the copy
  // proceeds.
  const QString oneSize = QString("%1 MB").arg(
      QLocale("en").toString(fs::file_size(scratch() / "one.mp4") / 1e6, 'f', 1));
  EXPECT_TRUE(shown.contains(oneSize + " of " + oneSize + " copied"))
      << shown.join(" | ").toStdString();
  EXPECT_FALSE(progress->isVisibleTo(page.get()));
  EXPECT_EQ(storedOrder(), (std::vector<std::string>{"one.mp4", "two.mov"}));
  // Errors keep the order of the drop: the text came before the cut movie.
  EXPECT_EQ(controller->importErrors(),
            (std::vector<ImportError>{{"unsupported_media", "notes.mp4"},
                                      {"unsupported_media", "head.mp4"}}));
}

TEST_F(WorkspacePageTest, ALeavingDragClearsTheHighlightAndAFolderAloneIsRefused) {
  make();
  auto* zone = find<DropZone>(*page, "media-drop-target");
  QMimeData video;
  video.setUrls({QUrl::fromLocalFile(QString::fromStdString(file("one.mp4")))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &video, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &enter);
  ASSERT_TRUE(zone->highlighted());
  QDragLeaveEvent leave;
  QApplication::sendEvent(zone, &leave);
  EXPECT_FALSE(zone->highlighted());

  QMimeData folder;
  // A folder among files is merely skipped, as the drop test shows; with nothing but a folder the
  // drag itself is turned down and the zone stays unlit.
  folder.setUrls({QUrl::fromLocalFile(dir.path())});
  QDragEnterEvent folderEnter(QPoint(10, 10), Qt::CopyAction, &folder, Qt::LeftButton,
                              Qt::NoModifier);
  QApplication::sendEvent(zone, &folderEnter);
  EXPECT_FALSE(folderEnter.isAccepted());
  EXPECT_FALSE(zone->highlighted());
}

// The highlight eases in over 130 ms and back out the same way; the colours at either end are the
// zone's at rest and under a drag.
TEST_F(WorkspacePageTest, TheDropHighlightEasesInAndOut) {
  make();
  auto* zone = find<DropZone>(*page, "media-drop-target");
  QVariantAnimation& easing = zone->highlightEasing();
  EXPECT_EQ(easing.duration(), 130);
  // The top border and the fill just inside it, in the middle of the zone's top edge.
  const auto edge = [&] { return zone->grab().toImage().pixelColor(zone->width() / 2, 0); };
  const auto fill = [&] { return zone->grab().toImage().pixelColor(zone->width() / 2, 6); };
  // Allows two steps per channel for rounding in the blended colours, and ignores alpha.
  const auto same = [](const QColor& shown, QRgb expected) {
    const QColor want = QColor::fromRgb(expected);
    return std::abs(shown.red() - want.red()) <= 2 && std::abs(shown.green() - want.green()) <= 2 &&
           std::abs(shown.blue() - want.blue()) <= 2;
  };
  EXPECT_TRUE(same(edge(), 0xFFDCE5DB)) << edge().name().toStdString();
  EXPECT_TRUE(same(fill(), 0xFFF7FAF8)) << fill().name().toStdString();

  QMimeData video;
  video.setUrls({QUrl::fromLocalFile(QString::fromStdString(file("one.mp4")))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &video, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &enter);
  ASSERT_TRUE(zone->highlighted());
  // No turn of the event loop has passed since the drag entered, so a highlight that jumped to its
  // end instead of easing would already have a share of 1.
  EXPECT_EQ(easing.state(), QAbstractAnimation::Running);
  EXPECT_LT(zone->highlightShare(), 1.0);
  ASSERT_TRUE(settle([&] { return easing.state() == QAbstractAnimation::Stopped; }));
  // It stops at its end, 130 ms in, not before.
  EXPECT_EQ(easing.currentTime(), 130);
  EXPECT_EQ(zone->highlightShare(), 1.0);
  EXPECT_TRUE(same(edge(), 0xFF176447)) << edge().name().toStdString();
  EXPECT_TRUE(same(fill(), 0xFFE5F2E9)) << fill().name().toStdString();

  // On the way out the colours pass between the two: halfway, half of each.
  QDragLeaveEvent leave;
  QApplication::sendEvent(zone, &leave);
  EXPECT_FALSE(zone->highlighted());
  // Paused so that the clock cannot move on between setting the time and grabbing the picture. 65
  // of 130 ms is halfway, where the share has to be exactly one half.
  easing.pause();
  easing.setCurrentTime(65);
  EXPECT_DOUBLE_EQ(zone->highlightShare(), 0.5);
  // In decimal: (247 + 229) / 2 = 238, (250 + 242) / 2 = 246 and (248 + 233) / 2 = 240, rounded
  // down.
  EXPECT_TRUE(same(fill(), qRgb((0xF7 + 0xE5) / 2, (0xFA + 0xF2) / 2, (0xF8 + 0xE9) / 2)))
      << fill().name().toStdString();
  // A paused animation never reaches Stopped by itself, so the wait below would run out.
  easing.resume();
  ASSERT_TRUE(settle([&] { return easing.state() == QAbstractAnimation::Stopped; }));
  // Again 130 and not 0: the way out is an animation running forwards to the resting colours, not
  // the first one run backwards.
  EXPECT_EQ(easing.currentTime(), 130);
  EXPECT_EQ(zone->highlightShare(), 0.0);
  EXPECT_TRUE(same(edge(), 0xFFDCE5DB)) << edge().name().toStdString();
  EXPECT_TRUE(same(fill(), 0xFFF7FAF8)) << fill().name().toStdString();
}

// ---- Links ----

// Links pasted while a check runs stay in the field: the button is disabled as soon as the first
// press starts the check, and a press then would take nothing.
TEST_F(WorkspacePageTest, LinksPastedWhileACheckRunsStayInTheField) {
  // Keeps the check from finishing, so the state in the middle of it can be examined for as long
  // as the test needs.
  holdProbes = true;
  make();
  const QString first = "https://www.youtube.com/watch?v=one";
  const QString second = "https://www.youtube.com/watch?v=two";
  auto* links = find<QPlainTextEdit>(*page, "links");
  auto* button = find<QPushButton>(*page, "add-check-links");
  links->setPlainText(first);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(controller->checkingLinks());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(links->toPlainText(), "");

  // The second link has to survive a press on the disabled button: taking it would empty the
  // field, as the first press did.
  links->setPlainText(second);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(links->toPlainText(), second);

  // The timer keeps firing, so it also lets through the second check, which starts only after the
  // button is enabled again.
  probeGate.start(0);
  ASSERT_TRUE(testing::waitFor([&] { return button->isEnabled(); }));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(links->toPlainText(), "");
  ASSERT_TRUE(testing::waitFor([&] { return !controller->checkingLinks(); }));
  // Both links stand in the intake, each once and in the order they were pasted, although the
  // probe refuses both as unreachable.
  std::vector<std::string> sources;
  for (const auto& clip : ControllerInsides::intake(*controller).items())
    sources.push_back(clip.sourceUrl.value_or(""));
  EXPECT_EQ(sources, (std::vector<std::string>{first.toStdString(), second.toStdString()}));
}

// While a check runs the links button turns a small spinner beside "Checking links…"; its link icon
// comes back when the check ends.
TEST_F(WorkspacePageTest, TheLinksButtonSpinsWhileACheckRuns) {
  holdProbes = true;
  make();
  auto* links = find<QPlainTextEdit>(*page, "links");
  auto* button = find<QPushButton>(*page, "add-check-links");
  // The cache key changes when the button gets another icon, so comparing keys shows a change
  // without comparing pictures.
  const qint64 resting = button->icon().cacheKey();
  ASSERT_FALSE(button->icon().isNull());
  links->setPlainText("https://www.youtube.com/watch?v=one");
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(controller->checkingLinks());
  ASSERT_TRUE(testing::waitFor([&] { return button->icon().cacheKey() != resting; }));
  EXPECT_EQ(button->text(), "Checking links…");
  const qint64 first = button->icon().cacheKey();
  // A second new key shows that the spinner turns; a still picture in place of the link icon would
  // pass the check before this one.
  EXPECT_TRUE(testing::waitFor([&] { return button->icon().cacheKey() != first; }));
  EXPECT_NE(button->icon().cacheKey(), resting);

  probeGate.start(0);
  ASSERT_TRUE(testing::waitFor([&] { return !controller->checkingLinks(); }));
  // The same key as at the start: the very icon from before is put back, not a newly built one
  // that looks like it.
  EXPECT_EQ(button->icon().cacheKey(), resting);
}

// ---- Error box ----

TEST_F(WorkspacePageTest, TheErrorBoxCountsDroppedLinksAndRefusedFiles) {
  make();
  // The first host merely ends in "youtube.com", so a check that looked only at the end of the
  // name would let it in. Two links and the file below make the three in the heading.
  controller->addLinks("https://notyoutube.com/watch?v=a, https://example.com/b");
  runToEnd(controller->importVideos({fileMediaSource("notes.txt", file("notes.txt"))}));
  ASSERT_TRUE(settle([&] { return find<QWidget>(*page, "media-errors")->isVisible(); }));
  EXPECT_EQ(find<QLabel>(*page, "media-errors-heading")->text(), "Could not add (3)");
  const Copy& copy = copyFor("en");
  EXPECT_EQ(errorTexts("media-error-name"), (QStringList{"https://notyoutube.com/watch?v=a",
                                                         "https://example.com/b", "notes.txt"}));
  EXPECT_EQ(errorTexts("media-error-text"),
            (QStringList{QString::fromStdString(*copy.noticeFor("bad_host")),
                         QString::fromStdString(*copy.noticeFor("bad_host")),
                         QString::fromStdString(*copy.noticeFor("unsupported_media"))}));
  EXPECT_TRUE(find<QPushButton>(*page, "clear-media-errors")->isEnabled());
  // Only refused clips: nothing to export, and the design card still asks for a clip.
  EXPECT_FALSE(find<QPushButton>(*page, "desktop-export")->isEnabled());
  EXPECT_TRUE(find<QLabel>(*page, "design-placeholder")->isVisible());

  find<QPushButton>(*page, "clear-media-errors")->click();
  ASSERT_TRUE(settle([&] { return !find<QWidget>(*page, "media-errors")->isVisible(); }));
}

// A file refused while the box stands below the fold brings the box into view.
TEST_F(WorkspacePageTest, ARefusedFileBringsTheErrorBoxIntoView) {
  // The import measures each copy through the host: the clips are real movies.
  SavingHost host;
  make(host);
  // A low window, so that eight clips push the error box below the visible part of the media
  // column.
  page->resize(1000, 500);
  const fs::path movie = makeClip(scratch() / "movie.mp4");
  std::vector<MediaSource> clips;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "clip-" + std::to_string(i) + ".mp4";
    // One encode copied eight times gives eight importable movies without running ffmpeg for each.
    fs::copy_file(movie, scratch() / name);
    clips.push_back(fileMediaSource(name, (scratch() / name).string()));
  }
  runToEnd(controller->importVideos(clips));
  ASSERT_TRUE(testing::waitFor([&] { return controller->items().size() == 8; }));
  auto* area = find<QScrollArea>(*page, "desktop-media");
  auto* box = find<QWidget>(*page, "media-errors");
  // isVisible() stays true for a widget that is scrolled out of sight, so the box is mapped into
  // the viewport and has to lie inside it completely.
  const auto boxInView = [&] {
    if (!box->isVisible()) return false;
    const QRect shown(box->mapTo(area->viewport(), QPoint(0, 0)), box->size());
    return area->viewport()->rect().contains(shown);
  };
  runToEnd(controller->importVideos({fileMediaSource("notes.txt", file("notes.txt"))}));
  EXPECT_TRUE(testing::waitFor(boxInView, std::chrono::seconds(5)));
  // The column really had to scroll. Without this the test would also pass if the box had been in
  // view all along.
  EXPECT_GT(area->verticalScrollBar()->value(), 0);
}

TEST_F(WorkspacePageTest, ADropCodeWithoutASentenceIsShownAsItself) {
  make();
  const std::string link = "https://www.youtube.com/watch?v=abc";
  // The English texts have no sentence for this code, so the row falls back to the bare code.
  reports[link] = refused("geo_blocked");
  controller->addLinks(link);
  runToEnd(controller->checkLinks());
  ASSERT_TRUE(settle([&] { return find<QWidget>(*page, "media-errors")->isVisible(); }));
  EXPECT_EQ(find<QLabel>(*page, "media-errors-heading")->text(), "Could not add (1)");
  EXPECT_EQ(errorTexts("media-error-name"), QStringList{QString::fromStdString(link)});
  EXPECT_EQ(errorTexts("media-error-text"), QStringList{"geo_blocked"});
}

// ---- Clip list ----

TEST_F(WorkspacePageTest, DroppedRowsMoveTheirClipToWhereTheyLand) {
  struct Case {
    int from;
    int dropRow;
    std::vector<std::string> order;
  };
  // The drop row is counted while the dragged row is still in the list. From 0 to 3 means before
  // "d.mp4", and once "a.mp4" is taken out it stands at index 2: b, c, a, d. A drop before itself
  // or before the next row changes nothing.
  const std::vector<Case> cases = {
      {0, 1, {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}},  // before the next row: stays
      {0, 2, {"b.mp4", "a.mp4", "c.mp4", "d.mp4"}}, {0, 3, {"b.mp4", "c.mp4", "a.mp4", "d.mp4"}},
      {0, 4, {"b.mp4", "c.mp4", "d.mp4", "a.mp4"}}, {3, 0, {"d.mp4", "a.mp4", "b.mp4", "c.mp4"}},
      {2, 1, {"a.mp4", "c.mp4", "b.mp4", "d.mp4"}}, {1, 1, {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}},
      {1, 2, {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}},
  };
  make();
  for (const auto& name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) upload(name);
  reload();
  std::vector<std::string> ids;
  for (const auto& clip : ControllerInsides::intake(*controller).items()) ids.push_back(clip.id);
  for (const auto& test : cases) {
    SCOPED_TRACE("from " + std::to_string(test.from) + " to row " + std::to_string(test.dropRow));
    ControllerInsides::intake(*controller).reorder(ids);  // back to a, b, c, d
    reload();
    // Each case drags by position, so the list has to show the starting order before the drop.
    ASSERT_TRUE(settle([&] { return clipList().clipIds() == ids; }));

    dropClip(ids.at(static_cast<std::size_t>(test.from)), test.dropRow);
    // Stored as soon as the drop event returns, while the rows are read only after a turn of the
    // event loop.
    EXPECT_EQ(storedOrder(), test.order);
    ASSERT_TRUE(testing::turnPassed());
    std::vector<std::string> shown;
    for (const auto& id : clipList().clipIds()) {
      shown.push_back(clipList().rowOf(id)->text().toStdString());
    }
    EXPECT_EQ(shown, test.order);
  }
}

TEST_F(WorkspacePageTest, AClipDroppedByTheLinkCheckDuringADragMovesNothing) {
  make();
  const std::string link = "https://www.youtube.com/watch?v=gone";
  reports[link] = refused("not_a_video");
  // The link is added between the two uploads, so it is the middle row, index 1, that gets
  // dragged.
  upload("a.mp4");
  controller->addLinks(link);
  upload("b.mp4");
  reload();
  ASSERT_TRUE(settle([&] { return clipList().count() == 3; }));
  const std::string dragged = clipList().clipIds().at(1);

  // The row is being dragged when the check drops its clip.
  runToEnd(controller->checkLinks());
  // The payload names the clip by its id and not by its row, so a drop that arrives after the clip
  // was dropped from the list must not move a neighbour that took its place.
  dropClip(dragged, 0);
  EXPECT_EQ(storedOrder(), (std::vector<std::string>{"a.mp4", "b.mp4"}));
  EXPECT_TRUE(settle([&] { return clipList().count() == 2; }));
  EXPECT_EQ(clipList().rowOf(dragged), nullptr);
}

// ---- Layout ----

TEST_F(WorkspacePageTest, TheCardsStandSideBySideFrom900Pixels) {
  make();
  // One pixel below the limit and then exactly on it. The design card moves from the single
  // scrolling column into the inspector's own scroll area.
  page->resize(899, 700);
  EXPECT_FALSE(page->sideBySide());
  EXPECT_TRUE(find<QScrollArea>(*page, "desktop-workspace")->isAncestorOf(page->designCard()));
  page->resize(900, 700);
  EXPECT_TRUE(page->sideBySide());
  auto* inspector = find<QScrollArea>(*page, "desktop-inspector");
  EXPECT_TRUE(inspector->isAncestorOf(page->designCard()));
  EXPECT_EQ(inspector->width(), 370);
  EXPECT_TRUE(
      find<QScrollArea>(*page, "desktop-media")->isAncestorOf(find<QWidget>(*page, "media-card")));
}

// ---- Export ----

TEST_F(WorkspacePageTest, ExportSavesTheReadyMoviesAndShowRevealsThem) {
  SavingHost host;
  make(host);
  for (const auto& name : {"one.mp4", "two.mp4"}) {
    const std::string path = makeClip(scratch() / name);
    // The clips skip the import but are real movies with their true sizes, because the export
    // renders them.
    ControllerInsides::intake(*controller)
        .addUpload(static_cast<std::int64_t>(fs::file_size(path)), name, path);
  }
  controller->saveStudio(studioDocument());
  reload();
  // Created before the click so that no signal is missed. By the time the movies are saved the
  // library has been asked for exactly once.
  QSignalSpy library(page.get(), &WorkspacePage::showLibraryRequested);
  ASSERT_TRUE(testing::turnPassed());
  auto* exportButton = find<QPushButton>(*page, "desktop-export");
  ASSERT_TRUE(exportButton->isEnabled());
  exportButton->click();
  ASSERT_TRUE(settle([&] { return !host.calls.empty(); }));

  EXPECT_EQ(library.count(), 1);
  ASSERT_EQ(host.calls.at(0).first, "saveMovies");
  const Json movies = host.calls.at(0).second.at("movies");
  ASSERT_EQ(movies.size(), 2u);
  // The name is "Vantle-", eight lower-case hex digits and ".mp4". The path is checked as well,
  // because the rendered file must exist when the host is asked to save it.
  const std::regex name("Vantle-[0-9a-f]{8}\\.mp4");
  for (const auto& movie : movies) {
    EXPECT_TRUE(std::regex_match(movie.at("name").get<std::string>(), name)) << movie.dump();
    EXPECT_TRUE(fs::exists(movie.at("path").get<std::string>())) << movie.dump();
  }
  SnackBar* bar = page->snackBar();
  ASSERT_TRUE(settle([&] { return bar->isVisible(); }));
  EXPECT_EQ(bar->text().toStdString(), host.location);
  // The message with the saved place waits for the user: it is lasting, it is not closing by
  // itself, and it stays after "Show" was pressed.
  EXPECT_TRUE(bar->lasting());
  EXPECT_FALSE(bar->closing());
  auto* show = find<QPushButton>(*bar, "snack-bar-action");
  EXPECT_EQ(show->text(), "Show");
  show->click();
  ASSERT_TRUE(settle([&] { return host.calls.size() == 2; }));
  EXPECT_EQ(host.calls.at(1).first, "revealMovie");
  EXPECT_EQ(host.calls.at(1).second, (Json{{"path", host.location}}));
  EXPECT_TRUE(bar->isVisible());
}

TEST_F(WorkspacePageTest, AnExportWhoseJobsAllFailStillShowsTheLibrary) {
  SavingHost host;
  make(host);
  // Not videos: every render fails.
  upload("one.mp4");
  upload("two.mp4");
  controller->saveStudio(studioDocument());
  reload();
  QSignalSpy library(page.get(), &WorkspacePage::showLibraryRequested);
  ASSERT_TRUE(testing::turnPassed());
  find<QPushButton>(*page, "desktop-export")->click();
  ASSERT_TRUE(settle([&] { return library.count() == 1; }));
  // Nothing is saved: the export action ends on the turn it shows the library.
  ASSERT_TRUE(testing::turnPassed());
  // With nothing rendered, the host is not asked to save an empty set and no message appears.
  EXPECT_TRUE(host.calls.empty());
  EXPECT_FALSE(page->snackBar()->isVisible());
  EXPECT_FALSE(controller->submitting());
}

// ---- Snack bar ----

TEST(SnackBarTest, ShortMessagesCloseByThemselvesAndLastingOnesWait) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  // Declared after its parent window and so destroyed first. In the other order the window would
  // delete a child that lives on the stack.
  SnackBar bar(&window);
  bar.showShort("Saved");
  EXPECT_TRUE(bar.isVisible());
  EXPECT_TRUE(bar.closing());
  EXPECT_FALSE(find<QPushButton>(bar, "snack-bar-action")->isVisible());
  int pressed = 0;
  // Replaces the short message while that one is still closing, so the pending close has to be
  // cancelled, or it would take the lasting message away.
  bar.showLasting("/home/user/Videos", "Show", [&pressed] { ++pressed; });
  EXPECT_FALSE(bar.closing());
  find<QPushButton>(bar, "snack-bar-action")->click();
  EXPECT_EQ(pressed, 1);
  // The action button runs its callback and leaves the bar open; the dismiss button is what hides
  // it.
  EXPECT_TRUE(bar.isVisible());
  find<QPushButton>(bar, "snack-bar-dismiss")->click();
  EXPECT_FALSE(bar.isVisible());
}

}  // namespace
}  // namespace vantle
