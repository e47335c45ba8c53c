/*
 * Drives the client of the core tool against a shell script that stands in for the tool, then
 * checks how validateSpec weighs the tool's word against the application's own validator. A test
 * first prepares the output and exit status, then calls the client, then reads what the script
 * noted beside itself. The run log grows over a test, while the arguments and the document are
 * overwritten by the next run that records them, so they have to be read right after the call they
 * belong to. No call may leave a document file in the private temporary folder, whatever its
 * outcome.
 */
#include "local/render/core_host.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "local/channel/quota_exception.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/render/studio_document.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

using Answer = std::optional<std::pair<std::string, std::string>>;

// A file that does not exist reads as an empty text, which lets runs() give 0 before the script
// has been started.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The file is closed at the end of the statement. That matters for the script, because Linux
// refuses to execute a file that is still open for writing.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Every document file the client has left in the private temporary folder.
std::vector<fs::path> leftoverDocuments() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(privateTempFolder())) {
    // The folder can hold other temporary files, so only names with the client's prefix count.
    if (entry.path().filename().string().starts_with("vantle-core-")) found.push_back(entry.path());
  }
  return found;
}

// Each test gets a stand-in core tool through "VT_CORE": a script that records its runs, its
// arguments and the document it was given, then prints a prepared answer and exits with a
// prepared status.
class CoreHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    if (const char* previous = std::getenv("VT_CORE")) _previous = previous;
    _here = _dir.path().toStdString();
    // The script finds its files through its own path, not the working directory. It copies the
    // document while it runs, since the client deletes the file afterwards. Each argument is
    // written on its own line, so an empty one still leaves a line to count.
    writeFile(tool(), R"(#!/bin/sh
here=$(dirname "$0")
echo run >> "$here/runs"
: > "$here/args"
for a in "$@"; do printf '%s\n' "$a" >> "$here/args"; done
if [ "$1" = validate ]; then
  cat "$3" > "$here/document"
  printf '%s' "$3" > "$here/document-path"
fi
cat "$here/answer"
exit $(cat "$here/status")
)");
    // A newly written file is not executable, and without this the tool could not be started.
    fs::permissions(tool(), fs::perms::owner_all);
    // Both files must exist before the first run, because the script prints one and takes its exit
    // status from the other.
    answer("", 0);
    setenv("VT_CORE", tool().c_str(), 1);
  }
  // Also runs after a failed test. Several tests change or remove "VT_CORE" themselves, so the
  // value from before SetUp is put back whatever they left.
  void TearDown() override {
    if (_previous) {
      setenv("VT_CORE", _previous->c_str(), 1);
    } else {
      unsetenv("VT_CORE");
    }
  }

  fs::path tool() const { return _here / "vantle-core"; }
  // The output is written byte for byte, so carriage returns and broken UTF-8 reach the client as
  // the table spells them.
  void answer(const std::string& output, int status = 0) {
    writeFile(_here / "answer", output);
    writeFile(_here / "status", std::to_string(status));
  }
  // Counts line ends, one for each start of the script.
  int runs() const {
    const std::string log = readFile(_here / "runs");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  std::vector<std::string> arguments() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(_here / "args"));
    // An argument that held a line break would show up as two; the tests pass none.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string documentSeen() const { return readFile(_here / "document"); }
  fs::path documentPath() const { return readFile(_here / "document-path"); }

  QTemporaryDir _dir;
  fs::path _here;
  std::optional<std::string> _previous;
};

