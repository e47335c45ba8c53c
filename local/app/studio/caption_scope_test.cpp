#include "local/app/studio/caption_scope.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "local/app/pages/theme.h"
#include "local/app/state/controller_insides_test.h"
#include "local/app/state/copy.h"
#include "local/app/studio/speech_stand_in_test.h"
#include "local/app/studio/studio_controls.h"
#include "local/app/studio/studio_panel.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/services/youtube_session.h"
#include "local/store/intake_test_support.h"
#include "local/store/ledger.h"
#include "local/testing/fake_host.h"
#include "local/testing/layout_check.h"
#include "local/testing/screenshot.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;

// Several passes rather than one, because work handled in one pass can post more work for the
// next.
void turns(int count = 5) {
  for (int i = 0; i < count; ++i) QCoreApplication::processEvents();
}

// Member order matters: the ledger's path comes from `dir`, so `dir` is declared first, and the
// controller comes after the host and ledger it works with, so it is destroyed before them.
class CaptionScopeTest : public ::testing::Test {
 protected:
  CaptionScopeTest()
      : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())),
        folder("vantle-caption-scope-") {
    makeController(testing::speechStandIn(folder.path()));
  }

  // The controller, made again with these speech options (it asks them once, when it is made).
  void makeController(SpeechOptions speech) {
    ControllerOptions options;
    options.speech = std::move(speech);
    LinkProbe probe = [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    // The old controller goes before the new one is built, so two never work on the same ledger at
    // once. Clips and caption settings in the ledger carry over to the new one.
    controller.reset();
    controller = std::make_unique<EntitlementController>(
        host, ledger, probe, std::make_unique<YouTubeSession>(host), std::move(options));
  }

  fs::path bin() const { return folder.path() / "bin"; }

  // A real clip with sound, so the recogniser's audio step has something to take.
  std::string spokenClip() {
    // The path is fixed, so a second call in one test writes the same file again and clips added
    // earlier share it.
    const std::string clip = (folder.path() / "spoken.mp4").string();
    EXPECT_TRUE(testing::makeSpokenClip(clip));
    return clip;
  }

  // Without `file` the clip gets no file to recognise, and the view then offers no speech button
  // for it.
  std::string addClip(const std::string& name,
                      const std::optional<std::string>& file = std::nullopt) {
    const std::string id = ControllerInsides::intake(*controller).addUpload(5, name, file).id;
    controller->addLinks("");  // reloads the clip list
    return id;
  }

  // `shared` collects the texts offered as the common caption. The callback keeps the bare
  // pointer, so the vector has to outlive the view; null drops the texts.
  std::unique_ptr<CaptionScope> scope(std::vector<std::string>* shared = nullptr,
                                      const std::string& language = "en") {
    // `saves` counts how often the view asks for its document to be saved, which _choose does only
    // when the mode differs from the current one.
    CaptionScope::Callbacks callbacks{[this] { ++saves; },
                                      [shared](std::string text) {
                                        if (shared != nullptr) shared->push_back(text);
                                      }};
    auto view = std::make_unique<CaptionScope>(*controller, language, callbacks);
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
  // Clip b already has its own caption here and clip a has none, so the switch has one clip to
  // fill and one to leave alone.
  auto view = scope();
  view->setSharedText("Shared words");
  ASSERT_TRUE(view->sharedMode().isChecked());
  // In shared mode no card has been made yet, and row() gives null for a missing card as well as
  // for a hidden one.
  EXPECT_EQ(view->row(a), nullptr);
  QTest::mouseClick(&view->perVideoMode(), Qt::LeftButton);
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).mode(), "individual");
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(a)->value, "Shared words");
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(a)->kind, "manual");
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(b)->value, "Own words");
  // One click is one mode change and so one save, however many clips received the shared text.
  EXPECT_EQ(saves, 1);
  turns();
  ASSERT_NE(view->row(a), nullptr);
  ASSERT_NE(view->row(b), nullptr);
  EXPECT_EQ(view->row(a)->objectName().toStdString(), "caption-" + a);
  // The card was made after the switch had stored the shared text, so its manual field starts from
  // the stored caption.
  EXPECT_EQ(view->row(a)->manual().toPlainText(), "Shared words");
  EXPECT_EQ(view->row(b)->manual().toPlainText(), "Own words");
  EXPECT_TRUE(view->perVideoMode().isChecked());
  EXPECT_FALSE(view->sharedMode().isChecked());
}

