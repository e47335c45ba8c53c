#include "local/terminal/terminal_main.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/terminal/terminal_assets.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_job.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Arguments = std::vector<std::string>;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string failureLine(const std::string& code) {
  return "{\"status\":\"failed\",\"error\":\"" + code + "\"}\n";
}

std::string events(std::initializer_list<const char*> names) {
  std::string lines;
  for (const char* name : names) lines += std::string("{\"event\":\"") + name + "\"}\n";
  return lines;
}

// A job document with `count` videos of one local file each.
std::string jobWith(int count, const std::string& extra = "") {
  Json job = {{"schema_version", 1}, {"videos", Json::array()}};
  for (int i = 0; i < count; ++i) job["videos"].push_back({{"source", "clip.mp4"}});
  std::string text = job.dump();
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return text;
}

// No known variable set, the current folder an empty temporary one (the configuration reads
// both), and the output folder of the ".env" file inside it, so a test can tell that nothing was
// made there.
class TerminalMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_folder.isValid());
    for (const auto& name : terminalVariables()) {
      if (const char* value = std::getenv(name.c_str())) _saved[name] = value;
      unsetenv(name.c_str());
    }
    _previous = fs::current_path();
    fs::create_directories(work());
    fs::current_path(work());
    writeFile(env(), "VT_OUTPUT_DIR=movies\n");
  }

  void TearDown() override {
    fs::current_path(_previous);
    for (const auto& [name, value] : _saved) setenv(name.c_str(), value.c_str(), 1);
  }

  fs::path folder() const { return fs::path(_folder.path().toStdString()); }
  fs::path work() const { return folder() / "work"; }
  fs::path env() const { return folder() / "settings" / ".env"; }
  fs::path movies() const { return folder() / "settings" / "movies"; }

  Outcome run(const Arguments& arguments, const std::string& guiDatabase = "",
              std::chrono::milliseconds configLimit = kTerminalConfigLimit) {
    std::ostringstream out;
    std::ostringstream err;
    Json launch = {{"arguments", arguments}, {"guiDatabase", guiDatabase}};
    Outcome outcome;
    outcome.status = runToEnd(terminalMain(host, launch, {&out, &err, configLimit}));
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  testing::FakeHost host;

 private:
  QTemporaryDir _folder;
  std::map<std::string, std::string> _saved;
  fs::path _previous;
};

