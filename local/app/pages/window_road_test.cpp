// One user's road through the whole window, driven only by the controls' stable keys: clips in,
// a link checked, a logo picked, captions written, the logo dragged, per-clip captions, export,
// the save folder, the reveal, descriptions edited and generated, the language switched; then a
// second window on the same data folder. It runs over the real Linux host (its file dialogs, its
// renders with ffmpeg), the stand-in yt-dlp and whisper-cli and a loopback AI service.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/file_dialog_driver_test.h"
#include "host/linux_host.h"
#include "local/app/pages/cabinet_screen.h"
#include "local/app/pages/snack_bar.h"
#include "local/app/pages/vantle_app.h"
#include "local/app/state/controller_insides_test.h"
#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"
#include "local/app/studio/studio_panel.h"
#include "local/helpers/ytdlp_stand_in_test.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/store/intake_test_support.h"
#include "local/store/movie_outputs.h"
#include "local/testing/ai_service_stand_in.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Lets the event loop run until `done` holds, within a generous bound so a fault shows as a failed
// expectation instead of a hung test.
bool settle(const std::function<bool()>& done) {
  return testing::waitFor(done, std::chrono::seconds(60));
}

// The real Linux host, except for what this machine cannot do in a test: the reveal would start
// the desktop's file manager, and the AI key would need a Secret Service. Both are answered here
// and recorded.
class RoadHost : public HostChannel {
 public:
  QCoro::Task<Json> invoke(std::string method, Json arguments = nullptr) override {
    if (method == "revealMovie") {
      reveals.push_back(arguments);
      co_return Json(nullptr);
    }
    if (method == "togetherKey") {
      if (arguments.at("op") == "write") {
        key = arguments.at("key").get<std::string>();
        co_return Json(nullptr);
      }
      co_return key ? Json(*key) : Json(nullptr);
    }
    co_return co_await _real.invoke(std::move(method), std::move(arguments));
  }

  std::vector<Json> reveals;
  std::optional<std::string> key;

 private:
  LinuxHost _real{HostLaunch{}};
};

// A 1-second moving picture, 160x120, with a tone, so the render and the recogniser's audio
// step both have something to take.
void makeClip(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = {"-nostdin",  "-v",         "error",   "-y",
                       "-f",        "lavfi",      "-i",      "testsrc2=s=160x120:r=15:d=1",
                       "-f",        "lavfi",      "-i",      "sine=d=1",
                       "-shortest", "-c:v",       "libx264", "-preset",
                       "ultrafast", "-pix_fmt",   "yuv420p", "-c:a",
                       "aac",       path.string()};
  request.timeLimit = std::chrono::seconds(30);
  const auto result = runProcessSync(request);
  ASSERT_TRUE(result.succeeded()) << result.standardError;
}

double durationSeconds(const std::string& path) {
  ProcessRequest request;
  request.program = "ffprobe";
  request.arguments = {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path};
  request.timeLimit = std::chrono::seconds(30);
  const auto result = runProcessSync(request);
  if (!result.succeeded()) return 0;
  try {
    return std::stod(result.standardOutput);
  } catch (const std::exception&) {
    return 0;
  }
}

std::vector<std::string> namesIn(const fs::path& where) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(where)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

testing::Reply aiAnswer() {
  return testing::completionAnswer(testing::beachWords(60), {"sun", "sea", "sand"});
}

const std::string kLink = "https://www.youtube.com/watch?v=linked00001";

class WindowRoadTest : public ::testing::Test {
 protected:
  WindowRoadTest() : _speechFolder("vantle-road-speech-") {
    fs::create_directories(speechBin());
    fs::create_directories(_speechFolder.path() / "share/vantle");
    fs::create_symlink("/usr/bin/ffmpeg", speechBin() / "ffmpeg");
    fs::copy_file(fs::path(VANTLE_SOURCE_DIR) / "tests/fixtures/bin/whisper-cli",
                  speechBin() / "whisper-cli");
    testing::writeFile(_speechFolder.path() / "share/vantle/ggml-base.bin", "model");
    testing::writeFile(
        speechBin() / "caption.json",
        R"({"transcription":[{"offsets":{"from":0,"to":900},"text":" Hello there"}]})");
  }
  ~WindowRoadTest() override { close(); }