TEST_F(CoreHostTest, ReadsTheValidateAnswers) {
  struct Case {
    const char* output;
    int status;
    Answer expected;
  };
  // The first line has to be OK or ERR with its line end, and the exit status has to be 0;
  // otherwise there is no answer. White space around the rest is dropped but kept inside: "OK\n
  // {\"a\":\n[1]}  \n\n" gives the pair of "OK" and "{\"a\":\n[1]}". For ERR the code becomes the
  // first half of the pair and the second stays empty.
  const Case cases[] = {
      {"OK\n{\"a\":1}\n", 0, std::make_pair("OK", "{\"a\":1}")},
      {"OK\r\n{\"a\":1}\r\n", 0, std::make_pair("OK", "{\"a\":1}")},
      {"OK\n  {\"a\":\n[1]}  \n\n", 0, std::make_pair("OK", "{\"a\":\n[1]}")},
      {"ERR\nempty_mark\n", 0, std::make_pair("empty_mark", "")},
      {"ERR\r\n invalid_spec \r\n", 0, std::make_pair("invalid_spec", "")},
      {"OK", 0, std::nullopt},
      {"OK\n{\"a\":1}\n", 1, std::nullopt},
      {"ERR\ninvalid_spec\n", 2, std::nullopt},
      {"OK\n", 0, std::make_pair("OK", "")},
      // The tool's own words stand: validateSpec judges the text, the code line is the code.
      {"OK\n[1]\n", 0, std::make_pair("OK", "[1]")},
      {"OK\nnot json\n", 0, std::make_pair("OK", "not json")},
      {"ERR\n\n", 0, std::make_pair("", "")},
      {"ERR\n  Something broke \n", 0, std::make_pair("Something broke", "")},
      {"ERR", 0, std::nullopt},
      {"ok\n{}\n", 0, std::nullopt},
      {"HELLO\nworld\n", 0, std::nullopt},
      {"OK\n{\"a\":\"\xFF\"}\n", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  // Text beyond ASCII and a final line end show that the document reaches the tool unchanged.
  const std::string document = "{\"aspect\": \"r9x16\", \"é\": \"\xE2\x80\xA8\"}\n";
  for (const Case& c : cases) {
    answer(c.output, c.status);
    EXPECT_EQ(CoreHost::validate({}, document), c.expected) << c.output;
    EXPECT_EQ(documentSeen(), document) << c.output;
    // The document file is gone after each outcome, including those that give no answer.
    EXPECT_FALSE(fs::exists(documentPath())) << c.output;
  }
  // One start for each case: an unusable answer is not asked for again.
  EXPECT_EQ(runs(), static_cast<int>(std::size(cases)));
  EXPECT_TRUE(leftoverDocuments().empty());
}

TEST_F(CoreHostTest, HandsTheMarksAndAPrivateDocumentFile) {
  answer("ERR\ninvalid_spec\n");
  CoreHost::validate({{"a", "png"}, {"b", "video"}}, "{}");
  const auto args = arguments();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "validate");
  EXPECT_EQ(args[1], "a=png,b=video");
  const fs::path file = args[2];
  EXPECT_EQ(file.parent_path(), privateTempFolder());
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(vantle-core-\d+-\d+\.txt)")))
      << file;
  EXPECT_FALSE(fs::exists(file));

  // Without marks the second argument is empty but still passed, which keeps the document path in
  // third place, where the tool reads it.
  CoreHost::validate({}, "{}");
  ASSERT_EQ(arguments().size(), 3u);
  EXPECT_EQ(arguments()[1], "");
}

TEST_F(CoreHostTest, ReadsTheOrderAndBlocksAnswers) {
  struct Case {
    const char* output;
    int status;
    std::optional<bool> expected;
  };
  // White space around the word is ignored, but the word must be exactly true or false in lower
  // case, alone, and with exit status 0.
  const Case cases[] = {
      {" true \n", 0, true}, {"false", 0, false},      {"\r\nfalse\r\n", 0, false},
      {"TRUE\n", 0, {}},     {"true\n", 1, {}},        {"", 0, {}},
      {"yes\n", 0, {}},      {"true\nfalse\n", 0, {}},
  };
  for (const Case& c : cases) {
    answer(c.output, c.status);
    EXPECT_EQ(CoreHost::order({"a", "b"}, {"b", "a"}), c.expected) << c.output;
    EXPECT_EQ(arguments(), (std::vector<std::string>{"order", "a,b", "b,a"}));
    EXPECT_EQ(CoreHost::blocks({10, 5.5}, 0, 1e-7, 0.5), c.expected) << c.output;
    // Whole numbers carry a decimal part, so 10 is passed as "10.0" and 0 as "0.0", while a small
    // value keeps its short form "1e-7".
    EXPECT_EQ(arguments(), (std::vector<std::string>{"blocks", "10.0,5.5", "0.0", "1e-7", "0.5"}));
  }
  answer("true\n");
  EXPECT_EQ(CoreHost::order({}, {}), true);
  // Two empty lists still make two empty arguments.
  EXPECT_EQ(arguments(), (std::vector<std::string>{"order", "", ""}));
}

TEST_F(CoreHostTest, FindsTheToolThroughVtCoreThenBesideTheExecutable) {
  EXPECT_EQ(CoreHost::executable(), tool().string());

  const std::string beside = QCoreApplication::applicationDirPath().toStdString() + "/vantle-core";
  // The expected fallback is worked out at run time, because a real tool may or may not sit beside
  // the test executable.
  const std::optional<std::string> fallback =
      fs::is_regular_file(beside) ? std::optional(beside) : std::nullopt;
  // An empty value and a path to nothing both count as no setting at all.
  for (const char* value : {"", "/nonexistent/vantle-core"}) {
    setenv("VT_CORE", value, 1);
    EXPECT_EQ(CoreHost::executable(), fallback) << value;
  }
  setenv("VT_CORE", _dir.path().toStdString().c_str(), 1);  // a folder is not a tool
  EXPECT_EQ(CoreHost::executable(), fallback);
  unsetenv("VT_CORE");
  EXPECT_EQ(CoreHost::executable(), fallback);
}

// The application's own validator refuses this document with "empty_mark" unless the captions are
// per clip. The code therefore tells whether the tool or the application has judged it.
constexpr const char* kEmptyDocument =
    R"({"aspect":"r9x16","quality":"medium","locale":"en","merge":{"enabled":false,)"
    R"("trimStartSec":0,"trimEndSec":0,"transition":"fade","transitionDurationSec":0.5},)"
    R"("logo":null,"texts":[]})";

TEST_F(CoreHostTest, AToolThatCannotStartPassesItsStartError) {
  answer("OK\n{}\n");
  // The file stays in place but loses its execute permission, so the tool is found and then fails
  // to start, which differs from finding no tool.
  fs::permissions(tool(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THROW(CoreHost::validate({}, "{}"), ProcessStartError);
  EXPECT_THROW(CoreHost::order({"a"}, {"a"}), ProcessStartError);
  EXPECT_THROW(CoreHost::blocks({1}, 0, 0, 0.5), ProcessStartError);
  // No fallback either: the application's own validator does not answer in its place.
  EXPECT_THROW(validateSpec(kEmptyDocument, false, {}), ProcessStartError);
  // The document file is removed even when the start error leaves validate as an exception.
  EXPECT_TRUE(leftoverDocuments().empty());
}

TEST_F(CoreHostTest, NoToolAnywhereAsksNothing) {
  unsetenv("VT_CORE");
  // With the variable gone a tool beside the executable would be used, and the expectations below
  // would not hold.
  if (CoreHost::executable()) GTEST_SKIP() << "a core tool sits beside the test executable";
  EXPECT_EQ(CoreHost::validate({}, "{}"), std::nullopt);
  EXPECT_EQ(CoreHost::order({"a"}, {"a"}), std::nullopt);
  EXPECT_EQ(CoreHost::blocks({1}, 0, 0, 0.5), std::nullopt);
  EXPECT_TRUE(leftoverDocuments().empty());
}

// --- validateSpec against the tool ---

std::string codeOf(const std::string& text, bool individual) {
  try {
    validateSpec(text, individual, {});
    // An empty text means the document was accepted.
    return "";
  } catch (const QuotaException& error) {
    return error.code();
  }
}

TEST_F(CoreHostTest, PerClipCaptionsNeverStartTheTool) {
  answer("ERR\ninvalid_spec\n");
  // The prepared answer would refuse the document, so getting it back unchanged shows that the
  // application alone decided.
  EXPECT_EQ(validateSpec(kEmptyDocument, true, {}).json, kEmptyDocument);
  EXPECT_EQ(codeOf("not json", true), "invalid_spec");
  EXPECT_EQ(runs(), 0);
  EXPECT_EQ(codeOf(kEmptyDocument, false), "invalid_spec");
  // The same document with the flag off does start the tool, so the 0 above is not due to a broken
  // script.
  EXPECT_EQ(runs(), 1);
}

TEST_F(CoreHostTest, TheToolsAnswerDecides) {
  // The tool's own canonical text is kept as it wrote it.
  const std::string canonical =
      R"({"aspect":"r1x1","merge":{"enabled":true},"texts":[{"sizeRatio":0.0000001}]})";
  answer("OK\n" + canonical + "\n");
  // The input is not even JSON; the application's validator would refuse it, so the result rests
  // on the tool's text alone.
  const WatermarkSpec spec = validateSpec("anything", false, {{"m", "png"}});
  EXPECT_EQ(spec.json, canonical);
  EXPECT_EQ(spec.document, Json::parse(canonical));
  EXPECT_TRUE(spec.mergeEnabled);
  EXPECT_EQ(arguments()[1], "m=png");

  answer("OK\n{\"merge\":{\"enabled\":\"yes\"}}\n");
  // A text in place of a boolean reads as not enabled and raises nothing.
  EXPECT_FALSE(validateSpec("anything", false, {}).mergeEnabled);

  // The tool's error code is raised, also for a document the application would accept.
  answer("ERR\nempty_mark\n");
  Json document = Json::parse(kEmptyDocument);
  EXPECT_EQ(codeOf(document.dump(), false), "empty_mark");
  // With per-clip captions the application accepts the same document, so the "empty_mark" above
  // came from the tool.
  EXPECT_EQ(codeOf(document.dump(), true), "");
  answer("ERR\nsome_new_code\n");
  // A code the application does not know is passed on as it is.
  EXPECT_EQ(codeOf(kEmptyDocument, false), "some_new_code");

  // An "OK" whose text is no object is the tool's word on the document: "invalid_spec", and the
  // application's validator (which would accept the empty document's code) is not asked.
  for (const char* text : {"[]", "not json", "\"text\"", "{\"a\":1"}) {
    answer(std::string("OK\n") + text + "\n");
    EXPECT_EQ(codeOf(kEmptyDocument, false), "invalid_spec") << text;
  }
}

TEST_F(CoreHostTest, NoUsableAnswerFallsBackToTheApplication) {
  // The blur gives the otherwise empty document something to render, so the application's
  // validator accepts it and the fallback can be seen to return a document too.
  const std::string withBlur = [] {
    Json document = Json::parse(kEmptyDocument);
    document["design"] = Json::parse(
        R"({"background":"blur","blur":10,"border":"none","borderWidth":0,
            "borderColor":{"r":0,"g":0,"b":0},"logoOpacity":1,"logoBackground":"none",
            "logoBackgroundOpacity":1,"logoBackgroundColor":{"r":0,"g":0,"b":0}})");
    return document.dump();
  }();
  // The first answer is well formed but comes with status 1. Were it used, the empty document
  // would be accepted instead of refused with "empty_mark".
  const std::pair<const char*, int> answers[] = {
      {"OK\n{\"aspect\":\"r1x1\"}\n", 1}, {"garbage", 0}, {"OK", 0}, {"ERR", 0}};
  for (const auto& [output, status] : answers) {
    answer(output, status);
    EXPECT_EQ(codeOf(kEmptyDocument, false), "empty_mark") << output;
    EXPECT_EQ(codeOf("[]", false), "invalid_spec") << output;
    EXPECT_EQ(validateSpec(withBlur, false, {}).document["design"]["blur"], 10.0) << output;
  }
  EXPECT_TRUE(leftoverDocuments().empty());
}

}  // namespace
}  // namespace vantle