TEST_F(TerminalMainTest, UsageForNoArgumentsAndForHelpAlone) {
  const std::string usage =
      "Vantle terminal API\n"
      "  vantle_api content041126.json [--env /path/to/.env]\n"
      "  vantle_api --serve [--port 48196] [--env /path/to/.env]\n"
      "  vantle_api --submit content041126.json --connection /path/to/connection.json [--wait]\n"
      "  vantle_api --doctor [--env /path/to/.env]\n"
      "  vantle_api --example\n"
      "  vantle_api --schema\n"
      "\n"
      "JSON paths are relative to the job file.\n"
      ".env (or --env) is authoritative; without it GUI settings and the system keyring are "
      "used.\n"
      "The local service uses a private connection file with a bearer token.\n"
      "Exit codes: 0 completed; 2 failed/partial job; 64 invalid request.\n";
  for (const Arguments& arguments :
       {Arguments{}, Arguments{"--help"}, Arguments{"--help", "--env", env().string()}}) {
    Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, usage);
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(TerminalMainTest, VersionNeedsNoConfiguration) {
  // A ".env" that would fail to load shows that nothing read it.
  writeFile(work() / ".env", "1BAD=x\n");
  Outcome outcome = run({"--version"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "1.1.1+12\n");
  EXPECT_EQ(outcome.err, "");
}

TEST_F(TerminalMainTest, ExampleAndSchemaArePrintedAsTheyAre) {
  Outcome example = run({"--example"});
  EXPECT_EQ(example.status, 0);
  EXPECT_EQ(example.out, terminalAsset("content041126.json"));
  EXPECT_EQ(example.err, "");
  EXPECT_NO_THROW(TerminalJob::parse(Json::parse(example.out), work().string()));

  Outcome schema = run({"--schema"});
  EXPECT_EQ(schema.status, 0);
  EXPECT_EQ(schema.out, terminalAsset("job.schema.json"));
  const Json parsed = Json::parse(schema.out);
  EXPECT_EQ(parsed.at("type"), "object");
}

TEST_F(TerminalMainTest, BadRequestsFailWithTheirCodeAndRenderNothing) {
  writeFile(folder() / "jobs" / "malformed.json", "{\"schema_version\": 1, \"videos\": [");
  writeFile(folder() / "jobs" / "latin1.json", "{\"name\": \"caf\xe9\"}");
  writeFile(folder() / "jobs" / "many.json", jobWith(101));
  writeFile(folder() / "jobs" / "unknown.json", jobWith(1, "\"priority\": 1"));
  writeFile(folder() / "jobs" / "good.json", jobWith(1));
  writeFile(folder() / "bad" / ".env", "VT_OUTPUT_DIR=movies\n1NAME=x\n");
  const std::string jobs = (folder() / "jobs").string();
  const std::string envFile = env().string();
  struct Case {
    Arguments arguments;
    std::string code;
  };
  const std::vector<Case> cases = {
      {{jobs + "/missing.json", "--env", envFile}, "file_access_failed"},
      {{jobs, "--env", envFile}, "file_access_failed"},
      {{jobs + "/malformed.json", "--env", envFile}, "invalid_json"},
      {{jobs + "/latin1.json", "--env", envFile}, "invalid_json"},
      {{jobs + "/many.json", "--env", envFile}, "invalid_job"},
      {{jobs + "/unknown.json", "--env", envFile}, "invalid_job"},
      {{jobs + "/good.json", "--env", (folder() / "bad" / ".env").string()}, "invalid_env"},
      {{jobs + "/good.json", "--env", (folder() / "none" / ".env").string()}, "env_not_found"},
      {{jobs + "/good.json", "--env"}, "invalid_arguments"},
      {{"--env", envFile, jobs + "/good.json", "--env"}, "invalid_arguments"},
      {{"--help", "--version", "--env", envFile}, "invalid_arguments"},
      {{jobs + "/good.json", jobs + "/good.json", "--env", envFile}, "invalid_arguments"},
      {{"--run", "--env", envFile}, "invalid_arguments"},
      {{"--serve", "--port", "80x", "--env", envFile}, "invalid_port"},
  };
  for (const auto& c : cases) {
    Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 64) << c.code;
    EXPECT_EQ(outcome.out, failureLine(c.code));
  }
  EXPECT_FALSE(fs::exists(movies()));
}

TEST_F(TerminalMainTest, OptionExtractionTakesTheFirstOccurrenceAnywhere) {
  struct Case {
    Arguments given;
    Arguments left;
    std::map<std::string, std::string> options;
  };
  const std::vector<Case> cases = {
      {{"job.json", "--env", "a"}, {"job.json"}, {{"--env", "a"}}},
      {{"--env", "a", "job.json"}, {"job.json"}, {{"--env", "a"}}},
      {{"--serve", "--port", "1", "--env", "a", "--port", "2"},
       {"--serve", "--port", "2"},
       {{"--env", "a"}, {"--port", "1"}}},
      {{"--submit", "j", "--connection", "c.json", "--wait"},
       {"--submit", "j", "--wait"},
       {{"--connection", "c.json"}}},
  };
  for (const auto& c : cases) {
    TerminalCommand command = terminalCommand(c.given);
    EXPECT_EQ(command.arguments, c.left);
    EXPECT_EQ(command.options, c.options);
  }
  EXPECT_THROW(terminalCommand({"job.json", "--connection"}), TerminalFailure);
}

TEST_F(TerminalMainTest, DoctorReportsWhereTheSettingsCameFrom) {
  writeFile(env(), "VT_OUTPUT_DIR=movies\nVT_TOGETHER_API_KEY=k-123\n");
  Outcome fromFile = run({"--doctor", "--env", env().string()});
  EXPECT_EQ(fromFile.status, 0);
  EXPECT_EQ(fromFile.out,
            "{\"version\":\"1.1.1+12\",\"settings_source\":\"environment\","
            "\"ai_key_present\":true,\"output_directory\":\"" +
                movies().string() + "\"}\n");
  EXPECT_EQ(fromFile.err, events({"configuration_loading", "configuration_ready"}));
  EXPECT_TRUE(host.callsOf("togetherKey").empty());

  // No ".env" and no variable: the desktop's settings, and the key from the host's keyring.
  host.answer("togetherKey", "k-456");
  Outcome fromDesktop = run({"--doctor"}, (folder() / "no-store.sqlite").string());
  EXPECT_EQ(fromDesktop.status, 0);
  EXPECT_EQ(fromDesktop.out,
            "{\"version\":\"1.1.1+12\",\"settings_source\":\"gui\","
            "\"ai_key_present\":true,\"output_directory\":\"" +
                (work() / "output").string() + "\"}\n");
  EXPECT_EQ(host.callsOf("togetherKey").size(), 1u);

  host.answer("togetherKey", "");
  EXPECT_NE(run({"--doctor"}).out.find("\"ai_key_present\":false"), std::string::npos);
}

TEST_F(TerminalMainTest, ConfigurationThatNeverLoadsIsGivenUpOn) {
  // A FIFO whose writer never writes: a settings source that hangs.
  const fs::path fifo = folder() / "fifo.env";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const auto start = std::chrono::steady_clock::now();
  Outcome outcome = run({"--doctor", "--env", fifo.string()}, "", 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.status, 64);
  EXPECT_EQ(outcome.out, failureLine("configuration_access_required"));
  EXPECT_EQ(outcome.err, events({"configuration_loading"}));
  EXPECT_LT(took, 5s);
  // Let the abandoned worker finish: the writer's going ends the file.
  ::close(writer);
}

TEST_F(TerminalMainTest, MalformedLaunchAnswerIsAFailureLine) {
  std::ostringstream out;
  std::ostringstream err;
  Json launch = {{"arguments", "--help"}, {"guiDatabase", ""}};
  EXPECT_EQ(runToEnd(terminalMain(host, launch, {&out, &err})), 64);
  EXPECT_EQ(out.str(), failureLine("invalid_json"));
}

}  // namespace
}  // namespace vantle
