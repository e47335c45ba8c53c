#include "local/app/library_page.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "local/app/controller_insides_test.h"
#include "local/app/copy.h"
#include "local/app/description_table.h"
#include "local/app/movie_outputs_view.h"
#include "local/app/snack_bar.h"
#include "local/channel/run_to_end.h"
#include "local/render/caption_document.h"
#include "local/store/intake_test_support.h"
#include "local/store/movie_outputs.h"
#include "local/testing/ai_service_stand_in.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FakeHost;

QString q(const std::string& text) { return QString::fromStdString(text); }

// The tests recognise this answer by a summary that starts with "sunny beach" and by its three
// tags.
testing::Reply aiAnswer() {
  return testing::completionAnswer(testing::beachWords(60), {"sun", "sea", "sand"});
}

class LibraryPageTest : public ::testing::Test {
 protected:
  LibraryPageTest() : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())) {
    // The scripted host renders by writing a small file where the movie goes.
    host.answerWith("renderVideo", [](const Json& map) -> Json {
      // The file is really written, so that a finished job has a movie at its path. The mode and
      // backend given back are what the batch card later shows as its encoder.
      testing::writeFile(map.at("dest").get<std::string>(), "movie");
      return Json{{"mode", "software"}, {"backend", "libx264"}};
    });
    host.answer("durationMs", 3000);
    host.keepSecret("togetherKey");
    ControllerOptions options;
    options.togetherBase = ai.baseUrl();
    options.togetherLimits = {milliseconds(3000), milliseconds(3000), milliseconds(3000),
                              milliseconds(3000)};
    controller = std::make_unique<EntitlementController>(
        host, ledger,
        [](std::string, milliseconds) -> QCoro::Task<ProbeReport> { co_return ProbeReport{}; },
        std::make_unique<YouTubeSession>(host), options);
  }

  // Submits a batch of clips with the given names; its movies render and get their descriptions.
  std::string submitBatch(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      const fs::path path = fs::path(dir.path().toStdString()) / "scratch" / name;
      testing::writeFile(path, "video");
      // The clip goes straight into the controller's intake, past the import, so the file needs no
      // real video in it.
      ControllerInsides::intake(*controller).addUpload(5, name, path.string());
    }
    Json doc = Json::parse(defaultCaptionSpec());
    doc["texts"] = Json::array({captionDocument("Hello", "outline")});
    // With merging off each clip becomes a movie of its own: two names give two movies and two
    // descriptions.
    doc["merge"]["enabled"] = false;
    controller->saveStudio(doc.dump());
    runToEnd(controller->submit());
    const std::string submitted = controller->batches().front().id;  // newest first
    // The batch is selected here, so stored() and a page opened afterwards show the batch
    // submitted last.
    controller->showBatch(submitted);
    return submitted;
  }

  // The page is really shown, because isVisible() is false for the children of a hidden window and
  // the layout tests need real positions.
  void open(std::string_view language = "en") {
    page = std::make_unique<LibraryPage>(*controller, copyFor(language));
    page->resize(900, 700);
    page->show();
    settle();
  }
  // The short message on the window's one bar, empty when none is on show.
  QString barMessage() {
    // The bar belongs to the window and not to the movie list, so it is looked for among the
    // window's direct children.
    auto* bar = page->window()->findChild<SnackBar*>(QString(), Qt::FindDirectChildrenOnly);
    return bar != nullptr && bar->closing() ? bar->text() : QString();
  }
  // Lets the page take the last notification and lay itself out.
  void settle() {
    EXPECT_TRUE(testing::turnPassed());
    page->updateNow();
    QApplication::processEvents();
  }
  void waitForGeneration() {
    // An empty set means that the rewrite has ended, well or not; tests check the notice
    // afterwards. The settle then brings the new text into the fields.
    EXPECT_TRUE(testing::waitFor([&] { return controller->generating().empty(); }));
    settle();
  }

  template <typename W>
  W* find(const std::string& key) {
    // Keys are object names, mostly a part's name and an id, such as "title-" and the
    // description's id. A missing widget fails the test with its key, so a test that expects a
    // widget to be gone calls findChild itself.
    W* widget = page->findChild<W*>(q(key));
    EXPECT_NE(widget, nullptr) << key;
    return widget;
  }
  // What a user does to replace a field's text: select everything, then type.
  static void typeInto(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
  }
  // The click is a real mouse event, so a disabled button ignores it as it would for a user.
  void click(const std::string& key) { QTest::mouseClick(find<QPushButton>(key), Qt::LeftButton); }
  const StoredDescription& stored(std::size_t index = 0) {
    // Read from the controller at each call, so it shows the state after the latest save or change
    // of batch. A test that compares before and after keeps a copy.
    return controller->descriptions().at(index);
  }
  void readyForAi() {
    // The order matters: the key is saved, the service is given its model list, the check asks for
    // it, and then a model and length are chosen.
    runToEnd(controller->saveTogetherKey("sk-test-1234"));
    ai.listModels({EntitlementController::kDefaultModel});
    runToEnd(controller->checkTogether());
    runToEnd(controller->chooseTogether(EntitlementController::kDefaultModel, "short"));
    ASSERT_FALSE(controller->notice()) << *controller->notice();
  }

  // Members are destroyed from last to first: the page goes before the controller it refers to,
  // the controller before the host and ledger, and the folder last, after the ledger file inside
  // it is no longer used.
  QTemporaryDir dir;
  FakeHost host;
  Ledger ledger;
  testing::AiServiceStandIn ai;
  std::unique_ptr<EntitlementController> controller;
  std::unique_ptr<LibraryPage> page;
};

