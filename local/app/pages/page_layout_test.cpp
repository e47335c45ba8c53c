// Every page of the window as a reader meets it, over a store that holds the longest texts the
// pages show: each error the media box words, batches in every state, descriptions with long
// titles and summaries. Each page state is checked in each language at a wide and a narrow
// window: every text fits, nothing overlaps, every character has a glyph. A picture of each is
// kept.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "local/app/pages/cabinet_screen.h"
#include "local/app/pages/catalogue_walk_test.h"
#include "local/app/pages/snack_bar.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/window_test_support.h"
#include "local/app/pages/workspace_page.h"
#include "local/app/state/controller_insides_test.h"
#include "local/app/studio/scene_preview.h"
#include "local/app/studio/studio_panel.h"
#include "local/channel/run_to_end.h"
#include "local/render/caption_document.h"
#include "local/store/intake_test_support.h"
#include "local/testing/fake_host.h"
#include "local/testing/layout_check.h"
#include "local/testing/screenshot.h"
#include "local/testing/wait_for.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

enum class PageState {
  workspaceClips,
  workspaceErrors,
  workspaceEmpty,
  workspaceExporting,
  libraryOneDescription,
  libraryTwoDescriptions,
  settingsWithKey,
  settingsWithoutKey,
};

const char* nameOf(PageState state) {
  switch (state) {
    case PageState::workspaceClips:
      return "WorkspaceClips";
    case PageState::workspaceErrors:
      return "WorkspaceErrors";
    case PageState::workspaceEmpty:
      return "WorkspaceEmpty";
    case PageState::workspaceExporting:
      return "WorkspaceExporting";
    case PageState::libraryOneDescription:
      return "LibraryOne";
    case PageState::libraryTwoDescriptions:
      return "LibraryTwo";
    case PageState::settingsWithKey:
      return "SettingsKey";
    case PageState::settingsWithoutKey:
      return "SettingsNoKey";
  }
  return "";
}

Page pageOf(PageState state) {
  switch (state) {
    case PageState::workspaceClips:
    case PageState::workspaceErrors:
    case PageState::workspaceEmpty:
    case PageState::workspaceExporting:
      return Page::workspace;
    case PageState::libraryOneDescription:
    case PageState::libraryTwoDescriptions:
      return Page::library;
    case PageState::settingsWithKey:
    case PageState::settingsWithoutKey:
      return Page::settings;
  }
  return Page::workspace;
}

struct PageCase {
  PageState state;
  std::string language;
  QSize size;
};

void PrintTo(const PageCase& c, std::ostream* out) {
  *out << nameOf(c.state) << " " << c.language << " " << c.size.width() << "x" << c.size.height();
}

// Links the probe refuses, each with the reason it gives; the first the link rules refuse.
const std::map<std::string, std::string>& refusedLinks() {
  static const std::map<std::string, std::string> links = {
      {"https://www.youtube.com/watch?v=unreachable-evening-walk-along-the-harbour-wall",
       "unreachable"},
      {"https://www.youtube.com/watch?v=not-a-video-but-a-channel-page-of-the-harbour",
       "not_a_video"},
      {"https://www.instagram.com/p/private-or-login-only-post-of-the-harbour-festival",
       "private_or_login"},
      {"https://x.com/harbourcity/status/1234567890123456789", "helper_missing"},
      {"https://youtu.be/helper-untrusted-harbour-fireworks", "helper_untrusted"},
  };
  return links;
}
constexpr const char* kBadHostLink =
    "https://vimeo.com/channels/staffpicks/123456789/the-old-harbour-at-dusk-in-four-minutes";

LinkProbe refusingProbe() {
  return [](std::string link, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
    ProbeReport report;
    const auto found = refusedLinks().find(link);
    if (found == refusedLinks().end()) {
      report.ok = true;
    } else {
      report.code = found->second;
    }
    co_return report;
  };
}

// Titles of exactly the longest length a description keeps, in two scripts.
std::string longTitle(const std::string& text) { return truncateCodePoints(text, 80); }

const std::string kSummary =
    "Ein langer Abendspaziergang entlang der alten Hafenmauer, vorbei an Fischerbooten, "
    "kreischenden Möwen und den Lichtern der Stadt. Una caminata larga junto al muelle viejo, "
    "con barcas, gaviotas y el sol que se pone detrás del faro. Долгая вечерняя прогулка вдоль "
    "старой гавани: рыбацкие лодки, чайки и огни города над тёмной водой, до самой ночи.";

