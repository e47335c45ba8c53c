/*
 * Checks how terminal settings are put together: parsing ".env" text, the order in which file,
 * process and desktop values win, the worker with its time limit, the choice of secret store, path
 * resolving and the mapping of failures to codes. The fixture unsets the known variables and moves
 * to an empty current folder; both belong to the whole process, so its tests can't run at the same
 * time within one process. Failures are compared as short codes, and coroutines are driven to
 * their end by `runToEnd`.
 */
#include "local/terminal/terminal_config.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/render/caption_document.h"
#include "local/store/ledger.h"
#include "local/store/store_failure_code.h"
#include "local/terminal/terminal_config_worker.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_paths.h"
#include "local/testing/fake_host.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string codeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return storeFailureCode(std::current_exception());
  }
  return "";
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on file before a
  // test reads it. Binary mode keeps line ends as written.
  std::ofstream(path, std::ios::binary) << text;
}

// Every known variable unset for the test and put back afterwards, the current folder moved to
// an empty temporary folder and back: the configuration reads both.
class TerminalConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_folder.isValid());
    for (const auto& name : terminalVariables()) {
      // Only variables that were set are saved, so that an unset one isn't put back as an empty
      // string, which the loader would count as a setting.
      if (const char* value = std::getenv(name.c_str())) _saved[name] = value;
      unsetenv(name.c_str());
    }
    _previous = fs::current_path();
    fs::create_directories(folder() / "work");
    fs::current_path(folder() / "work");
  }

  void TearDown() override {
    fs::current_path(_previous);
    // Clears all names first, since a test may have set one that had no value before and so isn't
    // in `_saved`.
    for (const auto& name : terminalVariables()) unsetenv(name.c_str());
    for (const auto& [name, value] : _saved) setenv(name.c_str(), value.c_str(), 1);
  }

  fs::path folder() const { return fs::path(_folder.path().toStdString()); }
  fs::path work() const { return folder() / "work"; }

 private:
  QTemporaryDir _folder;
  std::map<std::string, std::string> _saved;
  fs::path _previous;
};

// ---- .env text ----

struct EnvCase {
  const char* text;
  TerminalValues values;
};

