/*
 * Tests the studio panel over a real ledger in a temporary directory, with a fake host and a link
 * probe that returns an empty report. The fixture tests change a panel through edits, its widgets
 * or the controller, then read the document from the panel or from the batch's row, using
 * finishTurn() where a pending save has to go out first. The restart test opens whole windows one
 * after another on the same store file to see which design values come back. Two plain tests cover
 * number reading and layer resizing.
 */
#include "local/app/studio/studio_panel.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "local/app/pages/vantle_app.h"
#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"
#include "local/app/studio/layer_design_controls.h"
#include "local/render/studio_document.h"
#include "local/services/youtube_session.h"
#include "local/store/ledger.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

using testing::FakeHost;

// Runs the event loop until the panel's pending save has gone out.
void finishTurn(const StudioPanel& panel) {
  // An EXPECT, so a save that does not go out fails the test but lets its other checks run.
  EXPECT_TRUE(testing::waitFor([&] { return !panel.savePending(); }));
}

// The fixture stores no default logo, so its panels start with none. Panels are locals of the
// tests and are gone before the controller they refer to.
class StudioPanelTest : public ::testing::Test {
 protected:
  StudioPanelTest() : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())) {
    LinkProbe probe = [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    controller = std::make_unique<EntitlementController>(host, ledger, probe,
                                                         std::make_unique<YouTubeSession>(host));
    // The clip gives the store an open batch; without one _saveNow() writes nothing.
    store.addUpload(5, "a.mp4", std::nullopt);
  }

  std::unique_ptr<StudioPanel> makePanel() {
    // The save scheduled by the constructor is waited out here, so a pending save seen later comes
    // from the test's own change.
    auto panel = std::make_unique<StudioPanel>(*controller, copyFor("en"));
    finishTurn(*panel);
    return panel;
  }

  // Built afresh from the panel's state, so it shows an edit before that edit has been saved.
  Json documentOf(StudioPanel& panel) { return Json::parse(panel.document()); }

  // The panel's document passes the render side's validation with the batch's marks.
  void expectValid(StudioPanel& panel, bool individual = false) {
    // The caller passes the caption mode it has set on the controller, since the panel built its
    // document for that mode.
    EXPECT_NO_THROW(validateSpec(panel.document(), individual, store.openBatchMarks()))
        << panel.document();
  }

  // Members are built in this order and destroyed in reverse: the ledger needs the directory, and
  // the controller needs the host and the ledger.
  QTemporaryDir dir;
  FakeHost host;
  Ledger ledger;
  // The store's own view of the batch, for what the test puts there or reads back.
  Intake store{ledger};
  std::unique_ptr<EntitlementController> controller;
};

TEST(BoundedNumber, ReadsBothSeparatorsAndFallsBackOnWhatIsNoNumber) {
  struct Case {
    const char* text;
    double min, max, fallback, expected;
  };
  // A number outside the range is clamped, while text that gives no finite number takes the
  // fallback. Between 0.2 and 2 with fallback 0.5, "5" becomes 2 but "inf" becomes 0.5. Spaces
  // around the number are ignored, and a comma works as the decimal separator.
  const std::vector<Case> cases = {
      {"abc", 0, 86400, 0, 0},     {"-5", 0, 86400, 0, 0},     {"90000", 0, 86400, 0, 86400},
      {" 1,5 ", 0, 86400, 0, 1.5}, {"1.5", 0, 86400, 0, 1.5},  {"5", 0.2, 2, 0.5, 2},
      {"0.1", 0.2, 2, 0.5, 0.2},   {"", 0.2, 2, 0.5, 0.5},     {"nan", 0.2, 2, 0.5, 0.5},
      {"inf", 0.2, 2, 0.5, 0.5},   {"-inf", 0.2, 2, 0.5, 0.5}, {"0,75", 0.2, 2, 0.5, 0.75},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(boundedNumber(c.text, c.min, c.max, c.fallback), c.expected) << c.text;
  }
}