  fs::path speechBin() const { return _speechFolder.path() / "bin"; }
  fs::path scratch() const { return fs::path(dir.path().toStdString()) / "scratch"; }
  std::string databasePath() const { return dir.filePath("data/vantle.sqlite").toStdString(); }

  // A window over a controller over the file store of the data folder.
  void open() {
    ledger = std::make_unique<Ledger>(Ledger::file(databasePath()));
    ControllerOptions options;
    options.togetherBase = ai.baseUrl();
    options.togetherLimits = {milliseconds(5000), milliseconds(5000), milliseconds(5000),
                              milliseconds(5000)};
    options.speech.folder = speechBin().string();
    options.speech.trusted = [](const std::string&) { return true; };
    options.fetch = ytdlp.options();
    LinkProbe probe = [](std::string link, milliseconds) -> QCoro::Task<ProbeReport> {
      if (link == kLink) co_return ProbeReport{true, "", 0, "Linked clip", "mp4"};
      co_return ProbeReport{false, "unreachable", 0, "", ""};
    };
    controller = std::make_unique<EntitlementController>(host, *ledger, std::move(probe),
                                                         std::make_unique<YouTubeSession>(host),
                                                         std::move(options));
    window = std::make_unique<VantleApp>("en", *controller);
    window->resize(1280, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(testing::turnPassed());
  }
  void close() {
    window.reset();
    QCoreApplication::processEvents();
    controller.reset();
    ledger.reset();
  }

  template <typename T = QWidget>
  T* find(const std::string& key) {
    T* found = window->findChild<T*>(q(key));
    EXPECT_NE(found, nullptr) << key;
    return found;
  }
  bool exists(const std::string& key) { return window->findChild<QWidget*>(q(key)) != nullptr; }
  void click(const std::string& key) {
    auto* button = find<QPushButton>(key);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << key;
    button->click();
  }
  // What a user does to replace a field's text: select everything, then type.
  void typeInto(const std::string& key, const QString& text) {
    auto* field = find<QWidget>(key);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
  }
  // The host's file dialog, once it has opened.
  QFileDialog& dialog() {
    EXPECT_TRUE(settle([] { return testing::openFileDialog() != nullptr; }));
    return *testing::openFileDialog();
  }

  // ---- Reading the store ----
  std::vector<std::string> column(const std::string& sql, const std::string& argument = "") {
    SQLite::Statement query(ledger->database(), sql);
    if (!argument.empty()) query.bind(1, argument);
    std::vector<std::string> values;
    while (query.executeStep()) values.push_back(query.getColumn(0).getString());
    return values;
  }
  Json storedDocument() {
    const auto specs = column("SELECT spec FROM batches WHERE status = 'open'");
    if (specs.size() != 1 || specs[0].empty()) return nullptr;
    return Json::parse(specs[0]);
  }
  std::vector<StoredAsset> liveClips() {
    std::vector<StoredAsset> clips;
    for (const auto& clip : ControllerInsides::intake(*controller).items()) {
      if (clip.status != "dropped") clips.push_back(clip);
    }
    return clips;
  }
  StudioPanel& panel() { return *find<StudioPanel>("studio-panel"); }

  // Presses on the widget's middle, moves by `delta` in two steps and lets go. The pointer's
  // places are fixed before the first step, as a hand's are while the box follows it.
  void drag(QWidget& widget, QPoint delta) {
    const QPoint local = widget.rect().center();
    const QPoint global = widget.mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), QPointF(global), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    for (const QPoint step : {delta / 2, delta}) {
      QMouseEvent move(QEvent::MouseMove, QPointF(local + step), QPointF(global + step),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&widget, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local + delta), QPointF(global + delta),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &release);
    ASSERT_TRUE(testing::turnPassed());
  }
  void chooseLanguage(const std::string& code) {
    auto* menu = find<QComboBox>("languageMenu");
    ASSERT_NE(menu, nullptr);
    const int index = menu->findData(q(code));
    ASSERT_GE(index, 0) << code;
    menu->setCurrentIndex(index);
    emit menu->activated(index);
    ASSERT_TRUE(testing::waitFor([&] { return window->cabinet().languageCode() == code; }));
    ASSERT_TRUE(testing::turnPassed());
  }

