/*
 * Checks the read-only reader against stores built on the spot in a temporary folder: a current
 * one made by Ledger, an old one made by hand with tables and columns left out, and two that
 * cannot be used. Each writing connection sits in its own block, so it is closed before the reader
 * opens the file. The last test looks at how storeFailureCode sorts the errors that reading can
 * raise.
 */
#include "local/store/desktop_store.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <stdexcept>

#include "local/store/intake_test_support.h"
#include "local/store/ledger.h"
#include "local/store/store_failure_code.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

class DesktopStoreTest : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) { return fs::path(_dir.path().toStdString()) / name; }

 private:
  // Made anew for each test and deleted with its content when the fixture is destroyed.
  QTemporaryDir _dir;
};

TEST_F(DesktopStoreTest, ReadsTheWindowApplicationsSettingsWithoutChangingThem) {
  const auto file = path("vantle.sqlite3");
  {
    auto ledger = Ledger::file(file.string());
    auto& db = ledger.database();
    // b3 is the newest batch but has no spec, so b2 must be the answer; b1 shows that an older
    // spec does not win.
    db.exec(
        "INSERT INTO batches (id, status, created_at, spec) VALUES "
        "('b1', 'ready', 't', '{\"aspect\":\"r1x1\"}'), ('b2', 'open', 't', '{\"n\":2}'), "
        "('b3', 'open', 't', NULL)");
    // m2 has an empty path and must read like a mark without a file.
    db.exec(
        "INSERT INTO marks (id, batch_id, kind, name, object_key, status) VALUES "
        "('m1', 'b2', 'png', 'logo.png', '/marks/logo.png', 'ready'), "
        "('m2', 'b2', 'png', 'none.png', '', 'ready')");
    // The length is given because the text holds a zero byte: 4 bytes, the zero and 5 more make
    // 10. Without it the string would end after "PNG".
    const std::string logo("\x89PNG\0bytes", 10);
    SQLite::Statement defaults(db,
                               "UPDATE local_defaults SET output_quality = 'high', "
                               "logo_name = 'Brand.PNG', logo_bytes = ? WHERE id = 1");
    defaults.bind(1, logo.data(), static_cast<int>(logo.size()));
    defaults.exec();
    db.exec(
        "INSERT INTO ai_preferences (id, model_id, length_preset) VALUES (1, 'desk/model', "
        "'full')");
  }
  // Taken once the ledger is closed, so that later changes to the file could come only from the
  // reader.
  const auto before = testing::readFile(file);

  DesktopStoreReader store(file.string());
  EXPECT_EQ(store.newestDocument(), "{\"n\":2}");
  const DesktopDefaults defaults = store.defaults();
  EXPECT_EQ(defaults.outputQuality, "high");
  const std::string logo("\x89PNG\0bytes", 10);
  EXPECT_EQ(defaults.logo,
            (DesktopLogo{"Brand.PNG", std::vector<std::uint8_t>(logo.begin(), logo.end())}));
  EXPECT_EQ(store.markFile("m1"), "/marks/logo.png");
  EXPECT_EQ(store.markFile("m2"), std::nullopt);
  EXPECT_EQ(store.markFile("missing"), std::nullopt);
  const DesktopAiChoice ai = store.aiChoice();
  EXPECT_EQ(ai.model, "desk/model");
  EXPECT_EQ(ai.length, "full");
  // Compares the whole file byte for byte after every reader method has run.
  EXPECT_EQ(testing::readFile(file), before);
}

TEST_F(DesktopStoreTest, AnOldOrOddStoreReadsAsAbsentValues) {
  const auto file = path("old.sqlite3");
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // There is no spec column here and no marks table at all, so both kinds of absence are
    // covered.
    db.exec("CREATE TABLE batches (id TEXT PRIMARY KEY, status TEXT)");
    db.exec(
        "CREATE TABLE local_defaults (id INTEGER PRIMARY KEY, logo_name TEXT, logo_bytes BLOB)");
    db.exec("INSERT INTO local_defaults (id, logo_name) VALUES (1, 'logo.png')");
    // The last two columns have no declared type, so SQLite keeps the 7 below as an integer and
    // does not turn it into text.
    db.exec("CREATE TABLE ai_preferences (id INTEGER PRIMARY KEY, model_id, length_preset)");
    db.exec("INSERT INTO ai_preferences VALUES (1, 7, NULL)");
  }
  DesktopStoreReader store(file.string());
  EXPECT_EQ(store.newestDocument(), std::nullopt);
  const DesktopDefaults defaults = store.defaults();
  EXPECT_EQ(defaults.outputQuality, std::nullopt);
  EXPECT_EQ(defaults.logo, std::nullopt);  // a name without bytes is no logo
  EXPECT_EQ(store.markFile("m1"), std::nullopt);
  const DesktopAiChoice ai = store.aiChoice();
  EXPECT_EQ(ai.model, std::nullopt);  // a number is no model name
  EXPECT_EQ(ai.length, "short");
}

TEST_F(DesktopStoreTest, FileAccessFailuresAreToldApartFromOtherStoreErrors) {
  struct Case {
    std::string file;
    bool fileAccess;
  };
  // 4096 times 'x' is a file that can be opened but does not start with SQLite's header, so it
  // fails as a database and not as a file.
  testing::writeFile(path("broken.sqlite3"), std::string(4096, 'x'));
  for (const Case& c : {Case{"absent/vantle.sqlite3", true}, Case{"broken.sqlite3", false}}) {
    // Without this flag a case that throws nothing would pass unnoticed, as the code is compared
    // only in the catch block.
    bool thrown = false;
    try {
      DesktopStoreReader store(path(c.file).string());
      // SQLite may notice a bad file only at the first query, so opening and reading both stand
      // inside the try.
      store.newestDocument();
    } catch (const std::exception&) {
      thrown = true;
      EXPECT_EQ(storeFailureCode(std::current_exception()),
                c.fileAccess ? "file_access_failed" : "operation_failed")
          << c.file;
    }
    EXPECT_TRUE(thrown) << c.file;
  }
}

}  // namespace
}  // namespace vantle