TEST_F(StudioPanelTest, ANewPanelSavesItsDefaultsOnce) {
  QSignalSpy changed(controller.get(), &EntitlementController::changed);
  // Made without makePanel(), which would already have waited out the save this test wants to see
  // pending.
  StudioPanel panel(*controller, copyFor("en"));
  EXPECT_TRUE(panel.savePending());
  finishTurn(panel);
  const Json doc = documentOf(panel);
  EXPECT_EQ(doc["aspect"], "r9x16");
  // The constructor puts the controller's output quality over the default design's.
  EXPECT_EQ(doc["quality"], "medium");
  EXPECT_EQ(doc["locale"], "en");
  // Without a stored default logo useDefaultLogo() sets the kind to "none", which the document
  // writes as null.
  EXPECT_EQ(doc["logo"], nullptr);
  ASSERT_EQ(doc["texts"].size(), 1u);
  EXPECT_EQ(doc["texts"][0]["value"], "Vantle");
  EXPECT_EQ(doc["texts"][0]["background"]["style"], "soft_card");
  EXPECT_DOUBLE_EQ(doc["texts"][0]["placement"]["y"].get<double>(), 0.82);
  std::vector<std::string> keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  // Comparing the lists checks the order as well as the names, so a key that is moved, added or
  // lost fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"aspect", "quality", "locale", "merge", "design",
                                            "logo", "texts"}));
  expectValid(panel);
  EXPECT_FALSE(controller->notice());
}