TEST_F(CaptionScopeTest, ASharedTextTheStoreRefusesKeepsTheModeAndShowsTheNotice) {
  const std::string a = addClip("a.mp4");
  const std::string b = addClip("b.mp4");
  // One code point over the limit of 120, the smallest text the store refuses.
  const std::string tooLong(121, 'x');
  EXPECT_NO_THROW(controller->switchToPerVideoCaptions(tooLong));
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).mode(), "shared");
  EXPECT_EQ(controller->notice(), "caption_refused");

  controller->saveClipCaption(a, "fine");  // a success clears the notice
  ASSERT_FALSE(controller->notice());
  auto view = scope();
  // The same refusal again, this time by the button: the view hands its shared text to the
  // controller when the mode is chosen.
  view->setSharedText(tooLong);
  QTest::mouseClick(&view->perVideoMode(), Qt::LeftButton);
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).mode(), "shared");
  EXPECT_EQ(controller->notice(), "caption_refused");
  // The refusal leaves no half-done switch: the clip without a caption still has none, and the
  // other keeps its own.
  EXPECT_FALSE(ControllerInsides::captionSettings(*controller).clip(b));
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(a)->value, "fine");
  turns();
  // A checkable button checks itself when clicked, so this holds only because _choose refreshes
  // the view even when the mode did not change.
  EXPECT_TRUE(view->sharedMode().isChecked());
  EXPECT_FALSE(view->perVideoMode().isChecked());
  EXPECT_EQ(view->row(b), nullptr);
}

TEST_F(CaptionScopeTest, EditedSpeechLinesStaySpeechAndManualDropsTheLines) {
  const std::string a = addClip("a.mp4", "/videos/a.mp4");
  const Json segments = Json::array({{{"start", 0.0}, {"end", 2.4}, {"text", "Hallo"}},
                                     {{"start", 2.4}, {"end", 4.0}, {"text", "Welt"}}});
  controller->setCaptionMode("individual");
  // Stored before the view is made, so the card starts out in its speech form.
  controller->saveClipCaption(a, "", "speech", segments);
  auto view = scope();
  ClipCaptionRow* row = view->row(a);
  ASSERT_NE(row, nullptr);
  // isVisibleTo asks whether the field would show if the row did, so the answer does not depend on
  // the window itself.
  EXPECT_FALSE(row->manual().isVisibleTo(row));
  ASSERT_EQ(row->segmentFields().size(), 2u);
  // A line's field is named after its start time as QString::number writes it, so 0.0 gives "0"
  // and 2.4 gives "2.4".
  auto* first = view->findChild<QLineEdit*>(QString::fromStdString(a + "-0-speech"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), "Hallo");
  EXPECT_NE(view->findChild<QLineEdit*>(QString::fromStdString(a + "-2.4-speech")), nullptr);
  // A line's times carry the unit of the window's language.
  const auto timesShown = [&](const char* times) {
    // The labels have no object names, so they are looked up by their text. Times have one
    // decimal, as in 0.0 to 2.4.
    const auto labels = view->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(),
                       [&](QLabel* label) { return label->text() == QString::fromUtf8(times); });
  };
  EXPECT_TRUE(timesShown("0.0\u20132.4 s"));
  // A language change has to reach the lines of a card that already exists: setLanguage passes it
  // to the cards, and the refresh that follows writes the times again.
  view->setLanguage("ru");
  EXPECT_TRUE(timesShown("0.0\u20132.4 \u0441"));
  view->setLanguage("en");

  // Typing emits textEdited, which a text set by code does not. The cursor stands after "Hallo",
  // so the mark is appended.
  QTest::keyClicks(first, "!");
  auto stored = ControllerInsides::captionSettings(*controller).clip(a);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kind, "speech");
  ASSERT_TRUE(stored->segments);
  EXPECT_EQ(stored->segments->at(0).at("text"), "Hallo!");
  // One edit saves the whole list of lines, so the untouched line and the times must come through
  // unchanged.
  EXPECT_EQ(stored->segments->at(1).at("text"), "Welt");
  EXPECT_DOUBLE_EQ(stored->segments->at(0).at("end").get<double>(), 2.4);

  QTest::mouseClick(&row->toManual(), Qt::LeftButton);
  stored = ControllerInsides::captionSettings(*controller).clip(a);
  EXPECT_EQ(stored->kind, "manual");
  // Both an absent list and a JSON null count as no lines.
  EXPECT_FALSE(stored->segments && !stored->segments->is_null());
  turns();
  // The card is kept across refreshes and only changes which parts it shows, so `row` is still
  // valid here.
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
  // From here the shared buttons are hidden and the cards take their place.
  controller->setCaptionMode("individual");
  turns();
  ASSERT_NE(view->row(a), nullptr);
  EXPECT_FALSE(view->row(remote)->recognize().isVisibleTo(view->row(remote)));

  testing::writeFile(bin() / "mode", "ignore-term");  // the recogniser waits until it is killed
  QPushButton& recognize = view->row(a)->recognize();
  // The button can be clicked only when it is both shown and enabled, and the readiness behind
  // that may take a moment to reach the view.
  ASSERT_TRUE(testing::waitFor(
      [&] { return recognize.isVisibleTo(view->row(a)) && recognize.isEnabled(); }));
  QTest::mouseClick(&recognize, Qt::LeftButton);
  // Checked straight after the click, since the recognition is marked as running before the first
  // wait. On failure the notice tells why it did not start.
  ASSERT_TRUE(controller->recognizing()) << controller->notice().value_or("-");
  turns();
  ClipCaptionRow* first = view->row(a);
  ClipCaptionRow* second = view->row(b);
  EXPECT_TRUE(first->progress().isVisibleTo(first));
  EXPECT_FALSE(first->recognize().isVisibleTo(first));
  EXPECT_FALSE(second->progress().isVisibleTo(second));
  EXPECT_TRUE(second->recognize().isVisibleTo(second));
  // Clip b's button stays in sight but disabled, because the controller runs one recognition at a
  // time.
  EXPECT_FALSE(second->recognize().isEnabled());
  // Looked up by object name, since sharedSpeech() gives null for a button hidden by the per-video
  // mode.
  EXPECT_FALSE(view->findChild<QPushButton*>(QString::fromStdString("caption-shared-speech-" + b))
                   ->isEnabled());

  // End the waiting recogniser (its id is the one it wrote) and let the recognition finish.
  // The file may be there a moment before its number is.
  pid_t pid = 0;
  // Each try opens the file afresh. Reading from a missing or still empty file fails, so the wait
  // goes on until a positive number has been read.
  ASSERT_TRUE(testing::waitFor([&] {
    std::ifstream pidFile(bin() / "pid");
    return static_cast<bool>(pidFile >> pid) && pid > 0;
  }));
  ::kill(pid, SIGKILL);
  // The killed run still has to be noticed and finished by the controller, which happens in the
  // event loop.
  ASSERT_TRUE(testing::waitFor([&] { return !controller->recognizing(); }));
  turns();
  EXPECT_FALSE(first->progress().isVisibleTo(first));
  // A recognition that failed also gives the button back, so the user can try again.
  EXPECT_TRUE(first->recognize().isVisibleTo(first));
  EXPECT_TRUE(second->recognize().isEnabled());
}

