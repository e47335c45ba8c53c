#include "local/app/caption_scope.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "local/app/controller_insides_test.h"
#include "local/app/copy.h"
#include "local/app/speech_stand_in_test.h"
#include "local/app/studio_controls.h"
#include "local/app/studio_panel.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/services/youtube_session.h"
#include "local/store/intake_test_support.h"
#include "local/store/ledger.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;

// Several passes let work that one pass queues run in a later one. Tests call this between a
// change in the controller and checks on rows and buttons.
void turns(int count = 5) {
  for (int i = 0; i < count; ++i) QCoreApplication::processEvents();
}

class CaptionScopeTest : public ::testing::Test {
 protected:
  CaptionScopeTest()
      : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())),
        folder("vantle-caption-scope-") {
    ControllerOptions options;
    options.speech = testing::speechStandIn(folder.path());
    // Answers a link check with an empty report, so no test depends on a network.
    LinkProbe probe = [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    controller = std::make_unique<EntitlementController>(
        host, ledger, probe, std::make_unique<YouTubeSession>(host), std::move(options));
  }

  fs::path bin() const { return folder.path() / "bin"; }

  // A real clip with sound, so the recogniser's audio step has something to take.
  std::string spokenClip() {
    const std::string clip = (folder.path() / "spoken.mp4").string();
    EXPECT_TRUE(testing::makeSpokenClip(clip));
    return clip;
  }

  std::string addClip(const std::string& name,
                      const std::optional<std::string>& file = std::nullopt) {
    // The clip goes straight into the intake, past the controller, so the controller's own list
    // doesn't have it until the reload below.
    const std::string id = ControllerInsides::intake(*controller).addUpload(5, name, file).id;
    controller->addLinks("");  // reloads the clip list
    return id;
  }

  // The callback keeps the raw pointer, so a vector passed here must outlive the view. With null
  // the shared text is dropped.
  std::unique_ptr<CaptionScope> scope(std::vector<std::string>* shared = nullptr) {
    CaptionScope::Callbacks callbacks{[this] { ++saves; },
                                      [shared](std::string text) {
                                        if (shared != nullptr) shared->push_back(text);
                                      }};
    auto view = std::make_unique<CaptionScope>(*controller, "en", callbacks);
    view->show();
    return view;
  }

  QTemporaryDir dir;
  FakeHost host;
  Ledger ledger;
  PrivateTempDir folder;
  std::unique_ptr<EntitlementController> controller;
  int saves = 0;
};

TEST_F(CaptionScopeTest, PerVideoGivesUncaptionedClipsTheSharedTextAndKeepsTheOthers) {
  const std::string a = addClip("a.mp4");
  const std::string b = addClip("b.mp4");
  controller->saveClipCaption(b, "Own words");
  auto view = scope();
  view->setSharedText("Shared words");
  ASSERT_TRUE(view->sharedMode().isChecked());
  // Clips have no rows of their own while one text is shared.
  EXPECT_EQ(view->row(a), nullptr);
  QTest::mouseClick(&view->perVideoMode(), Qt::LeftButton);
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).mode(), "individual");
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(a)->value, "Shared words");
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(a)->kind, "manual");
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(b)->value, "Own words");
  // One click reports one save. The caption stored for b earlier went directly to the controller
  // and isn't counted.
  EXPECT_EQ(saves, 1);
  turns();
  ASSERT_NE(view->row(a), nullptr);
  ASSERT_NE(view->row(b), nullptr);
  EXPECT_EQ(view->row(a)->objectName().toStdString(), "caption-" + a);
  EXPECT_EQ(view->row(a)->manual().text(), "Shared words");
  EXPECT_EQ(view->row(b)->manual().text(), "Own words");
  EXPECT_TRUE(view->perVideoMode().isChecked());
  EXPECT_FALSE(view->sharedMode().isChecked());
}

