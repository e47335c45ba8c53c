/*
 * Checks how CoreHost turns a run of the tool into an answer, what it hands over, and where it
 * looks for the program. The fixture points VT_CORE at a script; a test prepares the output and
 * exit status with answer(), makes a call, then reads back what the script recorded. Each run
 * overwrites the recorded arguments, while the run count adds up, so the arguments must be read
 * before the next call. The document is compared through the script's own copy, since the client's
 * file has to be gone once validate returns.
 */
#include "local/helpers/core_host.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "local/helpers/core_stand_in_test.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

using Answer = std::optional<std::pair<std::string, std::string>>;

// Each test asks a stand-in core tool of its own.
class CoreHostTest : public ::testing::Test {
 protected:
  // Built anew for each test, and its destructor puts VT_CORE back, so a test may change or unset
  // the variable without restoring it.
  testing::CoreToolStandIn core;
};

TEST_F(CoreHostTest, ReadsTheValidateAnswers) {
  struct Case {
    const char* output;
    int status;
    Answer expected;
  };
  // A status other than 0 discards even a well-formed answer, and the first line must read OK or
  // ERR in capitals. The second line may be empty, but the break before it must be there: "OK\n"
  // gives ("OK", ""), "OK" alone gives none. White space is cut at the ends only, so the break
  // inside the JSON stays.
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
  // Bytes beyond ASCII and the final line break have to reach the tool unchanged.
  const std::string document = "{\"aspect\": \"r9x16\", \"é\": \"\xE2\x80\xA8\"}\n";
  for (const Case& c : cases) {
    core.answer(c.output, c.status);
    EXPECT_EQ(CoreHost::validate({}, document), c.expected) << c.output;
    EXPECT_EQ(core.documentSeen(), document) << c.output;
    EXPECT_FALSE(fs::exists(core.documentPath())) << c.output;
  }
  // One run for each case: an unusable answer does not make the client ask again.
  EXPECT_EQ(core.runs(), static_cast<int>(std::size(cases)));
  EXPECT_TRUE(testing::leftoverCoreDocuments().empty());
}

TEST_F(CoreHostTest, HandsTheMarksAndAPrivateDocumentFile) {
  core.answer("ERR\ninvalid_spec\n");
  CoreHost::validate({{"a", "png"}, {"b", "video"}}, "{}");
  const auto args = core.arguments();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "validate");
  EXPECT_EQ(args[1], "a=png,b=video");
  const fs::path file = args[2];
  EXPECT_EQ(file.parent_path(), privateTempFolder());
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(vantle-core-\d+-\d+\.txt)")))
      << file;
  EXPECT_FALSE(fs::exists(file));

  // With no marks the second argument is still passed, as an empty string, so the document path
  // keeps its place.
  CoreHost::validate({}, "{}");
  ASSERT_EQ(core.arguments().size(), 3u);
  EXPECT_EQ(core.arguments()[1], "");
}

TEST_F(CoreHostTest, ReadsTheOrderAndBlocksAnswers) {
  struct Case {
    const char* output;
    int status;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {" true \n", 0, true}, {"false", 0, false},      {"\r\nfalse\r\n", 0, false},
      {"TRUE\n", 0, {}},     {"true\n", 1, {}},        {"", 0, {}},
      {"yes\n", 0, {}},      {"true\nfalse\n", 0, {}},
  };
  for (const Case& c : cases) {
    core.answer(c.output, c.status);
    EXPECT_EQ(CoreHost::order({"a", "b"}, {"b", "a"}), c.expected) << c.output;
    EXPECT_EQ(core.arguments(), (std::vector<std::string>{"order", "a,b", "b,a"}));
    // Whole seconds are written with ".0" and 1e-7 keeps its exponent, so 10 and 5.5 arrive as
    // "10.0,5.5".
    EXPECT_EQ(CoreHost::blocks({10, 5.5}, 0, 1e-7, 0.5), c.expected) << c.output;
    EXPECT_EQ(core.arguments(),
              (std::vector<std::string>{"blocks", "10.0,5.5", "0.0", "1e-7", "0.5"}));
  }
  core.answer("true\n");
  EXPECT_EQ(CoreHost::order({}, {}), true);
  EXPECT_EQ(core.arguments(), (std::vector<std::string>{"order", "", ""}));
}

TEST_F(CoreHostTest, FindsTheToolThroughVtCoreThenBesideTheExecutable) {
  EXPECT_EQ(CoreHost::executable(), core.program().string());

  const std::string beside = QCoreApplication::applicationDirPath().toStdString() + "/vantle-core";
  // Worked out from the disk, so the test holds whether or not a tool sits beside the test
  // executable.
  const std::optional<std::string> fallback =
      fs::is_regular_file(beside) ? std::optional(beside) : std::nullopt;
  for (const char* value : {"", "/nonexistent/vantle-core"}) {
    setenv("VT_CORE", value, 1);
    EXPECT_EQ(CoreHost::executable(), fallback) << value;
  }
  setenv("VT_CORE", core.folder().c_str(), 1);  // a folder is not a tool
  EXPECT_EQ(CoreHost::executable(), fallback);
  unsetenv("VT_CORE");
  EXPECT_EQ(CoreHost::executable(), fallback);
}

TEST_F(CoreHostTest, AToolThatCannotStartPassesItsStartError) {
  core.answer("OK\n{}\n");
  // Without the execute bit the file still exists, so it is found and the failure comes from
  // starting it, which must throw and not read as "no answer".
  fs::permissions(core.program(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THROW(CoreHost::validate({}, "{}"), ProcessStartError);
  EXPECT_THROW(CoreHost::order({"a"}, {"a"}), ProcessStartError);
  EXPECT_THROW(CoreHost::blocks({1}, 0, 0, 0.5), ProcessStartError);
  EXPECT_TRUE(testing::leftoverCoreDocuments().empty());
}

TEST_F(CoreHostTest, NoToolAnywhereAsksNothing) {
  unsetenv("VT_CORE");
  if (CoreHost::executable()) GTEST_SKIP() << "a core tool sits beside the test executable";
  EXPECT_EQ(CoreHost::validate({}, "{}"), std::nullopt);
  EXPECT_EQ(CoreHost::order({"a"}, {"a"}), std::nullopt);
  EXPECT_EQ(CoreHost::blocks({1}, 0, 0, 0.5), std::nullopt);
  EXPECT_TRUE(testing::leftoverCoreDocuments().empty());
}

}  // namespace
}  // namespace vantle