TEST_F(CaptionScopeTest, SpeechAsCommonTextGoesIntoThePanelsFirstCaption) {
  const std::string a = addClip("a.mp4", spokenClip());
  testing::writeFile(bin() / "caption.json",
                     R"({"transcription":[{"offsets":{"from":0,"to":900},"text":" Hallo Welt"}]})");
  StudioPanel panel(*controller, copyFor("en"));
  turns();
  // With no caption left in the panel, the recognised text has to make the first one instead of
  // replacing its text.
  panel.edit([](StudioPanelState& s) { s.captions.clear(); });
  turns();
  CaptionScope& view = panel.controls().captionScope();
  ASSERT_NE(view.sharedSpeech(a), nullptr);
  QTest::mouseClick(view.sharedSpeech(a), Qt::LeftButton);
  ASSERT_TRUE(testing::waitFor([&] { return !controller->recognizing(); }));
  ASSERT_EQ(panel.state().captions.size(), 1u);
  EXPECT_EQ(panel.state().captions.front().text, "Hallo Welt");
  // The new caption gets a position too: 0.82 is the height the panel gives it when there was none
  // to take over.
  EXPECT_DOUBLE_EQ(panel.state().captions.front().y, 0.82);
  // Speech taken as the common text belongs to the panel's document, so nothing is stored for the
  // clip it came from.
  EXPECT_FALSE(ControllerInsides::captionSettings(*controller).clip(a));
}