const std::vector<std::string> kTitles = {
    longTitle("Evening walk along the old harbour wall, with fishing boats, gulls and the "
              "lights of the city coming on"),
    longTitle("Вечерняя прогулка вдоль старой гавани: рыбацкие лодки, чайки и огни города над "
              "тёмной водой, часть вторая"),
};

std::string studioDocument() {
  Json doc = Json::parse(defaultCaptionSpec());
  doc["texts"] = Json::array({captionDocument("Sunset over the harbour", "outline")});
  doc["merge"]["enabled"] = false;
  return doc.dump();
}

// The nearest scroll area that holds the widget.
QScrollArea* outerArea(QWidget& widget) {
  for (QWidget* up = widget.parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
  }
  return nullptr;
}

// The studio preview paints its overlay off the event loop: a picture waits until it is shown.
bool overlaysShown(QWidget& window) {
  for (QWidget* widget : window.findChildren<QWidget*>(QStringLiteral("scene-preview"))) {
    const auto* preview = dynamic_cast<VisualScenePreview*>(widget);
    if (preview != nullptr && !preview->overlayCurrent()) return false;
  }
  return true;
}

// The checker sees what is on the screen; scrolling each scroll area through its whole length
// (and the ones inside it at each stop) shows it every text of the page. Problems are kept once.
// With a name, a picture is kept at each stop: the name, then name-2, name-3 and so on.
void checkScrolled(QScrollArea& area, testing::WindowHarness& harness, QStringList& problems,
                   const QString& name = QString()) {
  QScrollBar& bar = *area.verticalScrollBar();
  const int step = std::max(1, bar.pageStep());
  int stop = 1;
  for (int position = bar.minimum();; position = std::min(position + step, bar.maximum())) {
    bar.setValue(position);
    harness.settle();
    if (!name.isEmpty()) {
      EXPECT_TRUE(testing::waitFor([&] { return overlaysShown(*harness.window); }));
      const QString picture = stop == 1 ? name : QStringLiteral("%1-%2").arg(name).arg(stop);
      EXPECT_FALSE(testing::saveScreenshot(*harness.window, picture).isEmpty());
    }
    ++stop;
    for (const QString& problem : testing::layoutProblems(*harness.window)) {
      if (!problems.contains(problem)) problems << problem;
    }
    for (QScrollArea* inner : area.widget()->findChildren<QScrollArea*>()) {
      if (!inner->isVisible() || outerArea(*inner) != &area) continue;
      checkScrolled(*inner, harness, problems,
                    QStringLiteral("%1-%2-%3").arg(name).arg(stop - 1).arg(inner->objectName()));
    }
    if (position >= bar.maximum()) break;
  }
  bar.setValue(bar.minimum());
}

class PageLayoutTest : public ::testing::TestWithParam<PageCase> {
 protected:
  PageLayoutTest() {
    // The host renders by writing a small file where the movie goes; a source whose name holds
    // "broken" fails to render.
    host.answerWith("renderVideo", [](const Json& map) -> Json {
      const std::string source = map.at("sources").at(0).get<std::string>();
      if (source.find("broken") != std::string::npos) throw HostError("render_failed", "decode");
      testing::writeFile(map.at("dest").get<std::string>(), "movie");
      return Json{{"mode", "software"}, {"backend", "libx264"}};
    });
    host.answer("durationMs", 3000);
    host.keepSecret("togetherKey");
    harness = std::make_unique<testing::WindowHarness>(host, GetParam().language,
                                                       ControllerOptions{}, refusingProbe());
  }

  EntitlementController& controller() { return *harness->controller; }
  std::string file(const std::string& name) {
    const std::string path =
        harness->dir.filePath(QString::fromStdString("scratch/" + name)).toStdString();
    testing::writeFile(path, "video");
    return path;
  }
  void addUploads(const std::vector<std::string>& names) {
    for (const auto& name : names)
      ControllerInsides::intake(controller()).addUpload(5, name, file(name));
    controller().saveStudio(studioDocument());
  }