TEST(ParseTerminalEnv, ReadsAssignments) {
  const EnvCase cases[] = {
      {"export  VT_ASPECT = r16x9   # wide movies\n", {{"VT_ASPECT", "r16x9"}}},
      {"A='keep #this'", {{"A", "keep #this"}}},
      {R"(A="two\nlines")", {{"A", "two\nlines"}}},
      {R"(A="caf\u00e9 \"x\"")", {{"A", "caf\xC3\xA9 \"x\""}}},
      {"A=a#b", {{"A", "a#b"}}},
      {"A=hello world\t# note", {{"A", "hello world"}}},
      {"A=", {{"A", ""}}},
      {"A=''\nB=\"\"", {{"A", ""}, {"B", ""}}},
      {"\n  # a comment\n\n_x1=v\n", {{"_x1", "v"}}},
      {"A=1\r\nB=2\rC=3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"A=first\nA=second", {{"A", "second"}}},
      {"  A\t=\t' spaced '  ", {{"A", " spaced "}}},
      {"A=#not a comment", {{"A", "#not a comment"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTerminalEnv(c.text), c.values) << c.text;
}

TEST(ParseTerminalEnv, RefusesBadLines) {
  // An unclosed quote, text or even a comment after the closing quote, an unknown escape, a bad
  // name and a byte that isn't UTF-8 are refused. One bad line fails the whole text: "A=ok"
  // doesn't save "2B=bad".
  const std::string cases[] = {
      "A='",      "1A=x",      "A=\"abc\" # comment",
      "A='abc",   "A=\"abc",   "no assignment",
      "export",   "A-B=1",     "=value",
      "A=\"a\"b", "A=\"\\q\"", "A=ok\n2B=bad",
      "A=\xFF",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(codeOf([&] { parseTerminalEnv(text); }), "invalid_env") << text;
  }
}

// ---- load ----

TEST_F(TerminalConfigTest, ProcessValuesWinOverTheFile) {
  writeFile(folder() / "settings/.env",
            "VT_ASPECT=r16x9\nVT_LOCALE=de\nVT_OUTPUT_DIR=movies\nSOMETHING_ELSE=kept\n");
  setenv("VT_ASPECT", "r1x1", 1);
  // The path is taken from the "work" folder, so ".." leads to the "settings" folder beside it.
  // The output folder then hangs on the file's folder, not on the current one.
  const auto config = TerminalConfig::load("../settings/.env", "");
  EXPECT_TRUE(config.fromEnvironment);
  EXPECT_EQ(config.values.at("VT_ASPECT"), "r1x1");
  EXPECT_EQ(config.values.at("SOMETHING_ELSE"), "kept");
  EXPECT_EQ(config.spec["aspect"], "r1x1");
  EXPECT_EQ(config.spec["locale"], "de");
  EXPECT_EQ(config.baseFolder, (folder() / "settings").string());
  EXPECT_EQ(config.output(), (folder() / "settings/movies").string());
}

TEST_F(TerminalConfigTest, FailsOnAMissingOrBadEnvFile) {
  EXPECT_EQ(codeOf([] { TerminalConfig::load("missing.env", ""); }), "env_not_found");
  writeFile(work() / ".env", "VT_LOCALE=en\n9LIVES=x\n");
  EXPECT_EQ(codeOf([] { TerminalConfig::load(std::nullopt, ""); }), "invalid_env");
}

TEST_F(TerminalConfigTest, DefaultsWithoutAnySettings) {
  const auto config = TerminalConfig::load(std::nullopt, (folder() / "no-store.sqlite3").string());
  EXPECT_FALSE(config.fromEnvironment);
  EXPECT_TRUE(config.values.empty());
  EXPECT_EQ(config.baseFolder, work().string());
  EXPECT_EQ(config.output(), (work() / "output").string());
  EXPECT_EQ(config.textMode(), "auto");
  EXPECT_EQ(config.aiModel, std::nullopt);
  EXPECT_EQ(config.aiLength, "short");
  EXPECT_EQ(config.markPath, std::nullopt);
  EXPECT_EQ(config.logoBytes, std::nullopt);
  EXPECT_FALSE(fs::exists(folder() / "no-store.sqlite3"));

  Json expected = Json::parse(defaultCaptionSpec());
  expected["texts"] = Json::array();
  expected["design"] = Json::parse(R"({"background": "none", "blur": 20, "border": "none",
      "borderWidth": 0.012, "borderColor": {"r": 255, "g": 255, "b": 255}, "logoOpacity": 1,
      "logoBackground": "none", "logoBackgroundOpacity": 0.65,
      "logoBackgroundColor": {"r": 17, "g": 24, "b": 39}})");
  EXPECT_EQ(config.spec, expected);
  // The text is compared too, because JSON equality takes 1 and 1.0 as the same number while their
  // dumps differ.
  EXPECT_EQ(config.spec.dump(), expected.dump());
}

TEST_F(TerminalConfigTest, CaptionVariablesSetTheTexts) {
  setenv("VT_CAPTION_TEXT", "Hello there", 1);
  setenv("VT_CAPTION_STYLE", "outline", 1);
  EXPECT_EQ(TerminalConfig::load(std::nullopt, "").spec["texts"],
            Json::array({captionDocument("Hello there", "outline")}));
  unsetenv("VT_CAPTION_STYLE");
  EXPECT_EQ(TerminalConfig::load(std::nullopt, "").spec["texts"],
            Json::array({captionDocument("Hello there", "classic")}));
  setenv("VT_CAPTION_TEXT", "", 1);
  EXPECT_EQ(TerminalConfig::load(std::nullopt, "").spec["texts"], Json::array());
}

TEST_F(TerminalConfigTest, AiSettingsComeFromTheValues) {
  writeFile(work() / ".env", "VT_AI_MODEL=some/model\nVT_AI_LENGTH=full\nVT_TEXT_MODE=ai\n");
  const auto config = TerminalConfig::load(std::nullopt, "");
  EXPECT_EQ(config.aiModel, "some/model");
  EXPECT_EQ(config.aiLength, "full");
  EXPECT_EQ(config.textMode(), "ai");
}

// A desktop store as the window application leaves it: two batches (the newer one with its own
// design), the defaults row with a logo, the mark of the document's logo and AI preferences.
void fillDesktopStore(const fs::path& path) {
  auto ledger = Ledger::file(path.string());
  auto& db = ledger.database();
  const Json older = {{"aspect", "r1x1"}};
  Json newer = Json::parse(defaultCaptionSpec());
  newer["aspect"] = "r16x9";
  newer["logo"] = {{"kind", "png_transparent"}, {"assetId", "mark-1"}};
  // Only two keys are given, so the loader has to fill the rest of the block from the defaults.
  newer["design"] = {{"background", "blur"}, {"blur", 35}};
  SQLite::Statement batch(db,
                          "INSERT INTO batches (id, status, created_at, spec) VALUES (?, 'open', "
                          "'2026-01-01T00:00:00.000000Z', ?)");
  // Both rows get the same creation time, so the time alone can't make "b-2" the newest.
  for (const auto& [id, spec] : {std::pair{"b-1", older}, std::pair{"b-2", newer}}) {
    batch.bind(1, id);
    batch.bind(2, spec.dump());
    batch.exec();
    batch.reset();
  }
  // A batch without a spec, whose time "x" sorts after the digits of the others as text. The
  // reader has to pass over it and still give the document of "b-2".
  db.exec("INSERT INTO batches (id, status, created_at) VALUES ('b-3', 'open', 'x')");
  db.exec(
      "INSERT INTO marks (id, batch_id, kind, name, object_key, status) VALUES ('mark-1', 'b-2', "
      "'png', 'logo.png', '/data/marks/logo.png', 'ready')");
  const std::string logo = "\x89PNG-bytes";
  SQLite::Statement defaults(db,
                             "UPDATE local_defaults SET output_quality = 'high', "
                             "logo_name = 'Brand.PNG', logo_bytes = ? WHERE id = 1");
  // The explicit size binds the bytes as a blob; 0x89 at the start isn't valid UTF-8 text.
  defaults.bind(1, logo.data(), static_cast<int>(logo.size()));
  defaults.exec();
  db.exec(
      "INSERT INTO ai_preferences (id, model_id, length_preset) VALUES (1, 'desk/model', "
      "'medium')");
}

TEST_F(TerminalConfigTest, BorrowsTheDesktopSettingsReadOnly) {
  const auto store = folder() / "desktop/vantle.sqlite3";
  fillDesktopStore(store);
  // Taken after the helper has closed its own connection, so a later difference points to the
  // load.
  const auto sizeBefore = fs::file_size(store);
  const auto timeBefore = fs::last_write_time(store);

  const auto config = TerminalConfig::load(std::nullopt, store.string());
  EXPECT_FALSE(config.fromEnvironment);
  EXPECT_EQ(config.spec["aspect"], "r16x9");
  EXPECT_EQ(config.spec["quality"], "high");
  EXPECT_EQ(config.spec["design"]["background"], "blur");
  EXPECT_EQ(config.spec["design"]["blur"], 35);
  EXPECT_EQ(config.spec["design"]["logoBackgroundOpacity"], 0.65);
  EXPECT_EQ(config.spec["design"].begin().key(), "background");
  EXPECT_EQ(config.markPath, "/data/marks/logo.png");
  EXPECT_EQ(config.logoName, "Brand.PNG");
  const std::string logo = "\x89PNG-bytes";
  EXPECT_EQ(config.logoBytes, std::vector<std::uint8_t>(logo.begin(), logo.end()));
  EXPECT_EQ(config.aiModel, "desk/model");
  EXPECT_EQ(config.aiLength, "medium");

  // Nothing of the desktop store changed, and no journal was left beside it.
  EXPECT_EQ(fs::file_size(store), sizeBefore);
  EXPECT_EQ(fs::last_write_time(store), timeBefore);
  for (const auto& entry : fs::directory_iterator(store.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "vantle.sqlite3");
  }
}

TEST_F(TerminalConfigTest, ReadsAnOldDesktopStore) {
  const auto store = folder() / "old.sqlite3";
  fillDesktopStore(store);
  {
    SQLite::Database db(store.string(), SQLite::OPEN_READWRITE);
    // Without this column the reader must find no default quality instead of failing, and the logo
    // in the same row must still come through.
    db.exec("ALTER TABLE local_defaults DROP COLUMN output_quality");
    db.exec("DELETE FROM ai_preferences");
  }
  const auto config = TerminalConfig::load(std::nullopt, store.string());
  EXPECT_EQ(config.spec["quality"], "medium");  // the newest document's own value
  EXPECT_EQ(config.logoName, "Brand.PNG");
  EXPECT_EQ(config.aiModel, std::nullopt);
  EXPECT_EQ(config.aiLength, "short");
}

TEST_F(TerminalConfigTest, IgnoresTheDesktopStoreWithEnvironmentSettings) {
  const auto store = folder() / "desktop.sqlite3";
  fillDesktopStore(store);
  // One known variable is enough to shut the whole store out, so the aspect is the built-in one
  // and not the "r16x9" of the stored document.
  setenv("VT_LOCALE", "fr", 1);
  const auto config = TerminalConfig::load(std::nullopt, store.string());
  EXPECT_TRUE(config.fromEnvironment);
  EXPECT_EQ(config.spec["aspect"], "r9x16");
  EXPECT_EQ(config.spec["locale"], "fr");
  EXPECT_EQ(config.logoName, std::nullopt);
  EXPECT_EQ(config.aiModel, std::nullopt);
}

TEST_F(TerminalConfigTest, AnUnreadableDesktopStoreFailsTheLoad) {
  // These bytes are no SQLite database. The load has to fail as a whole and not fall back to the
  // built-in settings.
  writeFile(folder() / "broken.sqlite3", std::string(4096, 'x'));
  EXPECT_EQ(
      codeOf([&] { TerminalConfig::load(std::nullopt, (folder() / "broken.sqlite3").string()); }),
      "operation_failed");
}

// ---- the worker and its limit ----

TEST_F(TerminalConfigTest, LoadsOnTheWorker) {
  writeFile(work() / ".env", "VT_QUALITY=economy\n");
  const auto config = runToEnd(loadTerminalConfig(std::nullopt, ""));
  EXPECT_EQ(config.spec["quality"], "economy");
  EXPECT_EQ(codeOf([] { runToEnd(loadTerminalConfig("missing.env", "")); }), "env_not_found");
}

TEST(TerminalConfigWorker, GivesUpOnAStuckWorkerWithoutBlockingTheLoop) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> finished;
  auto done = finished.get_future();
  // A promise can only be moved, but a `std::function` needs a callable that can be copied, hence
  // the shared pointer. The callable owns both captures, so the worker doesn't depend on this
  // frame for them.
  auto stuck = [released, finished = std::make_shared<std::promise<void>>(std::move(finished))] {
    released.wait();
    finished->set_value();
    return TerminalConfig{};
  };
  bool loopRan = false;
  // Can fire only when the event loop turns, so a wait that blocked the loop would hold it up.
  QTimer::singleShot(10, [&] { loopRan = true; });

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(codeOf([&] { runToEnd(runTerminalConfigWorker(stuck, 150ms)); }),
            "configuration_access_required");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 100ms);  // Qt's coarse timers may fire 5% early
  EXPECT_LT(waited, 2s);
  EXPECT_TRUE(loopRan);

  // The worker was left running; let it end before the test goes.
  release.set_value();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(TerminalConfigWorker, PassesTheWorkersFailureOn) {
  // Another exception type than the terminal's own, to show that its code survives the way through
  // the worker.
  auto failing = []() -> TerminalConfig { throw QuotaException("invalid_spec"); };
  EXPECT_EQ(codeOf([&] { runToEnd(runTerminalConfigWorker(failing, 5s)); }), "invalid_spec");
}