// ---- The description table ----

TEST_F(LibraryPageTest, AGenerationAfterASaveReachesTheFields) {
  submitBatch({"a.mp4"});
  readyForAi();
  open();
  const std::string id = stored().id;
  typeInto(find<QLineEdit>("title-" + id), "My title");
  typeInto(find<QPlainTextEdit>("summary-" + id), "My summary");
  typeInto(find<QLineEdit>("tags-" + id), "one,two");
  click("save-description-" + id);
  // The save is complete when the click returns, so the store can be checked without a wait. The
  // fields need the settle below first.
  ASSERT_FALSE(controller->notice());
  EXPECT_EQ(stored().title, "My title");
  settle();
  // The fields show what the store kept.
  EXPECT_EQ(find<QLineEdit>("tags-" + id)->text(), "one, two");

  // Queued before the click, so that the answer is there when the request arrives.
  ai.queueCompletion(aiAnswer());
  click("generate-description-" + id);
  waitForGeneration();
  ASSERT_FALSE(controller->notice());
  // An ASSERT, since the field comparisons below would prove nothing if the store had not taken
  // the generated text.
  ASSERT_TRUE(stored().summary.starts_with("sunny beach"));
  EXPECT_EQ(find<QPlainTextEdit>("summary-" + id)->toPlainText(), q(stored().summary));
  EXPECT_EQ(find<QLineEdit>("tags-" + id)->text(), "sun, sea, sand");
  EXPECT_EQ(find<QLineEdit>("title-" + id)->text(), q(stored().title));

  // The next save writes the generated text, not the text saved before.
  click("save-description-" + id);
  EXPECT_TRUE(stored().summary.starts_with("sunny beach"));
  EXPECT_EQ(stored().tags, (std::vector<std::string>{"sun", "sea", "sand"}));
}