TEST_F(CaptionScopeTest, ASharedTextTheStoreRefusesKeepsTheModeAndShowsTheNotice) {
  const std::string a = addClip("a.mp4");
  const std::string b = addClip("b.mp4");
  // A text of 121 characters is refused. The direct call must report that through the notice and
  // not by throwing.
  const std::string tooLong(121, 'x');
  EXPECT_NO_THROW(controller->switchToPerVideoCaptions(tooLong));
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).mode(), "shared");
  EXPECT_EQ(controller->notice(), "caption_refused");

  controller->saveClipCaption(a, "fine");  // a success clears the notice
  ASSERT_FALSE(controller->notice());
  auto view = scope();
  view->setSharedText(tooLong);
  QTest::mouseClick(&view->perVideoMode(), Qt::LeftButton);
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).mode(), "shared");
  EXPECT_EQ(controller->notice(), "caption_refused");
  // Clip b had no caption and would have received the shared text, so its missing entry shows that
  // the refused switch left nothing half written.
  EXPECT_FALSE(ControllerInsides::captionSettings(*controller).clip(b));
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(a)->value, "fine");
  turns();
  EXPECT_TRUE(view->sharedMode().isChecked());
  EXPECT_FALSE(view->perVideoMode().isChecked());
  EXPECT_EQ(view->row(b), nullptr);
}

TEST_F(CaptionScopeTest, EditedSpeechLinesStaySpeechAndManualDropsTheLines) {
  const std::string a = addClip("a.mp4", "/videos/a.mp4");
  const Json segments = Json::array({{{"start", 0.0}, {"end", 2.4}, {"text", "Hallo"}},
                                     {{"start", 2.4}, {"end", 4.0}, {"text", "Welt"}}});
  // Set before the view is built, so the rows are there at once without handling events.
  controller->setCaptionMode("individual");
  controller->saveClipCaption(a, "", "speech", segments);
  auto view = scope();
  ClipCaptionRow* row = view->row(a);
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->manual().isVisibleTo(row));
  ASSERT_EQ(row->segmentFields().size(), 2u);
  // A line's field is named from the clip id and its start time: 0.0 gives "-0-speech" and 2.4
  // gives "-2.4-speech".
  auto* first = view->findChild<QLineEdit*>(QString::fromStdString(a + "-0-speech"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), "Hallo");
  EXPECT_NE(view->findChild<QLineEdit*>(QString::fromStdString(a + "-2.4-speech")), nullptr);
  // The visible time range keeps one decimal, so the start reads 0.0 here although the field's
  // name has 0.
  const auto labels = view->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
    return label->text() == QString::fromUtf8("0.0\u20132.4 s");
  }));

  // The key lands at the end of the text, turning "Hallo" into "Hallo!". It's stored without a
  // separate save step, and the times and the other line must stay as they were.
  QTest::keyClicks(first, "!");
  auto stored = ControllerInsides::captionSettings(*controller).clip(a);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kind, "speech");
  ASSERT_TRUE(stored->segments);
  EXPECT_EQ(stored->segments->at(0).at("text"), "Hallo!");
  EXPECT_EQ(stored->segments->at(1).at("text"), "Welt");
  EXPECT_DOUBLE_EQ(stored->segments->at(0).at("end").get<double>(), 2.4);

  QTest::mouseClick(&row->toManual(), Qt::LeftButton);
  stored = ControllerInsides::captionSettings(*controller).clip(a);
  EXPECT_EQ(stored->kind, "manual");
  // Segments may be absent or a JSON null; both count as dropped.
  EXPECT_FALSE(stored->segments && !stored->segments->is_null());
  turns();
  // The row was fetched before the click, so this also relies on the refresh keeping the same
  // widget.
  EXPECT_TRUE(row->manual().isVisibleTo(row));
}