// ---- secrets ----

TEST_F(TerminalConfigTest, ChoosesTheSecretStore) {
  testing::FakeHost host;
  host.answer("togetherKey", "desktop-key");
  const auto read = [&](const TerminalConfig& config) {
    // The temporary store lives to the end of the full expression, so it is still there while its
    // `read` coroutine runs.
    return runToEnd(terminalSecretStore(config, host)->read());
  };
  TerminalConfig config;
  EXPECT_EQ(read(config), "desktop-key");
  config.fromEnvironment = true;
  // Environment settings without a key give none, even though the host could answer.
  EXPECT_EQ(read(config), std::nullopt);
  config.values["TOGETHER_API_KEY"] = "plain-key";
  EXPECT_EQ(read(config), "plain-key");
  config.values["VT_TOGETHER_API_KEY"] = "vt-key";
  EXPECT_EQ(read(config), "vt-key");
  // Only the first read, made with the desktop's settings, may have asked the host.
  EXPECT_EQ(host.callsOf("togetherKey").size(), 1u);
}

// ---- paths, errors ----

TEST(TerminalPath, ResolvesPaths) {
  const std::string cwd = fs::current_path().string();
  const struct {
    std::string path;
    std::string base;
    std::string expected;
  } cases[] = {
      {"clips/a.mp4", "/jobs/one", "/jobs/one/clips/a.mp4"},
      {"../shared/a.mp4", "/jobs/one", "/jobs/shared/a.mp4"},
      {"../../../../a", "/jobs/one", "/a"},
      {"/abs/./x/../y.mp4", "/ignored", "/abs/y.mp4"},
      {"//abs//y/", "/ignored", "/abs/y"},
      {"out/", "/jobs", "/jobs/out"},
      {".", "/jobs/one", "/jobs/one"},
      {"a.mp4", "relative/base", cwd + "/relative/base/a.mp4"},
      {"file:///tmp/a%20b.mp4", "/ignored", "/tmp/a b.mp4"},
      {"file://localhost/tmp/x/../y.mp4", "/ignored", "/tmp/y.mp4"},
      {"file:/tmp/one.mp4", "/ignored", "/tmp/one.mp4"},
      {"file:///tmp/caf%C3%A9.mp4", "/ignored", "/tmp/caf\xC3\xA9.mp4"},
  };
  // Going up past the root stops there: four ".." steps from "/jobs/one" give "/a". Trailing and
  // doubled slashes vanish, and a file URL is percent-decoded, so "a%20b" becomes "a b".
  for (const auto& c : cases) EXPECT_EQ(terminalPath(c.path, c.base), c.expected) << c.path;
}