  // A ready batch of two movies, a failed one with one movie, a submitted one not rendered yet;
  // every description gets a long title and summary. Gives the ids of the ready and the failed
  // batch.
  std::pair<std::string, std::string> addLibrary() {
    addUploads({"harbour-evening-walk-with-the-whole-family-and-the-dogs-part-1.mp4",
                "harbour-evening-walk-with-the-whole-family-and-the-dogs-part-2.mp4"});
    runToEnd(controller().submit());
    addUploads({"broken-recording-from-the-old-camera.mp4", "lighthouse-at-night.mov"});
    runToEnd(controller().submit());
    addUploads({"fireworks-over-the-harbour-seen-from-the-hill.webm"});
    ControllerInsides::intake(controller()).submit();
    std::string ready;
    std::string failed;
    for (const auto& batch : ControllerInsides::intake(controller()).batches()) {
      if (batch.status == "ready") ready = batch.id;
      if (batch.status == "failed") failed = batch.id;
    }
    std::size_t written = 0;
    for (const auto& description : ControllerInsides::intake(controller()).descriptions()) {
      controller().saveDescription(description.id, kSummary, {"harbour", "sunset", "gaviotas"},
                                   kTitles[written++ % kTitles.size()]);
    }
    return {ready, failed};
  }

  void addOpenClips() {
    addUploads(
        {"Sommerurlaub an der Küste mit der ganzen Familie und den Hunden, Teil drei, "
         "endgültige Fassung.mp4",
         "Летний отпуск на побережье всей семьёй и с собаками, часть третья.mkv", "short.mp4"});
  }

  void addErrors() {
    std::string links = kBadHostLink;
    for (const auto& [link, code] : refusedLinks()) links += "\n" + link;
    runToEnd(controller().addAndCheckLinks(links));
    std::vector<MediaSource> sources;
    sources.push_back(fileMediaSource("notes about the evening walk along the harbour wall.txt",
                                      file("notes.txt")));
    sources.push_back(
        fileMediaSource("a recording that was moved away before it could be imported.mp4",
                        harness->dir.filePath("scratch/gone.mp4").toStdString()));
    runToEnd(controller().importVideos(std::move(sources)));
  }

  void build(PageState state) {
    const auto [ready, failed] = addLibrary();
    switch (state) {
      case PageState::workspaceClips:
        addOpenClips();
        // A solid border shows its colour swatches, whose names are read out too.
        dynamic_cast<StudioPanel&>(*harness->window->findChild<QWidget*>("studio-panel"))
            .edit([](StudioPanelState& design) { design.border = "solid"; });
        break;
      case PageState::workspaceErrors:
        addOpenClips();
        addErrors();
        break;
      case PageState::workspaceEmpty:
        break;
      case PageState::workspaceExporting:
        addOpenClips();
        startExport();
        break;
      case PageState::libraryOneDescription:
        controller().showBatch(failed);
        break;
      case PageState::libraryTwoDescriptions:
        controller().showBatch(ready);
        break;
      case PageState::settingsWithKey:
        runToEnd(controller().saveTogetherKey("sk-layout-test-key-0123456789abcdef"));
        break;
      case PageState::settingsWithoutKey:
        break;
    }
    // Whatever the fixture left in the banner is not what these pictures check.
    if (state != PageState::workspaceErrors) controller().clearErrors();
  }

  // An export under way: the first of its movies renders, the host has done 40% of it.
  void startExport() {
    host.hold("renderVideo");
    host.answer("renderProgress", 0.4);
    exporting.emplace(controller().submit());
    EXPECT_TRUE(testing::waitFor([&] {
      return controller().exportProgress() && controller().exportProgress()->fraction == 0.4;
    }));
  }
  // Lets the export started for the picture end before the window goes.
  void TearDown() override {
    if (!exporting) return;
    bool done = false;
    // The closure outlives the task: a coroutine lambda keeps its captures in the closure.
    auto ending = [&]() -> QCoro::Task<> {
      co_await std::move(*exporting);
      done = true;
    };
    auto ended = ending();
    EXPECT_TRUE(testing::waitFor([&] {
      if (host.waiting("renderVideo") > 0) host.release("renderVideo");
      return done;
    }));
  }

  testing::FakeHost host;
  std::unique_ptr<testing::WindowHarness> harness;
  std::optional<QCoro::Task<std::vector<std::string>>> exporting;
};