TEST_F(CaptionScopeTest, WithoutTheRecogniserOrItsModelTheSpeechButtonsSayWhatIsMissing) {
  struct Case {
    const char* name;
    bool recognizer;
    bool model;
  };
  // All four combinations, since the message differs when one part is missing and when both are.
  const Case cases[] = {{"everything there", true, true},
                        {"no whisper-cli", false, true},
                        {"no model", true, false},
                        {"neither", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PrivateTempDir root("vantle-caption-missing-");
    SpeechOptions speech = testing::speechStandIn(root.path());
    const fs::path whisper = root.path() / "bin/whisper-cli";
    const fs::path model = root.path() / "share/vantle/ggml-base.bin";
    // The files go before the controller is made, because it looks for them only then.
    if (!c.recognizer) fs::remove(whisper);
    if (!c.model) fs::remove(model);
    makeController(speech);
    EXPECT_EQ(controller->speechReadiness().recognizerPath, whisper.string());
    EXPECT_EQ(controller->speechReadiness().modelPath, model.string());
    // The ledger is shared by the cases, so each adds one more clip of this name; `a` is the id of
    // the newest.
    const std::string a = addClip("a.mp4", spokenClip());
    const bool ready = c.recognizer && c.model;

    for (const std::string language : {"en", "es", "ru"}) {
      SCOPED_TRACE(language);
      const Copy& copy = copyFor(language);
      const QString w = QString::fromStdString(whisper.string());
      const QString m = QString::fromStdString(model.string());
      // Takes the same order as the view: both missing first, then the recogniser, then the model.
      const QString missing =
          ready                       ? QString()
          : !c.recognizer && !c.model ? QString::fromStdString(copy.speechNeedsBoth).arg(w, m)
          : !c.recognizer             ? QString::fromStdString(copy.speechNeedsRecognizer).arg(w)
                                      : QString::fromStdString(copy.speechNeedsModel).arg(m);
      if (!ready) {
        // Makes sure the path really went into the translated text. With both missing it looks for
        // the recogniser's path only.
        EXPECT_TRUE(missing.contains(c.recognizer ? m : w)) << missing.toStdString();
      }

      // The round before left the mode at "individual", in which the shared buttons are hidden.
      controller->setCaptionMode("shared");
      std::vector<std::string> shared;
      auto view = scope(&shared, language);
      turns();
      QPushButton* common = view->sharedSpeech(a);
      ASSERT_NE(common, nullptr);
      EXPECT_EQ(common->isEnabled(), ready);
      EXPECT_EQ(common->toolTip().contains(missing), true);
      // The tool tip starts with the button's whole text, and the reason follows on a line of its
      // own. When nothing is missing the reason is empty, so the absent line break is what tells
      // the cases apart.
      EXPECT_EQ(common->toolTip().contains('\n'), !ready);
      if (!ready) QTest::mouseClick(common, Qt::LeftButton);

      controller->setCaptionMode("individual");
      turns();
      ASSERT_NE(view->row(a), nullptr);
      QPushButton& recognize = view->row(a)->recognize();
      // The button stays visible while disabled, so that its tool tip can explain why. It is
      // hidden only for a clip without a file or one being recognised.
      EXPECT_TRUE(recognize.isVisibleTo(view->row(a)));
      EXPECT_EQ(recognize.isEnabled(), ready);
      EXPECT_EQ(recognize.toolTip(), missing);
      if (ready) continue;  // the stand-in would run
      QTest::mouseClick(&recognize, Qt::LeftButton);
      turns();
      // A press on a button that cannot run does nothing: no run, no notice, nothing stored.
      EXPECT_FALSE(controller->recognizing());
      EXPECT_FALSE(controller->notice()) << *controller->notice();
      EXPECT_TRUE(shared.empty());
      const auto stored = ControllerInsides::captionSettings(*controller).clip(a);
      EXPECT_FALSE(stored && stored->kind == "speech");
    }
  }
}

TEST_F(CaptionScopeTest, AClipNameTakesAtMostTwoLinesAndEndsInAnEllipsis) {
  const QString longName = QString::fromUtf8(
      "The longest holiday film of the summer with the whole family at the lake and the "
      "mountains behind it, cut from four cameras.mp4");
  // This clip has no file and the next one has, so the layout check below covers cards with and
  // without the recognise button.
  const std::string a = addClip(longName.toStdString());
  const std::string b = addClip("short.mp4", "/videos/short.mp4");
  controller->setCaptionMode("individual");
  controller->saveClipCaption(b, "Two lines\nof caption");
  // The theme's font and padding decide where a name breaks and how tall the field is, so it is
  // applied before the view is made.
  applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()), vantleDesktopTheme());
  auto view = scope();
  view->setFixedWidth(260);
  turns();
  EXPECT_FALSE(testing::saveScreenshot(*view, "caption-scope-long-name").isEmpty());
  ASSERT_NE(view->row(a), nullptr);
  const QLabel& name = view->row(a)->name();
  // The label puts its own line breaks into the text, so splitting there gives the lines as shown.
  const QStringList lines = name.text().split('\n');
  EXPECT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << name.text().toStdString();
  for (const QString& line : lines) {
    EXPECT_LE(name.fontMetrics().horizontalAdvance(line), name.contentsRect().width())
        << line.toStdString();
  }
  // The tool tip carries the unshortened name, and the short name below has none because nothing
  // was cut from it.
  EXPECT_EQ(name.toolTip(), longName);
  EXPECT_TRUE(name.property("elides").toBool());
  EXPECT_EQ(view->row(b)->name().text(), "short.mp4");
  EXPECT_TRUE(view->row(b)->name().toolTip().isEmpty());
  // Two lines of manual caption show whole, with no scroll bar.
  EXPECT_FALSE(view->row(b)->manual().verticalScrollBar()->isVisible());
  EXPECT_TRUE(testing::layoutProblems(*view).isEmpty())
      << testing::layoutProblems(*view).join("\n").toStdString();

  // Given room, the whole name shows again.
  view->setFixedWidth(1600);
  turns();
  // Widening the card runs the fit again from the full name, not from the shortened text, so
  // nothing is lost.
  EXPECT_EQ(view->row(a)->name().text(), longName);
}