TEST_F(LibraryPageTest, AFieldTheUserEditedKeepsTheUsersText) {
  submitBatch({"a.mp4"});
  readyForAi();
  open();
  const std::string id = stored().id;
  // Kept to show at the end that the tags did change, so the field followed the store and did not
  // just stay as it was.
  const QString factualTags = find<QLineEdit>("tags-" + id)->text();
  // Only the summary is edited. The choice between the user's text and the store's is made for
  // each field, so the untouched tags must still take the generated ones.
  typeInto(find<QPlainTextEdit>("summary-" + id), "Mine, not saved");

  ai.queueCompletion(aiAnswer());
  click("generate-description-" + id);
  waitForGeneration();
  ASSERT_TRUE(stored().summary.starts_with("sunny beach"));
  EXPECT_EQ(find<QPlainTextEdit>("summary-" + id)->toPlainText(), "Mine, not saved");
  EXPECT_EQ(find<QLineEdit>("tags-" + id)->text(), "sun, sea, sand");
  EXPECT_NE(factualTags, "sun, sea, sand");
}

TEST_F(LibraryPageTest, TheTagLineIsSplitTrimmedAndCleaned) {
  struct Case {
    QString line;
    std::vector<std::string> tags;
  };
  // The first line splits into "a", " ", " b " and "c"; trimming empties the second part, which is
  // dropped, leaving a, b and c. A line of commas alone gives no tags.
  const Case cases[] = {
      {"a, , b ,c", {"a", "b", "c"}},
      {" solo ", {"solo"}},
      {",,", {}},
  };
  for (const auto& [line, tags] : cases) EXPECT_EQ(tagsOfLine(line), tags) << line.toStdString();

  submitBatch({"a.mp4"});
  open();
  const std::string id = stored().id;
  // The same line again, now through the field and the save button, to show that the store gets
  // the cleaned tags.
  typeInto(find<QLineEdit>("tags-" + id), "a, , b ,c");
  click("save-description-" + id);
  EXPECT_EQ(stored().tags, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(LibraryPageTest, ARefusedSaveKeepsTheUsersText) {
  submitBatch({"a.mp4"});
  open();
  const std::string id = stored().id;
  const std::string before = stored().title;
  // A title of spaces alone is refused. The field must keep it, so that the user can go on
  // editing, while the store keeps the old title.
  typeInto(find<QLineEdit>("title-" + id), "   ");
  click("save-description-" + id);
  EXPECT_EQ(controller->notice(), "description_refused");
  settle();
  EXPECT_EQ(find<QLineEdit>("title-" + id)->text(), "   ");
  EXPECT_EQ(stored().title, before);
}

TEST_F(LibraryPageTest, ARowsButtonsAreDisabledWhileItsDescriptionIsGenerated) {
  // Two clips give two rows, so the test can tell a disabled row from a disabled table.
  submitBatch({"a.mp4", "b.mp4"});
  readyForAi();
  open();
  const std::string id = stored(0).id;
  const std::string other = stored(1).id;
  ai.queueCompletion(aiAnswer());
  click("generate-description-" + id);
  // Checked straight after the click: the id is in the set before the event loop turns.
  ASSERT_EQ(controller->generating().count(id), 1u);
  page->updateNow();  // before a turn of the loop could let the rewrite end
  EXPECT_FALSE(find<QPushButton>("save-description-" + id)->isEnabled());
  EXPECT_FALSE(find<QPushButton>("generate-description-" + id)->isEnabled());
  EXPECT_TRUE(find<QPushButton>("save-description-" + other)->isEnabled());
  EXPECT_TRUE(find<QPushButton>("generate-description-" + other)->isEnabled());
  waitForGeneration();
  EXPECT_TRUE(find<QPushButton>("save-description-" + id)->isEnabled());
  EXPECT_TRUE(find<QPushButton>("generate-description-" + id)->isEnabled());
}

TEST_F(LibraryPageTest, OneDescriptionIsStackedAndTwoMakeATable) {
  const std::string single = submitBatch({"a.mp4"});
  const std::string pair = submitBatch({"b.mp4", "c.mp4"});
  open();
  // The pair was submitted last, so the page opens on it.
  ASSERT_EQ(controller->selectedBatchId(), pair);
  DescriptionTable& table = page->descriptionTable();
  // Positions are mapped into the table, since fields with different parents have coordinates that
  // cannot be compared directly.
  const auto top = [&](const std::string& key) {
    QWidget* widget = find<QWidget>(key);
    return widget->mapTo(&table, QPoint(0, 0));
  };
  const std::string first = stored(0).id;
  EXPECT_TRUE(table.tabular());
  EXPECT_TRUE(find<QLabel>("description-header-summary")->isVisible());
  // As a table, a row's fields share their top edge and go from left to right, and the second
  // description lies below the first.
  EXPECT_EQ(top("title-" + first).y(), top("summary-" + first).y());
  EXPECT_LT(top("title-" + first).x(), top("summary-" + first).x());
  EXPECT_LT(top("summary-" + first).x(), top("tags-" + first).x());
  EXPECT_LT(top("title-" + first).y(), top("title-" + stored(1).id).y());

  click("batch-" + single);
  settle();
  ASSERT_EQ(controller->descriptions().size(), 1u);
  const std::string only = stored().id;
  EXPECT_FALSE(table.tabular());
  EXPECT_FALSE(find<QLabel>("description-header-summary")->isVisible());
  // Stacked, the fields share their left edge and go from top to bottom: title, summary, tags.
  EXPECT_EQ(top("title-" + only).x(), top("summary-" + only).x());
  EXPECT_LT(top("title-" + only).y(), top("summary-" + only).y());
  EXPECT_LT(top("summary-" + only).y(), top("tags-" + only).y());
  // The rows of the other batch are gone.
  EXPECT_EQ(page->findChild<QLineEdit*>(q("title-" + first)), nullptr);
}

// Text typed and not saved waits in its fields while the user looks at another batch, and is
// there (and saves to its own description) when the user comes back.
TEST_F(LibraryPageTest, TextNotSavedWaitsWhileAnotherBatchIsShown) {
  const std::string single = submitBatch({"a.mp4"});
  const std::string pair = submitBatch({"b.mp4", "c.mp4"});
  open();
  // Copies, not references, because showing the other batch replaces the list they come from.
  const StoredDescription first = stored(0);
  const StoredDescription second = stored(1);
  typeInto(find<QLineEdit>("title-" + second.id), "Second, renamed");
  typeInto(find<QPlainTextEdit>("summary-" + second.id), "My summary");
  typeInto(find<QLineEdit>("tags-" + second.id), "x, y");

  click("batch-" + single);
  settle();
  const StoredDescription only = stored();
  // The other batch's fields show their own stored text and nothing of what was typed before.
  EXPECT_EQ(find<QLineEdit>("title-" + only.id)->text(), q(only.title));
  EXPECT_EQ(find<QPlainTextEdit>("summary-" + only.id)->toPlainText(), q(only.summary));
  EXPECT_EQ(page->findChild<QLineEdit*>(q("title-" + second.id)), nullptr);

  click("batch-" + pair);
  settle();
  // The row that was not edited comes back with the stored title; only the edited one brings its
  // typed text.
  EXPECT_EQ(find<QLineEdit>("title-" + first.id)->text(), q(first.title));
  EXPECT_EQ(find<QLineEdit>("title-" + second.id)->text(), "Second, renamed");
  EXPECT_EQ(find<QPlainTextEdit>("summary-" + second.id)->toPlainText(), "My summary");
  EXPECT_EQ(find<QLineEdit>("tags-" + second.id)->text(), "x, y");
  EXPECT_TRUE(find<QLineEdit>("title-" + second.id)->isVisible());
  click("save-description-" + second.id);
  settle();
  EXPECT_EQ(stored(1).title, "Second, renamed");
  EXPECT_EQ(stored(1).summary, "My summary");
  EXPECT_EQ(stored(1).tags, (std::vector<std::string>{"x", "y"}));
  // The save wrote to its own description and left its neighbour alone.
  EXPECT_EQ(stored(0).title, first.title);
}

// The summary field reads some stored texts back changed (a no-break space becomes a space, CR LF
// and the Unicode line separator a line feed); such a text is still the store's, so the field
// takes the next stored text instead of keeping it as the user's.
TEST_F(LibraryPageTest, AStoredTextTheEditorReadsBackChangedStillFollowsTheStore) {
  submitBatch({"a.mp4"});
  open();
  const std::string id = stored().id;
  const std::vector<std::string> tags = stored().tags;
  const std::string title = stored().title;
  // Each text is one the editor reads back differently. A page that compared the field with the
  // stored text alone would take the difference for an edit and keep the old text.
  for (const char* text : {"one\u00a0two", "one\r\ntwo", "one\u2028two", "one\u2029two"}) {
    SCOPED_TRACE(text);
    // Saved through the controller, without typing, so nothing in the field is the user's.
    controller->saveDescription(id, text, tags, title);
    ASSERT_FALSE(controller->notice());
    settle();
    controller->saveDescription(id, "Rewritten elsewhere", tags, title);
    settle();
    EXPECT_EQ(find<QPlainTextEdit>("summary-" + id)->toPlainText(), "Rewritten elsewhere");
  }
}

// ---- Ready movies ----

TEST_F(LibraryPageTest, SaveAsAndSaveAllHandTheMoviesToTheHost) {
  const std::string batch = submitBatch({"a.mp4", "b.mp4"});
  host.answer("saveMovie", "/home/me/Videos/saved.mp4");
  host.answer("saveMovies", "/home/me/Videos");
  open();
  const auto movies = movieOutputs(ledger, batch);
  ASSERT_EQ(movies.size(), 2u);
  const QRegularExpression name("^Vantle-[0-9a-f]{8}\\.mp4$");

  // The second movie is saved, so that a button which always handed over the first one would be
  // found out.
  click("save-movie-" + movies[1].jobId);
  ASSERT_TRUE(testing::waitFor([&] { return !page->movies().busy(); }));
  ASSERT_EQ(host.callsOf("saveMovie").size(), 1u);
  const Json one = host.callsOf("saveMovie")[0];
  EXPECT_EQ(one.at("path"), movies[1].path);
  // The suggested name carries the first eight characters of the job's id, which the pattern above
  // expects to be hexadecimal digits.
  EXPECT_EQ(one.at("name"), "Vantle-" + movies[1].jobId.substr(0, 8) + ".mp4");
  EXPECT_TRUE(name.match(q(one.at("name").get<std::string>())).hasMatch());
  EXPECT_EQ(barMessage(), "Movie saved");
  EXPECT_FALSE(page->movies().busy());

  click("save-all-movies");
  ASSERT_TRUE(testing::waitFor([&] { return !host.callsOf("saveMovies").empty(); }));
  ASSERT_EQ(host.callsOf("saveMovies").size(), 1u);
  const Json all = host.callsOf("saveMovies")[0].at("movies");
  ASSERT_EQ(all.size(), 2u);
  // Save all hands over the movies in the order of movieOutputs, each with the name it would get
  // when saved alone.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(all[i].at("path"), movies[i].path);
    EXPECT_EQ(all[i].at("name"), suggestedMovieName(movies[i].jobId));
    EXPECT_TRUE(name.match(q(all[i].at("name").get<std::string>())).hasMatch());
  }
}

TEST_F(LibraryPageTest, OneSaveAtATimeAndAHostErrorIsShown) {
  const std::string batch = submitBatch({"a.mp4", "b.mp4"});
  // The held call stays unanswered until release, which keeps the page in its saving state for the
  // checks below.
  host.hold("saveMovie");
  host.answer("saveMovie", nullptr);  // the user cancels
  open();
  const auto movies = movieOutputs(ledger, batch);
  click("save-movie-" + movies[0].jobId);
  EXPECT_TRUE(page->movies().busy());
  EXPECT_FALSE(find<QPushButton>("save-movie-" + movies[1].jobId)->isEnabled());
  EXPECT_FALSE(find<QPushButton>("save-all-movies")->isEnabled());
  EXPECT_TRUE(find<QProgressBar>("saving-movie")->isVisible());
  // Sent to the disabled button. After a turn of the loop the host must still have one call
  // waiting, not two.
  QTest::mouseClick(find<QPushButton>("save-movie-" + movies[1].jobId), Qt::LeftButton);
  ASSERT_TRUE(testing::turnPassed());
  EXPECT_EQ(host.waiting("saveMovie"), 1u);
  host.release("saveMovie");
  ASSERT_TRUE(testing::waitFor([&] { return !page->movies().busy(); }));
  EXPECT_TRUE(find<QPushButton>("save-all-movies")->isEnabled());
  EXPECT_EQ(barMessage(), "");  // a cancel is silent

  host.fail("saveMovie", "disk_full");
  click("save-movie-" + movies[0].jobId);
  // The host still holds this call, so it has to be released before its failure can reach the
  // page.
  ASSERT_TRUE(testing::waitFor([&] { return host.waiting("saveMovie") == 1; }));
  host.release("saveMovie");
  ASSERT_TRUE(testing::waitFor([&] { return !page->movies().busy(); }));
  EXPECT_EQ(barMessage(), "Could not save the movie: disk_full");
  // The list itself holds no message of its own: the window's bar shows it.
  for (QLabel* label : page->movies().findChildren<QLabel*>()) {
    EXPECT_NE(label->text(), "Could not save the movie: disk_full")
        << label->objectName().toStdString();
  }

  host.fail("saveMovies", "quota_full");
  click("save-all-movies");
  // For this code the bar shows the code alone, without the sentence used for a single movie.
  ASSERT_TRUE(testing::waitFor([&] { return barMessage() == "quota_full"; }));
}

TEST_F(LibraryPageTest, TheSavedMessageIsInTheWindowsLanguage) {
  const std::string batch = submitBatch({"a.mp4"});
  host.answer("saveMovie", "/home/me/Videos/a.mp4");
  open("ru");
  // The movies are read from the ledger for their job ids, which the button names are built from.
  const auto movies = movieOutputs(ledger, batch);
  auto* save = find<QPushButton>("save-movie-" + movies[0].jobId);
  EXPECT_EQ(save->text(), QString::fromUtf8("Сохранить как…"));
  EXPECT_EQ(save->property("variant").toString(), "tonal");
  click("save-movie-" + movies[0].jobId);
  ASSERT_TRUE(testing::waitFor([&] { return !page->movies().busy(); }));
  EXPECT_EQ(barMessage(), QString::fromUtf8("Видео сохранено"));
}

// While the host copies, the bar shows how much of the movie is written.
TEST_F(LibraryPageTest, TheSaveBarFollowsTheBytesSaved) {
  const std::string batch = submitBatch({"a.mp4"});
  // The host reports 3 of 4 MiB. The bar counts in units of 1024 bytes, so it stands at 3072 of
  // 4096.
  host.answer("saveProgress", Json{{"bytes", 3 * 1024 * 1024}, {"total", 4 * 1024 * 1024}});
  host.answer("saveMovie", "/home/me/Videos/a.mp4");
  host.hold("saveMovie");
  open();
  const auto movies = movieOutputs(ledger, batch);
  ASSERT_EQ(movies.size(), 1u);
  click("save-movie-" + movies[0].jobId);
  auto* bar = find<QProgressBar>("saving-movie");
  // A maximum of 0 is Qt's busy bar without a known length. It becomes positive once the first
  // progress answer has come in.
  ASSERT_TRUE(testing::waitFor([&] { return bar->maximum() > 0; }));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->maximum(), 4 * 1024);
  EXPECT_EQ(bar->value(), 3 * 1024);
  host.release("saveMovie");
  ASSERT_TRUE(testing::waitFor([&] { return !page->movies().busy(); }));
  // The bar is hidden again as soon as the save is over.
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(barMessage(), "Movie saved");
}

