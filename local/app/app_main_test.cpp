#include "local/app/app_main.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "local/app/entitlement_controller.h"
#include "local/app/vantle_app.h"
#include "local/channel/run_to_end.h"
#include "local/render/caption_document.h"
#include "local/store/intake.h"
#include "local/store/intake_test_support.h"
#include "local/store/movie_outputs.h"
#include "local/store/storage_paths.h"
#include "local/terminal/terminal_main.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

TEST(AppMainTest, TerminalAnswerRunsTerminalModeWithoutAWindow) {
  struct Case {
    Json arguments;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {Json::array(), 0, std::string(terminalUsage())},
      {Json::array({"--version"}), 0, "1.1.1+12\n"},
      {Json::array({"--env"}), 64, "{\"status\":\"failed\",\"error\":\"invalid_arguments\"}\n"},
  };
  for (const auto& c : cases) {
    testing::FakeHost host;
    host.answer("terminalArguments", Json{{"arguments", c.arguments}, {"guiDatabase", "/x"}});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = runToEnd(appMain(host));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, c.status);
    // Terminal mode asks the host for nothing more: no store path, no window.
    EXPECT_EQ(host.calls().size(), 1u);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
  }
}

// Window mode with a store in a data folder of the test's own. An earlier run left a finished
// movie in the temporary folder: it is in "exports" by the time the first window shows.
TEST(AppMainTest, WindowModeOpensTheStoreAndShowsTheWindowUntilItCloses) {
  QTemporaryDir data;
  const fs::path folder = data.path().toStdString();
  const fs::path leftOver = folder / "scratch/vantle-local/old.mp4";
  std::string jobId;
  {
    Ledger ledger = Ledger::file((folder / kDatabaseFileName).string());
    Intake intake(ledger);
    testing::writeFile(folder / "scratch/clip.mp4", "video");
    intake.addUpload(5, "clip.mp4", (folder / "scratch/clip.mp4").string());
    Json document = Json::parse(defaultCaptionSpec());
    document["texts"] = Json::array({captionDocument("Hi", "outline")});
    intake.saveSpec(document.dump());
    intake.submit();
    jobId = intake.jobs().at(0).id;
    testing::writeFile(leftOver, "finished movie");
    SQLite::Statement finish(ledger.database(),
                             "UPDATE jobs SET state = 'ready', output_path = ? WHERE id = ?");
    finish.bind(1, leftOver.string());
    finish.bind(2, jobId);
    finish.exec();
  }
  testing::FakeHost host;
  host.answer("terminalArguments", nullptr);
  host.answer("databaseDirectory", folder.string());

  QString title;
  QString state;
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "vantleMainWindow" && widget->isVisible()) {
        title = widget->windowTitle();
        // What the window stands on: the controller's lists as it loaded them from the store.
        if (auto* window = qobject_cast<VantleApp*>(widget)) {
          state = QString("clips: %1\nbatches: %2")
                      .arg(window->controller().items().size())
                      .arg(window->controller().batches().size());
        }
        widget->close();
      }
    }
  });
  // Should the window not be found, close whatever is open so the test fails instead of hanging.
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
  });
  rescue.start(5000);
  EXPECT_EQ(runToEnd(appMain(host)), 0);
  EXPECT_EQ(title, "Vantle");
  EXPECT_TRUE(state.contains("clips: 0")) << state.toStdString();
  EXPECT_TRUE(state.contains("batches: 1")) << state.toStdString();

  Ledger ledger = Ledger::file((folder / kDatabaseFileName).string());
  const auto movies = movieOutputs(ledger, std::nullopt, std::vector<std::string>{jobId});
  ASSERT_EQ(movies.size(), 1u);
  EXPECT_EQ(movies[0].path, (folder / "exports" / (jobId + ".mp4")).string());
  EXPECT_EQ(testing::readFile(movies[0].path), "finished movie");
}

TEST(AppMainTest, TheWindowSpeaksEnglishSpanishOrRussian) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en", "en"}, {"es", "es"}, {"ru", "ru"}, {"de", "en"},
      {"he", "en"}, {"", "en"},   {"ES", "en"}};
  for (const auto& [system, window] : cases) EXPECT_EQ(windowLanguage(system), window) << system;

  // The code comes from the system's locale as Qt reads it.
  const QLocale saved;
  for (const auto& [name, code] : std::vector<std::pair<const char*, const char*>>{
           {"de_DE", "de"}, {"es_ES", "es"}, {"ru_RU", "ru"}}) {
    QLocale::setDefault(QLocale(name));
    EXPECT_EQ(QLocale::languageToCode(QLocale(name).language()).toStdString(), code);
  }
  QLocale::setDefault(saved);
  EXPECT_FALSE(systemLanguageCode().empty());
}

TEST(AppMainTest, MissingTerminalArgumentsFailsStartUp) {
  testing::FakeHost host;
  EXPECT_THROW(runToEnd(appMain(host)), MissingMethod);
}

}  // namespace
}  // namespace vantle