TEST_F(StudioPanelTest, StatesGiveTheirDocumentsAndEachValidates) {
  struct Case {
    const char* name;
    std::function<void(StudioPanelState&)> change;
    std::function<void(const Json&)> check;
  };
  const auto merge = [](const Json& d, const char* key) { return d["merge"][key].get<double>(); };
  // Merge numbers go in as typed texts, and edit() has readTypedNumbers() bound them before the
  // document is built. A transition length of "5" comes out as 2 and "nan" as the default 0.5.
  const std::vector<Case> cases = {
      {"trim abc", [](auto& s) { s.trimStart = "abc"; },
       [&](const Json& d) { EXPECT_EQ(merge(d, "trimStartSec"), 0); }},
      {"trim -5", [](auto& s) { s.trimEnd = "-5"; },
       [&](const Json& d) { EXPECT_EQ(merge(d, "trimEndSec"), 0); }},
      {"trim 90000", [](auto& s) { s.trimStart = "90000"; },
       [&](const Json& d) { EXPECT_EQ(merge(d, "trimStartSec"), 86400); }},
      {"trim 1,5", [](auto& s) { s.trimEnd = "1,5"; },
       [&](const Json& d) { EXPECT_EQ(merge(d, "trimEndSec"), 1.5); }},
      {"length 5", [](auto& s) { s.transitionLength = "5"; },
       [&](const Json& d) { EXPECT_EQ(merge(d, "transitionDurationSec"), 2); }},
      {"length 0.1", [](auto& s) { s.transitionLength = "0.1"; },
       [&](const Json& d) { EXPECT_EQ(merge(d, "transitionDurationSec"), 0.2); }},
      {"length empty", [](auto& s) { s.transitionLength = ""; },
       [&](const Json& d) { EXPECT_EQ(merge(d, "transitionDurationSec"), 0.5); }},
      {"length nan", [](auto& s) { s.transitionLength = "nan"; },
       [&](const Json& d) { EXPECT_EQ(merge(d, "transitionDurationSec"), 0.5); }},
      {"unknown transition", [](auto& s) { s.transition = "spin"; },
       [](const Json& d) { EXPECT_EQ(d["merge"]["transition"], "fade"); }},
      {"button of spaces",
       [](auto& s) {
         s.logoKind = "button_preset";
         // A label with nothing left after trimming gives no logo at all, not a button with an
         // empty text.
         s.buttonLabel = "   ";
       },
       [](const Json& d) { EXPECT_EQ(d["logo"], nullptr); }},
      {"button of 30 with an emoji",
       [](auto& s) {
         s.logoKind = "button_preset";
         // Trimmed, this is one emoji, 26 letters and 3 digits, 30 code points in all. The
         // document keeps the first 24, the emoji and the letters a to w, so the emoji counts as
         // one although it takes four bytes.
         s.buttonLabel = " \U0001F600abcdefghijklmnopqrstuvwxyz123 ";
       },
       [](const Json& d) {
         EXPECT_EQ(d["logo"]["kind"], "button_preset");
         EXPECT_EQ(d["logo"]["buttonLabel"], "\U0001F600abcdefghijklmnopqrstuvw");
         EXPECT_EQ(d["logo"]["assetId"], nullptr);
       }},
      {"two captions and an empty one",
       [](auto& s) {
         // The first text is trimmed to "A"; the second is blank and gets no entry in the
         // document.
         s.captions = {{"  A ", 0.82}, {" ", 0.7}};
       },
       [](const Json& d) {
         ASSERT_EQ(d["texts"].size(), 1u);
         EXPECT_EQ(d["texts"][0]["value"], "A");
       }},
      {"two captions",
       [](auto& s) {
         s.captions = {{"A", 0.82}, {"B", 0.7}};
       },
       [](const Json& d) {
         ASSERT_EQ(d["texts"].size(), 2u);
         // The second text takes the caption's own height on the picture, not the shared
         // placement's.
         EXPECT_NEAR(d["texts"][1]["placement"]["y"].get<double>(), 0.7, 1e-12);
       }},
      {"placement clamp",
       [](auto& s) {
         // The values are x, y, width and height. A top edge at 0.9 with a height of 0.14 would
         // end at 1.04, so y moves up to 1 - 0.14 = 0.86.
         s.captionPlacement = {0.08, 0.9, 0.84, 0.14};
       },
       [](const Json& d) {
         EXPECT_NEAR(d["texts"][0]["placement"]["y"].get<double>(), 0.86, 1e-12);
       }},
      {"caption styles",
       [](auto& s) {
         s.captionStyle = "editorial";
         s.captionBackdrop = "solid";
         s.captionOpacity = 0.5;
       },
       [](const Json& d) {
         // The state and the document use different names: the backdrop "solid" is written as
         // "solid_bar", and the "editorial" style shows as its font.
         EXPECT_EQ(d["texts"][0]["background"]["style"], "solid_bar");
         EXPECT_EQ(d["texts"][0]["opacity"], 0.5);
         EXPECT_EQ(d["texts"][0]["font"], "literata");
       }},
      {"design",
       [](auto& s) {
         s.border = "solid";
         s.borderColor = QColor::fromRgbF(0.5, 0.5, 0.5);
         s.background = "blur";
       },
       [](const Json& d) {
         // Half intensity is 127.5 of 255 and has to be rounded up to 128, not cut to 127.
         EXPECT_EQ(d["design"]["borderColor"], (Json{{"r", 128}, {"g", 128}, {"b", 128}}));
         EXPECT_EQ(d["design"]["background"], "blur");
       }},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, including one raised inside expectValid().
    SCOPED_TRACE(c.name);
    auto panel = makePanel();
    // This edit does not reach the store: the panel and its timer are destroyed before the event
    // loop runs again. The next case's panel takes the stored design, which is therefore still the
    // default one.
    panel->edit(c.change);
    c.check(documentOf(*panel));
    expectValid(*panel);
  }
}