TEST_F(LibraryPageTest, OneMovieHasNoSaveAllAndNoMovieHidesTheList) {
  submitBatch({"a.mp4"});
  open();
  EXPECT_TRUE(page->movies().isVisible());
  EXPECT_EQ(find<QLabel>("ready-movies-heading")->text(), "Ready movies");
  // With a single movie the save-all button still exists but is hidden, so it is found and checked
  // for visibility.
  EXPECT_FALSE(find<QPushButton>("save-all-movies")->isVisible());
  // The open batch has no movie yet.
  const fs::path path = fs::path(dir.path().toStdString()) / "scratch" / "later.mp4";
  testing::writeFile(path, "video");
  // Added behind the controller's back, so its lists do not know the clip until they are loaded
  // again.
  ControllerInsides::intake(*controller).addUpload(5, "later.mp4", path.string());
  runToEnd(controller->checkLinks());  // reloads the library
  settle();
  const auto open = std::find_if(controller->batches().begin(), controller->batches().end(),
                                 [](const StoredBatch& b) { return b.status == "open"; });
  ASSERT_NE(open, controller->batches().end());
  click("batch-" + open->id);
  settle();
  // The selected batch has neither movies nor descriptions, so both parts are hidden, although the
  // other batch still has its movie.
  EXPECT_FALSE(page->movies().isVisible());
  EXPECT_FALSE(find<QWidget>("description-card")->isVisible());
}