TEST(TerminalPath, RefusesPathsThatNameNoFile) {
  // The explicit length 3 keeps the NUL; without it the string would end after "a". The same byte
  // is refused when it arrives as %00 in a URL, as are a URL naming another host and one without
  // an absolute path.
  const std::string cases[] = {"",
                               std::string("a\0b", 3),
                               "file://server/share/a.mp4",
                               "file:relative.mp4",
                               "file:///tmp/a%00b.mp4",
                               "file:"};
  for (const auto& path : cases) {
    EXPECT_EQ(codeOf([&] { terminalPath(path, "/base"); }), "invalid_path") << path;
  }
}

TEST(TerminalError, MapsFailuresToCodes) {
  const auto codeFor = [](auto error) { return storeFailureCode(std::make_exception_ptr(error)); };
  EXPECT_EQ(codeFor(TerminalFailure("invalid_job")), "invalid_job");
  EXPECT_EQ(codeFor(QuotaException("batch_closed")), "batch_closed");
  // File errors derive from `std::runtime_error`, which alone maps to "operation_failed", so the
  // mapping has to tell them apart from the general case.
  EXPECT_EQ(codeFor(fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied))),
            "file_access_failed");
  EXPECT_EQ(codeFor(std::ios_base::failure("read")), "file_access_failed");
  EXPECT_EQ(codeFor(Utf8Error(3)), "invalid_json");
  EXPECT_EQ(codeFor(std::invalid_argument("stoi")), "invalid_json");
  EXPECT_EQ(codeFor(std::runtime_error("other")), "operation_failed");
  // Unlike the terminal and quota failures above, a host error doesn't pass its own code on.
  EXPECT_EQ(codeFor(HostError("render_failed")), "operation_failed");
  EXPECT_EQ(codeOf([] { const Json ignored = Json::parse("{\"a\": "); }), "invalid_json");
  EXPECT_EQ(codeOf([] { Ledger::readOnly("/nonexistent/folder/store.sqlite3"); }),
            "file_access_failed");
  // A null pointer holds nothing to rethrow, so it needs an answer of its own.
  EXPECT_EQ(storeFailureCode(nullptr), "operation_failed");
}

}  // namespace
}  // namespace vantle