TEST_F(CaptionScopeTest, TheManualCaptionTakesLineBreaksAndKeepsTheLimitInCodePoints) {
  const std::string a = addClip("a.mp4");
  const std::string b = addClip("b.mp4");
  controller->setCaptionMode("individual");
  auto view = scope();
  turns();
  // A field gets the keyboard focus only in an active window, and the focus is checked below.
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  QPlainTextEdit& field = view->row(a)->manual();
  field.setFocus();
  QTest::keyClicks(&field, "one");
  QTest::keyClick(&field, Qt::Key_Return);
  QTest::keyClicks(&field, "two");
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(a)->value, "one\ntwo");
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(a)->kind, "manual");

  // A refresh of the view leaves the text, the focus and the cursor where the user had them.
  QTextCursor cursor = field.textCursor();
  // In the middle of the first word, because setting the text anew would send the cursor back to
  // the start.
  cursor.setPosition(2);
  field.setTextCursor(cursor);
  // Saving another clip's caption refreshes all cards, including the one being typed in.
  controller->saveClipCaption(b, "elsewhere");
  turns();
  EXPECT_EQ(field.toPlainText(), "one\ntwo");
  EXPECT_TRUE(field.hasFocus());
  EXPECT_EQ(field.textCursor().position(), 2);

  // Emoji count once each: the limit keeps whole ones, and the counter says so.
  QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
  // Typed over the selected text. With the three emoji below it makes 121 code points but 124
  // UTF-16 units, as each emoji takes two units.
  QTest::keyClicks(&field, QString(118, 'x'));
  field.insertPlainText(QString::fromUtf8("\U0001F600\U0001F600\U0001F600"));
  // The cut leaves 120 code points in 122 units, so exactly the last emoji goes. Counting units
  // instead would drop two of the three.
  const std::string kept = std::string(118, 'x') + "\U0001F600\U0001F600";
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).clip(a)->value, kept);
  EXPECT_EQ(field.toPlainText().toStdString(), kept);
  const auto labels = view->row(a)->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                          [](QLabel* label) { return label->text() == "120/120"; }));
}

TEST_F(CaptionScopeTest, TheHelpLineSaysThisComputerInEveryLanguage) {
  auto view = scope();
  EXPECT_EQ(view->help().text(),
            "Type captions manually, or transcribe speech locally on this "
            "computer. Review recognition before export.");
  // The same view is relabelled in place; the other languages are checked by a telling phrase, not
  // by the whole sentence.
  view->setLanguage("es");
  EXPECT_TRUE(view->help().text().contains(QString::fromUtf8("en este equipo")));
  EXPECT_EQ(view->perVideoMode().text(), QString::fromUtf8("Por vídeo"));
  view->setLanguage("ru");
  EXPECT_TRUE(view->help().text().contains(QString::fromUtf8("на этом компьютере")));
  EXPECT_EQ(view->perVideoMode().text(), QString::fromUtf8("Отдельно"));
}

}  // namespace
}  // namespace vantle