TEST_P(PageLayoutTest, EveryTextFitsAndHasItsGlyphs) {
  const PageCase& c = GetParam();
  applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()), vantleDesktopTheme());
  build(c.state);
  switch (c.state) {
    case PageState::workspaceErrors:
      ASSERT_EQ(mediaErrors(controller()).size(), 8u);
      break;
    case PageState::workspaceEmpty:
      ASSERT_TRUE(controller().items().empty());
      break;
    case PageState::libraryOneDescription:
      ASSERT_EQ(controller().descriptions().size(), 1u);
      break;
    case PageState::libraryTwoDescriptions:
      ASSERT_EQ(controller().descriptions().size(), 2u);
      break;
    case PageState::settingsWithKey:
      ASSERT_TRUE(controller().keyMask());
      break;
    case PageState::workspaceExporting:
      ASSERT_TRUE(controller().exportProgress());
      ASSERT_EQ(controller().exportProgress()->movies, 4u);
      break;
    default:
      break;
  }
  // The export closed the open batch it renders.
  const bool hasOpen = !controller().items().empty() || c.state == PageState::workspaceExporting;
  ASSERT_EQ(ControllerInsides::intake(controller()).batches().size(), 3u + (hasOpen ? 1u : 0u));
  ASSERT_TRUE(harness->show(c.size));
  harness->cabinet().showPage(pageOf(c.state));
  harness->settle();
  const QString name = QStringLiteral("page-%1-%2-%3x%4")
                           .arg(QString::fromUtf8(nameOf(c.state)))
                           .arg(QString::fromStdString(c.language))
                           .arg(c.size.width())
                           .arg(c.size.height());
  QStringList problems;
  const std::vector<QScrollArea*> pageAreas = harness->cabinet().scrollAreas(pageOf(c.state));
  ASSERT_FALSE(pageAreas.empty());
  for (QScrollArea* area : pageAreas) {
    const QString picture = pageAreas.size() == 1 ? name : name + "-" + area->objectName();
    checkScrolled(*area, *harness, problems, picture);
  }
  // Columns scroll only up and down: nothing may be wider than the column it stands in.
  std::vector<QScrollArea*> areas = pageAreas;
  for (QScrollArea* page : pageAreas) {
    for (QScrollArea* inner : page->widget()->findChildren<QScrollArea*>()) areas.push_back(inner);
  }
  // Nor does a list inside them scroll sideways: its rows elide or wrap.
  for (QScrollArea* page : pageAreas) {
    for (QAbstractItemView* list : page->widget()->findChildren<QAbstractItemView*>()) {
      if (list->isVisible() && list->horizontalScrollBar()->maximum() > 0) {
        problems << QStringLiteral("%1 scrolls sideways by %2 px")
                        .arg(list->objectName())
                        .arg(list->horizontalScrollBar()->maximum());
      }
    }
  }
  for (QScrollArea* area : areas) {
    if (area->isVisible() && area->horizontalScrollBar()->maximum() > 0) {
      problems << QStringLiteral("%1 is %2 px too wide for its column")
                      .arg(area->objectName())
                      .arg(area->horizontalScrollBar()->maximum());
    }
  }
  // Every text comes from the catalogue, but for the data the page shows.
  QStringList data;
  const auto add = [&data](const std::string& text) { data << QString::fromStdString(text); };
  for (const StoredAsset& clip : controller().items()) {
    add(clip.name);
    add(clip.label());
  }
  for (const StoredAsset& clip : controller().selectedItems()) add(clip.label());
  for (const StoredDescription& description : controller().descriptions()) {
    add(description.title);
    add(description.summary);
    for (const std::string& tag : description.tags) add(tag);
  }
  for (const StoredBatch& batch : controller().batches()) {
    add(batch.encoderBackend.value_or(""));
    for (const StoredAsset& clip : ControllerInsides::intake(controller()).batchItems(batch.id)) {
      add(clip.label());
    }
  }
  for (const std::string& model : controller().models()) add(model);
  add(controller().modelId());
  add(controller().keyMask().value_or(""));
  add(controller().speechReadiness().recognizerPath);
  add(controller().speechReadiness().modelPath);
  for (const MediaError& error : mediaErrors(controller())) add(error.name);
  for (const QString& text :
       testing::textsOutsideCatalogue(*harness->window, copyFor(c.language), data)) {
    problems << QStringLiteral("not from the catalogue: %1").arg(text);
  }
  EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

std::vector<PageCase> allCases() {
  std::vector<PageCase> cases;
  for (const PageState state : {PageState::workspaceClips, PageState::workspaceErrors,
                                PageState::workspaceEmpty, PageState::workspaceExporting,
                                PageState::libraryOneDescription, PageState::libraryTwoDescriptions,
                                PageState::settingsWithKey, PageState::settingsWithoutKey}) {
    for (const char* language : {"en", "es", "ru"}) {
      for (const QSize size : {QSize(1280, 800), QSize(900, 700)}) {
        cases.push_back({state, language, size});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pages, PageLayoutTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                           return std::string(nameOf(info.param.state)) + "_" +
                                  info.param.language + "_" +
                                  std::to_string(info.param.size.width());
                         });

}  // namespace
}  // namespace vantle