  QTemporaryDir dir;
  RoadHost host;
  testing::AiServiceStandIn ai;
  testing::YtDlpStandIn ytdlp;
  std::unique_ptr<Ledger> ledger;
  std::unique_ptr<EntitlementController> controller;
  std::unique_ptr<VantleApp> window;

 private:
  PrivateTempDir _speechFolder;
};

TEST_F(WindowRoadTest, FromClipsToSavedMoviesAndDescriptions) {
  const fs::path one = scratch() / "one.mp4";
  const fs::path two = scratch() / "two.mp4";
  const fs::path linked = scratch() / "linked-source.mp4";
  for (const auto& path : {one, two, linked}) makeClip(path);
  ytdlp.write("mode", "fetch");
  ytdlp.write("fetch-files", "linked.mp4 0\n");
  fs::copy_file(linked, ytdlp.file("fetch-source"));
  const fs::path logo = scratch() / "logo.png";
  QImage mark(64, 32, QImage::Format_ARGB32);
  mark.fill(QColor(200, 30, 30, 180));
  ASSERT_TRUE(mark.save(q(logo.string())));
  open();

  // ---- Two clip files dropped on the drop zone ----
  {
    auto* zone = find("media-drop-target");
    ASSERT_NE(zone, nullptr);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(q(one.string())), QUrl::fromLocalFile(q(two.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
  }
  ASSERT_TRUE(settle([&] { return !controller->importing() && liveClips().size() == 2; }));
  const fs::path root = *ledger->storageRoot();
  for (const auto& clip : liveClips()) {
    EXPECT_EQ(clip.status, "accepted") << clip.name;
    ASSERT_TRUE(clip.objectKey) << clip.name;
    EXPECT_TRUE(fs::path(*clip.objectKey).string().starts_with((root / "imports").string()));
    EXPECT_EQ(fs::file_size(*clip.objectKey), fs::file_size(scratch() / clip.name));
  }
  EXPECT_TRUE(controller->importErrors().empty());

  // ---- A pasted link, checked and fetched ----
  find<QPlainTextEdit>("links")->setPlainText(q(kLink));
  click("add-check-links");
  ASSERT_TRUE(settle([&] { return !controller->checkingLinks() && liveClips().size() == 3; }));
  {
    const StoredAsset fetched = liveClips().back();
    EXPECT_EQ(fetched.sourceUrl, kLink);
    EXPECT_EQ(fetched.status, "accepted");
    ASSERT_TRUE(fetched.objectKey);
    EXPECT_EQ(fs::file_size(*fetched.objectKey), fs::file_size(linked));
    EXPECT_FALSE(controller->notice()) << *controller->notice();
  }
  const std::vector<StoredAsset> clips = liveClips();

  // ---- The logo, through the host's picker ----
  click("studio-choose-logo");
  testing::choose(dialog(), q(logo.string()));
  ASSERT_TRUE(settle([&] {
    const Json document = storedDocument();
    return document.is_object() && document["logo"].is_object();
  }));
  {
    const auto marks = column("SELECT kind || ' ' || status FROM marks");
    EXPECT_EQ(marks, std::vector<std::string>{"png ready"});
    const Json document = storedDocument();
    EXPECT_EQ(document["logo"]["assetId"], column("SELECT id FROM marks").at(0));
  }

  // ---- Two captions ----
  typeInto("studio-caption-0", "First caption");
  click("studio-add-caption");
  ASSERT_TRUE(settle([&] { return exists("studio-caption-1"); }));
  typeInto("studio-caption-1", "Second caption");
  ASSERT_TRUE(settle([&] { return storedDocument()["texts"].size() == 2; }));
  EXPECT_EQ(storedDocument()["texts"][0]["value"], "First caption");
  EXPECT_EQ(storedDocument()["texts"][1]["value"], "Second caption");

  // ---- The logo dragged in the preview ----
  auto* logoLayer = find("scene-logo");
  auto* canvas = find("scene-canvas");
  ASSERT_NE(logoLayer, nullptr);
  ASSERT_NE(canvas, nullptr);
  // The logo starts at the right edge; a first drag takes it left so the measured one stays
  // inside the canvas.
  drag(*logoLayer, QPoint(-canvas->width() / 2, 0));
  ASSERT_TRUE(settle([&] { return !panel().savePending(); }));
  const Json before = storedDocument()["logo"]["placement"];
  drag(*logoLayer, QPoint(30, 20));
  ASSERT_TRUE(settle([&] { return !panel().savePending(); }));
  {
    const Json after = storedDocument()["logo"]["placement"];
    const double width = canvas->width();
    const double height = canvas->height();
    EXPECT_NEAR(after["x"].get<double>(), before["x"].get<double>() + 30 / width, 1e-6);
    EXPECT_NEAR(after["y"].get<double>(), before["y"].get<double>() + 20 / height, 1e-6);
    EXPECT_EQ(after["width"], before["width"]);
    EXPECT_EQ(after["height"], before["height"]);
  }

  // ---- Per-clip captions: one typed, one recognised ----
  click("caption-mode-individual");
  ASSERT_TRUE(settle([&] { return exists("caption-manual-" + clips[0].id); }));
  EXPECT_EQ(column("SELECT caption_mode FROM local_defaults"),
            std::vector<std::string>{"individual"});
  typeInto("caption-manual-" + clips[0].id, "Only the first clip");
  ASSERT_TRUE(settle([&] {
    const auto stored = ControllerInsides::captionSettings(*controller).clip(clips[0].id);
    return stored && stored->value == "Only the first clip";
  }));
  click("caption-recognize-" + clips[1].id);
  ASSERT_TRUE(settle([&] {
    const auto stored = ControllerInsides::captionSettings(*controller).clip(clips[1].id);
    return !controller->recognizing() && stored && stored->kind == "speech";
  }));
  EXPECT_EQ(
      ControllerInsides::captionSettings(*controller).clip(clips[1].id)->segments->at(0).at("text"),
      "Hello there");
  EXPECT_FALSE(controller->notice()) << *controller->notice();

  // ---- Export, and the folder the movies go to ----
  const std::string batchId = *controller->selectedBatchId();
  const fs::path saved = scratch() / "saved";
  fs::create_directories(saved);
  click("desktop-export");
  {
    QFileDialog& folders = dialog();
    // The user walks into the folder and takes it as it stands.
    folders.setDirectory(q(saved.string()));
    static_cast<QDialog&>(folders).accept();
  }
  auto* snackAction = find<QPushButton>("snack-bar-action");
  ASSERT_NE(snackAction, nullptr);
  ASSERT_TRUE(settle([&] { return snackAction->isVisible(); }));
  EXPECT_EQ(window->cabinet().currentPage(), Page::library);
  // The closed batch is no failure of the user's.
  EXPECT_FALSE(controller->notice()) << *controller->notice();
  EXPECT_EQ(column("SELECT status FROM batches WHERE id = ?", batchId),
            std::vector<std::string>{"ready"});
  const auto jobIds = column("SELECT id FROM jobs WHERE batch_id = ? ORDER BY id", batchId);
  ASSERT_EQ(jobIds.size(), 3u);
  EXPECT_EQ(column("SELECT state FROM jobs WHERE batch_id = ?", batchId),
            std::vector<std::string>(3, "ready"));
  {
    std::vector<std::string> expected;
    for (const auto& id : jobIds) expected.push_back(suggestedMovieName(id));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(saved), expected);
    for (const auto& name : namesIn(saved)) {
      EXPECT_GT(durationSeconds((saved / name).string()), 0) << name;
    }
  }

  // ---- Show: the host reveals the folder ----
  snackAction->click();
  ASSERT_TRUE(settle([&] { return host.reveals.size() == 1; }));
  EXPECT_EQ(host.reveals.at(0), (Json{{"path", saved.string()}}));

  // ---- A description edited and saved ----
  ASSERT_EQ(controller->descriptions().size(), 3u);
  const std::string id = controller->descriptions().at(0).id;
  ASSERT_TRUE(settle([&] { return exists("title-" + id); }));
  typeInto("title-" + id, "My own title");
  click("save-description-" + id);
  ASSERT_TRUE(settle([&] {
    return column("SELECT title FROM descriptions WHERE id = ?", id) ==
           std::vector<std::string>{"My own title"};
  }));
  EXPECT_FALSE(controller->notice()) << *controller->notice();

  // ---- The AI key on the settings page, then one description generated ----
  window->cabinet().showPage(Page::settings);
  ai.listModels({EntitlementController::kDefaultModel});
  typeInto("together-key", "sk-road-1234");
  click("together-test");
  ASSERT_TRUE(settle([&] { return controller->keyChecked(); }));
  EXPECT_EQ(host.key, "sk-road-1234");
  click("together-save");
  ASSERT_TRUE(settle([&] { return controller->choiceSaved(); }));
  window->cabinet().showPage(Page::library);
  ai.queueCompletion(aiAnswer());
  click("generate-description-" + id);
  ASSERT_TRUE(settle([&] { return controller->generating().empty(); }));
  EXPECT_EQ(ai.completionRequests().size(), 1u);
  EXPECT_FALSE(controller->notice()) << *controller->notice();
  // The rewrite is the summary and the tags; the title the user gave stays.
  EXPECT_EQ(column("SELECT title FROM descriptions WHERE id = ?", id),
            std::vector<std::string>{"My own title"});
  const std::string generated = column("SELECT summary FROM descriptions WHERE id = ?", id).at(0);
  EXPECT_TRUE(generated.starts_with("sunny beach")) << generated;
  for (const auto& description : controller->descriptions()) {
    if (description.id == id) {
      EXPECT_EQ(description.tags, (std::vector<std::string>{"sun", "sea", "sand"}));
    }
  }
  ASSERT_TRUE(
      settle([&] { return find<QPlainTextEdit>("summary-" + id)->toPlainText() == q(generated); }));

  // ---- Russian, then Spanish ----
  const auto descriptionsBefore = column("SELECT title || '|' || summary FROM descriptions");
  for (const std::string code : {"ru", "es"}) {
    SCOPED_TRACE(code);
    chooseLanguage(code);
    EXPECT_EQ(window->cabinet().languageCode(), code);
    EXPECT_EQ(find<QAbstractButton>("desktop-nav-1")->accessibleName(),
              QString::fromStdString(copyFor(code).frame().library));
    EXPECT_EQ(find<QLineEdit>("title-" + id)->text(), "My own title");
    // The switch relabels; it writes nothing and opens no batch.
    EXPECT_EQ(column("SELECT title || '|' || summary FROM descriptions"), descriptionsBefore);
    EXPECT_EQ(column("SELECT status FROM batches"), std::vector<std::string>{"ready"});
    EXPECT_FALSE(controller->notice()) << *controller->notice();
  }
  const auto titles = column("SELECT title FROM descriptions ORDER BY id");

  // ---- A second window on the same data folder ----
  close();
  open();
  // The launch and the views' updates after it have had their turns.
  ASSERT_TRUE(testing::turnPassed());
  EXPECT_FALSE(controller->notice()) << *controller->notice();
  EXPECT_EQ(column("SELECT status FROM batches"), std::vector<std::string>{"ready"});
  ASSERT_EQ(controller->batches().size(), 1u);
  EXPECT_EQ(controller->batches().at(0).id, batchId);
  EXPECT_EQ(controller->batches().at(0).status, "ready");
  window->cabinet().showPage(Page::library);
  click("batch-" + batchId);
  ASSERT_TRUE(settle([&] { return exists("title-" + id); }));
  std::vector<std::string> shown;
  for (const auto& description : controller->descriptions()) {
    shown.push_back(description.title);
    EXPECT_EQ(find<QLineEdit>("title-" + description.id)->text(), q(description.title));
  }
  std::sort(shown.begin(), shown.end());
  std::vector<std::string> kept = titles;
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(shown, kept);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "My own title"), shown.end());
  EXPECT_EQ(find<QPlainTextEdit>("summary-" + id)->toPlainText(), q(generated));
}

}  // namespace
}  // namespace vantle