TEST_F(StudioPanelTest, AMarkTheLogoKindCannotShowGivesNoLogo) {
  const MarkReference video = store.addMark(10, "clip.mp4", std::nullopt);
  // The rest of the test depends on this kind, so it stops here if the mark is filed as another.
  ASSERT_EQ(video.kind, "video");
  auto panel = makePanel();
  panel->useMark(video);
  EXPECT_EQ(documentOf(*panel)["logo"]["kind"], "video_overlay");
  EXPECT_EQ(documentOf(*panel)["logo"]["assetId"], video.id);
  expectValid(*panel);

  // The video stays the chosen mark while the kind asks for a still image. The document then
  // leaves the logo out instead of pairing the two.
  panel->edit([](StudioPanelState& s) { s.logoKind = "png_transparent"; });
  EXPECT_EQ(documentOf(*panel)["logo"], nullptr);
  expectValid(*panel);

  const std::string pngPath = dir.filePath("logo.png").toStdString();
  // The length is given because the text contains zero bytes, at which a plain C string would end.
  // Binary mode keeps the line-end bytes as they are.
  std::ofstream(pngPath, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\0", 12);
  const MarkReference png = store.addMark(12, "logo.png", pngPath);
  panel->useMark(png);
  // Comes after useMark(), which sets the kind from the mark and would overwrite this choice. A
  // PNG can be shown as an opaque raster too.
  panel->edit([](StudioPanelState& s) { s.logoKind = "raster_opaque"; });
  EXPECT_EQ(documentOf(*panel)["logo"]["kind"], "raster_opaque");
  expectValid(*panel);
}

TEST_F(StudioPanelTest, NoCaptionInIndividualModeKeepsTheStandIn) {
  controller->setCaptionMode("individual");
  auto panel = makePanel();
  panel->edit([](StudioPanelState& s) { s.captions.clear(); });
  const Json doc = documentOf(*panel);
  // An empty caption list still gives one text, and validation in individual mode accepts it.
  ASSERT_EQ(doc["texts"].size(), 1u);
  EXPECT_EQ(doc["texts"][0]["value"], "Vantle");
  expectValid(*panel, true);
}

TEST_F(StudioPanelTest, TenEditsInOneTurnSaveOnceWithTheLastState) {
  auto panel = makePanel();
  int saves = 0;
  std::string saved;
  // Each save stores the document on the batch; count them through the stored text.
  const auto stored = [&] {
    // A missing row and a null spec both read as empty, which here means that nothing was saved.
    SQLite::Statement read(ledger.database(), "SELECT spec FROM batches WHERE status = 'open'");
    return read.executeStep() && !read.getColumn(0).isNull() ? read.getColumn(0).getString()
                                                             : std::string();
  };
  // makePanel() has already saved the defaults, so they are cleared. Text found later must come
  // from the edits below.
  ledger.database().exec("UPDATE batches SET spec = NULL");
  for (int i = 1; i <= 10; ++i) {
    // The first edit starts the timer; the other nine find it active and leave it alone.
    panel->edit([i](StudioPanelState& s) { s.trimStart = std::to_string(i); });
  }
  EXPECT_TRUE(stored().empty());  // nothing within the turn
  finishTurn(*panel);
  saved = stored();
  ASSERT_FALSE(saved.empty());
  // The document is built when the timer fires, so it carries the tenth edit's value.
  EXPECT_EQ(Json::parse(saved)["merge"]["trimStartSec"], 10);
  // Cleared once more, so that a second save would show up as new text.
  ledger.database().exec("UPDATE batches SET spec = NULL");
  ASSERT_TRUE(testing::turnPassed());
  saves = stored().empty() ? 0 : 1;
  EXPECT_EQ(saves, 0);  // no second save followed
}

TEST_F(StudioPanelTest, FlushRunsThePendingSaveAtOnce) {
  auto panel = makePanel();
  panel->edit([](StudioPanelState& s) { s.aspect = "r16x9"; });
  ASSERT_TRUE(panel->savePending());
  panel->flushPendingSave();
  EXPECT_FALSE(panel->savePending());
  // Read without running the event loop, which shows that the flush wrote the row before it
  // returned.
  SQLite::Statement read(ledger.database(), "SELECT spec FROM batches WHERE status = 'open'");
  ASSERT_TRUE(read.executeStep());
  EXPECT_EQ(Json::parse(read.getColumn(0).getString())["aspect"], "r16x9");
}

TEST_F(StudioPanelTest, ANewLanguageSavesTheNewLocale) {
  auto panel = makePanel();
  panel->setCopy(copyFor("ru"));
  EXPECT_TRUE(panel->savePending());
  // The document takes its locale from the panel's copy, so it changes before the save has run.
  EXPECT_EQ(documentOf(*panel)["locale"], "ru");
  // The first save has to be out of the way, or the check after the second setCopy() would see
  // that one still pending.
  finishTurn(*panel);
  panel->setCopy(copyFor("ru"));
  EXPECT_FALSE(panel->savePending());
}

TEST_F(StudioPanelTest, TheStoredQualityIsTakenAtStartAndWhenItChanges) {
  // Set before the panel exists. The batch has no design yet, so the constructor takes this
  // quality.
  controller->setOutputQuality("high");
  auto panel = makePanel();
  EXPECT_EQ(panel->state().quality, "high");
  controller->setOutputQuality("economy");
  // The panel hears of the change through its ViewRefresh, which may run in a later turn, so the
  // test waits for it.
  EXPECT_TRUE(testing::waitFor([&] { return panel->state().quality == "economy"; }));
}

TEST_F(StudioPanelTest, ACaptionKeepsItsFieldWhenTheOneAboveIsRemoved) {
  auto panel = makePanel();
  panel->edit([](StudioPanelState& s) {
    // Both captions come without an id, and edit() numbers them before the controls make or match
    // their rows.
    s.captions = {{"First", kFirstCaptionY}, {"Second", kSecondCaptionY}};
  });
  // Found by its position but kept as a pointer, because the object name changes once the caption
  // above is gone.
  auto* second = panel->findChild<QLineEdit*>("studio-caption-1");
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->text(), "Second");
  auto* removeFirst = panel->findChild<QPushButton*>("studio-caption-remove-0");
  ASSERT_NE(removeFirst, nullptr);
  removeFirst->click();
  // Gives work put off by the removal a turn to run, so the checks below see the settled rows.
  ASSERT_TRUE(testing::turnPassed());

  // The field being typed in still shows its own caption, now the first.
  EXPECT_FALSE(second->isHidden());
  EXPECT_EQ(second->text(), "Second");
  // The name follows the position while the widget follows the caption's id, so the same field
  // goes from 1 to 0.
  EXPECT_EQ(second->objectName(), "studio-caption-0");
  // Typing must find the caption by its id; its former index 1 is now past the end of the list.
  QTest::keyClicks(second, "!");
  ASSERT_EQ(panel->state().captions.size(), 1u);
  EXPECT_EQ(panel->state().captions.front().text, "Second!");
  // Moving up in the list does not move the caption in the picture.
  EXPECT_DOUBLE_EQ(panel->state().captions.front().y, kSecondCaptionY);
}