TEST_F(CaptionScopeTest, WhileOneClipIsRecognisedEveryButtonWaitsAndOnlyItShowsTheRing) {
  const std::string clip = spokenClip();
  const std::string a = addClip("a.mp4", clip);
  const std::string b = addClip("b.mp4", clip);
  const std::string remote = addClip("remote.mp4");
  auto view = scope();
  ASSERT_NE(view->sharedSpeech(a), nullptr);
  EXPECT_EQ(view->sharedSpeech(remote), nullptr);  // no file, nothing to recognise
  EXPECT_TRUE(view->sharedSpeech(a)->isEnabled());
  controller->setCaptionMode("individual");
  turns();
  ASSERT_NE(view->row(a), nullptr);
  EXPECT_FALSE(view->row(remote)->recognize().isVisibleTo(view->row(remote)));

  testing::writeFile(bin() / "mode", "ignore-term");  // the recogniser waits until it is killed
  QTest::mouseClick(&view->row(a)->recognize(), Qt::LeftButton);
  ASSERT_TRUE(controller->recognizing()) << controller->notice().value_or("-");
  turns();
  // These pointers are used again after the recognition ends, so the rows must survive each
  // refresh.
  ClipCaptionRow* first = view->row(a);
  ClipCaptionRow* second = view->row(b);
  EXPECT_TRUE(first->progress().isVisibleTo(first));
  EXPECT_FALSE(first->recognize().isVisibleTo(first));
  EXPECT_FALSE(second->progress().isVisibleTo(second));
  EXPECT_TRUE(second->recognize().isVisibleTo(second));
  EXPECT_FALSE(second->recognize().isEnabled());
  // The shared-text button of the other clip still exists in individual mode and has to wait too.
  EXPECT_FALSE(view->findChild<QPushButton*>(QString::fromStdString("caption-shared-speech-" + b))
                   ->isEnabled());

  // End the waiting recogniser (its id is the one it wrote) and let the recognition finish.
  ASSERT_TRUE(testing::waitFor([&] { return fs::exists(bin() / "pid"); }));
  std::ifstream pidFile(bin() / "pid");
  pid_t pid = 0;
  pidFile >> pid;
  // A failed read leaves 0 here, and kill with 0 would signal the test's own process group.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(testing::waitFor([&] { return !controller->recognizing(); }));
  turns();
  EXPECT_FALSE(first->progress().isVisibleTo(first));
  EXPECT_TRUE(first->recognize().isVisibleTo(first));
  EXPECT_TRUE(second->recognize().isEnabled());
}

TEST_F(CaptionScopeTest, SpeechAsCommonTextGoesIntoThePanelsFirstCaption) {
  const std::string a = addClip("a.mp4", spokenClip());
  // The transcript starts with a space, which must be gone from the caption checked below.
  testing::writeFile(bin() / "caption.json",
                     R"({"transcription":[{"offsets":{"from":0,"to":900},"text":" Hallo Welt"}]})");
  StudioPanel panel(*controller, copyFor("en"));
  turns();
  // With no captions left, the recognised text has to create the first one instead of filling an
  // existing one.
  panel.edit([](StudioPanelState& s) { s.captions.clear(); });
  turns();
  CaptionScope& view = panel.controls().captionScope();
  ASSERT_NE(view.sharedSpeech(a), nullptr);
  QTest::mouseClick(view.sharedSpeech(a), Qt::LeftButton);
  ASSERT_TRUE(testing::waitFor([&] { return !controller->recognizing(); }));
  ASSERT_EQ(panel.state().captions.size(), 1u);
  EXPECT_EQ(panel.state().captions.front().text, "Hallo Welt");
  EXPECT_DOUBLE_EQ(panel.state().captions.front().y, 0.82);
  // Speech used as common text belongs to the design, so the clip gets no caption of its own.
  EXPECT_FALSE(ControllerInsides::captionSettings(*controller).clip(a));
}

TEST_F(CaptionScopeTest, TheHelpLineSaysThisComputerInBothLanguages) {
  auto view = scope();
  EXPECT_EQ(view->help().text(),
            "Type captions manually, or transcribe speech locally on this "
            "computer. Review recognition before export.");
  // The language changes on the existing view, which must reword its labels in place.
  view->setLanguage("ru");
  EXPECT_TRUE(view->help().text().contains(QString::fromUtf8("на этом компьютере")));
  EXPECT_EQ(view->perVideoMode().text(), QString::fromUtf8("Отдельно"));
}

}  // namespace
}  // namespace vantle
