// Every document of the shared corpus through the built tool, answer for answer.
#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>

#include "core/tool_process_test.h"

namespace core::testing {
namespace {

// Mismatches do not stop the loop, so one run lists every failing document by name.
TEST(CoreCorpus, EveryDocumentGetsItsExpectedAnswer) {
  QFile file(fixturePath("specs/expectations.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto expectations = nlohmann::ordered_json::parse(file.readAll().toStdString());
  // Guards against a truncated or empty list, with which the loop below would pass having checked
  // little or nothing.
  ASSERT_GT(expectations.size(), 100u);
  for (const auto& entry : expectations) {
    const auto name = entry.at("file").get<std::string>();
    const auto expect = entry.at("expect").get<std::string>();
    // Any expectation but "OK" is itself the error word, so "empty_mark" becomes
    // "ERR\nempty_mark\n".
    const std::string answer = expect == "OK"
                                   ? "OK\n" + entry.at("canonical").get<std::string>() + "\n"
                                   : "ERR\n" + expect + "\n";
    const auto run = runTool({"validate", QString::fromStdString(entry.at("marks")),
                              fixturePath("specs/documents/" + QString::fromStdString(name))});
    EXPECT_EQ(run.out.toStdString(), answer) << name;
    EXPECT_EQ(run.err, "") << name;
    EXPECT_EQ(run.status, 0) << name;
  }
}

}  // namespace
}  // namespace core::testing