TEST_F(StudioPanelTest, ACaptionFieldTakesAtMostTheCaptionLimitAndCountsIt) {
  auto panel = makePanel();
  auto* field = panel->findChild<QLineEdit*>("studio-caption-0");
  ASSERT_NE(field, nullptr);
  // 118 letters and three emoji: 121 code points, 124 UTF-16 units.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // With everything selected, the insert replaces the default text instead of adding to it.
  field->selectAll();
  field->insert(QString(118, QLatin1Char('a')) + emoji + emoji + emoji);
  // The limit is 120 code points: 118 letters and two emoji fit. The third emoji is dropped whole,
  // with no half of its surrogate pair left behind.
  EXPECT_EQ(field->text(), QString(118, QLatin1Char('a')) + emoji + emoji);
  auto* counter = panel->findChild<QLabel*>("studio-caption-count-0");
  ASSERT_NE(counter, nullptr);
  // Counts code points too; the same text is 122 UTF-16 units long.
  EXPECT_EQ(counter->text(), "120/120");
  finishTurn(*panel);
  EXPECT_FALSE(controller->notice()) << *controller->notice();
  EXPECT_EQ(documentOf(*panel)["texts"][0]["value"], field->text().toStdString());
}

TEST(LayerDesign, ResizingKeepsProportionsAndStaysInside) {
  // The width grows from 0.22 to 0.5 and the height with it, from 0.1 to about 0.227. Starting at
  // 0.7 the layer would end at 1.2, so x moves back to 0.5.
  const LayerPlacement grown = LayerDesignControls::resized({0.7, 0.06, 0.22, 0.1}, 0.5);
  EXPECT_DOUBLE_EQ(grown.x, 0.5);
  EXPECT_NEAR(grown.height, 0.1 * 0.5 / 0.22, 1e-12);
  // In proportion the height would be 0.1 * 0.95 / 0.22, about 0.43, but it stops at 0.4.
  const LayerPlacement large = LayerDesignControls::resized({0.7, 0.06, 0.22, 0.1}, 0.95);
  EXPECT_DOUBLE_EQ(large.height, 0.4);
  EXPECT_EQ(colorDocument(QColor::fromRgbF(0.5, 0.5, 0.5)),
            (Json{{"r", 128}, {"g", 128}, {"b", 128}}));
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// One run of the window over the store file: its own connection, controller and window, as a
// start of the program makes them.
struct WindowRun {
  WindowRun(FakeHost& host, const std::string& store) : ledger(Ledger::file(store)) {
    LinkProbe probe = [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    controller = std::make_unique<EntitlementController>(host, ledger, probe,
                                                         std::make_unique<YouTubeSession>(host));
    window = std::make_unique<VantleApp>("en", *controller);
    // Waits for the panel's first save, so a run starts with the design it shows already stored.
    finishTurn(studio());
  }
  // The window goes first because its panel refers to the controller. The controller and the
  // ledger are members and outlive this body, so they are still there during the last turn.
  ~WindowRun() {
    window.reset();
    // Let tasks that were waiting on the window's turn end before the store goes.
    (void)testing::turnPassed();
  }

  // The panel names itself; it has no meta-object of its own to be found by.
  StudioPanel& studio() {
    // An embedded panel takes this name in its constructor, which is what the cast relies on.
    return *static_cast<StudioPanel*>(window->findChild<QWidget*>("studio-panel"));
  }

  Ledger ledger;
  std::unique_ptr<EntitlementController> controller;
  std::unique_ptr<VantleApp> window;
};

// What the store holds between runs, written with the store's own objects while no window runs.
struct StoreEdit {
  // The ledger is declared before the intake, which is built on it. Holding the object in a block
  // closes its connection at the block's end.
  explicit StoreEdit(const std::string& store) : ledger(Ledger::file(store)), intake(ledger) {}
  Ledger ledger;
  Intake intake;
};

// Encodes a real 4 by 4 image, so the logo store receives PNG data that can be decoded.
std::vector<std::uint8_t> pngBytes() {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // The iterator pair copies the characters into unsigned bytes.
  return {bytes.begin(), bytes.end()};
}

// Three runs share one store file. The first makes a design, the second must find the same one,
// and the third comes after the batch is submitted and must start anew.
TEST(StudioRestart, TheOpenBatchsDesignComesBackAndANewBatchStartsFromTheDefaults) {
  QTemporaryDir dir;
  FakeHost host;
  const std::string store = dir.filePath("data/vantle.sqlite").toStdString();
  {
    StoreEdit edit(store);
    edit.intake.addUpload(5, "a.mp4", std::nullopt);
    edit.intake.addUpload(6, "b.mp4", std::nullopt);
    edit.intake.captionSettings().saveLogo("logo.png", pngBytes());
  }

  StudioDesign designed;
  std::string savedDocument;
  std::optional<std::string> defaultLogoKind;
  {
    WindowRun run(host, store);
    StudioPanel& panel = run.studio();
    // A new batch shows the default logo.
    defaultLogoKind = panel.state().logoKind;
    // The saved logo is a PNG, and logoKindOfMark() turns the mark's kind into this logo kind.
    EXPECT_EQ(defaultLogoKind, "png_transparent");
    ASSERT_TRUE(panel.state().markId);
    MarkReference video;
    {
      // Adds the mark over a second connection, which closes before the panel refers to the mark.
      StoreEdit edit(store);
      video = edit.intake.addMark(10, "clip.mp4", std::nullopt);
    }
    panel.useMark(video);
    // A value lost on the way to the store or back shows up in the second run's comparison,
    // provided it differs from its default.
    panel.edit([](StudioPanelState& s) {
      s.aspect = "r16x9";
      s.quality = "high";  // the batch's own, while the stored default stays "medium"
      s.captionStyle = "outline";
      s.captionBackdrop = "none";
      s.captionPlacement = {0.1, 0.6, 0.8, 0.12};
      s.captionOpacity = 0.8;
      s.captions = {{"Hello", kFirstCaptionY}, {"World", kSecondCaptionY}};
      s.logoPlacement = {0.05, 0.04, 0.3, 0.12};
      s.removeBackground = true;
      s.background = "blur";
      s.blur = 33;
      s.border = "gradient";
      s.borderWidth = 0.02;
      // Whole 8-bit channels, which the document's r, g and b numbers hold exactly.
      s.borderColor = QColor(0x28, 0xC9, 0xB0);
      s.logoOpacity = 0.5;
      s.logoBackdrop = "soft";
      s.logoBackdropOpacity = 0.4;
      s.logoBackdropColor = QColor(0x84, 0x70, 0xF4);
      s.mergeEnabled = true;
      s.trimStart = "1,5";
      s.trimEnd = "2";
      s.transition = "wipeleft";
      s.transitionLength = "0.75";
    });
    // Writes the design before the block ends and takes the panel and its timer with it.
    panel.flushPendingSave();
    EXPECT_FALSE(run.controller->notice()) << *run.controller->notice();
    // Copies just the design part of the state, which is what the next run is compared with.
    designed = panel.state();
    savedDocument = panel.document();
  }

  {
    WindowRun run(host, store);
    StudioPanel& panel = run.studio();
    EXPECT_EQ(static_cast<const StudioDesign&>(panel.state()), designed);
    // The typed texts are rebuilt by take() from the stored numbers, so "1,5" comes back as "1.5".
    EXPECT_EQ(panel.state().trimStart, "1.5");
    EXPECT_EQ(panel.state().transitionLength, "0.75");
    EXPECT_EQ(panel.document(), savedDocument);
    // The window's own turns leave the batch's quality alone; a new default on the settings page
    // is taken.
    ASSERT_TRUE(testing::turnPassed());
    // The panel noted "medium" as the default when it was made. The default is still the same, so
    // _followController() leaves the batch's "high" alone.
    EXPECT_EQ(panel.state().quality, "high");
    // The default itself now changes, which replaces even a quality the batch had chosen.
    run.controller->setOutputQuality("economy");
    EXPECT_TRUE(testing::waitFor([&] { return panel.state().quality == "economy"; }));
    finishTurn(panel);
  }

  {
    // The batch is exported; the next clip opens a new batch with no design of its own.
    StoreEdit edit(store);
    edit.intake.submit();
    edit.intake.addUpload(7, "c.mp4", std::nullopt);
  }
  WindowRun run(host, store);
  StudioPanel& panel = run.studio();
  StudioDesign expected;
  // The default set in the second run is kept in the store and applies to the new batch.
  expected.quality = "economy";
  expected.logoKind = *defaultLogoKind;
  // The mark's id is made by the store, so it is taken from the panel and the comparison cannot
  // check it. The two checks after the comparison do: there is a mark, and it is not the first
  // batch's video.
  expected.markId = panel.state().markId;
  expected.markKind = "png";
  EXPECT_EQ(static_cast<const StudioDesign&>(panel.state()), expected);
  ASSERT_TRUE(panel.state().markId);
  EXPECT_NE(panel.state().markId, designed.markId);
}

}  // namespace
}  // namespace vantle