// ---- Batch cards and languages ----

TEST_F(LibraryPageTest, BatchCardsNameTheirBatchAndFollowTheLanguage) {
  const std::string first = submitBatch({"a.mp4"});
  const std::string second = submitBatch({"b.mp4", "c.mp4"});
  open();
  // The card names the batch by the first eight characters of its id.
  const QString shortId = q(second.substr(0, 8));
  EXPECT_EQ(find<QLabel>("batch-title-" + second)->text(), "Batch " + shortId + " · Ready");
  EXPECT_EQ(find<QLabel>("encoder-" + second)->text(), "Encoder: Software");
  EXPECT_EQ(find<QLabel>("backend-" + second)->text(), "libx264");
  // The clip names stand one to a line, and they are shown for the selected batch only; the first
  // batch's list exists but is hidden.
  EXPECT_EQ(find<QLabel>("batch-clips-" + second)->text(), "b.mp4\nc.mp4");
  EXPECT_FALSE(find<QLabel>("batch-clips-" + first)->isVisible());
  // Newest first.
  EXPECT_LT(find<QWidget>("batch-" + second)->y(), find<QWidget>("batch-" + first)->y());

  const std::string id = stored().id;
  page->setCopy(copyFor("es"));
  // The new language is there when setCopy returns, without a settle. The id and the encoder's own
  // name stay as they were.
  EXPECT_EQ(find<QLabel>("batch-title-" + second)->text(), "Lote " + shortId + " · Listo");
  EXPECT_EQ(find<QLabel>("encoder-" + second)->text(), "Codificador: Software");
  EXPECT_EQ(find<QPushButton>("save-description-" + id)->text(), "Guardar descripción");
  EXPECT_EQ(find<QLabel>("ready-movies-heading")->text(), "Vídeos listos");
  EXPECT_EQ(find<QPushButton>("save-all-movies")->text(), "Guardar todos…");
}

TEST_F(LibraryPageTest, AnEmptyStoreShowsTheEmptyText) {
  // Nothing was submitted, so there is no batch to select; the page has to open without one and
  // show its text for an empty library.
  open();
  EXPECT_TRUE(find<QLabel>("library-empty")->isVisible());
  EXPECT_FALSE(page->movies().isVisible());
  EXPECT_FALSE(find<QWidget>("description-card")->isVisible());
}

}  // namespace
}  // namespace vantle
