#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "local/channel/quota_exception.h"
#include "local/helpers/core_stand_in_test.h"
#include "local/process/child_process.h"
#include "local/render/studio_document.h"

// validateSpec with a core tool to ask: the tool's answer decides, and only no usable answer
// lets the application validate on its own.

namespace vantle {
namespace {

constexpr const char* kEmptyDocument =
    R"({"aspect":"r9x16","quality":"medium","locale":"en","merge":{"enabled":false,)"
    R"("trimStartSec":0,"trimEndSec":0,"transition":"fade","transitionDurationSec":0.5},)"
    R"("logo":null,"texts":[]})";

// Each test asks a stand-in core tool of its own.
class StudioDocumentToolTest : public ::testing::Test {
 protected:
  testing::CoreToolStandIn core;
};

std::string codeOf(const std::string& text, bool individual) {
  try {
    validateSpec(text, individual, {});
    return "";
  } catch (const QuotaException& error) {
    return error.code();
  }
}

TEST_F(StudioDocumentToolTest, PerClipCaptionsNeverStartTheTool) {
  core.answer("ERR\ninvalid_spec\n");
  EXPECT_EQ(validateSpec(kEmptyDocument, true, {}).json, kEmptyDocument);
  EXPECT_EQ(codeOf("not json", true), "invalid_spec");
  EXPECT_EQ(core.runs(), 0);
  EXPECT_EQ(codeOf(kEmptyDocument, false), "invalid_spec");
  EXPECT_EQ(core.runs(), 1);
}

TEST_F(StudioDocumentToolTest, TheToolsAnswerDecides) {
  // The tool's own canonical text is kept as it wrote it.
  const std::string canonical =
      R"({"aspect":"r1x1","merge":{"enabled":true},"texts":[{"sizeRatio":0.0000001}]})";
  core.answer("OK\n" + canonical + "\n");
  const WatermarkSpec spec = validateSpec("anything", false, {{"m", "png"}});
  EXPECT_EQ(spec.json, canonical);
  EXPECT_EQ(spec.document, Json::parse(canonical));
  EXPECT_TRUE(spec.mergeEnabled);
  EXPECT_EQ(core.arguments()[1], "m=png");

  core.answer("OK\n{\"merge\":{\"enabled\":\"yes\"}}\n");
  EXPECT_FALSE(validateSpec("anything", false, {}).mergeEnabled);

  // The tool's error code is raised, also for a document the application would accept.
  core.answer("ERR\nempty_mark\n");
  Json document = Json::parse(kEmptyDocument);
  EXPECT_EQ(codeOf(document.dump(), false), "empty_mark");
  EXPECT_EQ(codeOf(document.dump(), true), "");
  core.answer("ERR\nsome_new_code\n");
  EXPECT_EQ(codeOf(kEmptyDocument, false), "some_new_code");

  // An "OK" whose text is no object is the tool's word on the document: "invalid_spec", and the
  // application's validator (which would accept the empty document's code) is not asked.
  for (const char* text : {"[]", "not json", "\"text\"", "{\"a\":1"}) {
    core.answer(std::string("OK\n") + text + "\n");
    EXPECT_EQ(codeOf(kEmptyDocument, false), "invalid_spec") << text;
  }
}

TEST_F(StudioDocumentToolTest, NoUsableAnswerFallsBackToTheApplication) {
  const std::string withBlur = [] {
    Json document = Json::parse(kEmptyDocument);
    document["design"] = Json::parse(
        R"({"background":"blur","blur":10,"border":"none","borderWidth":0,
            "borderColor":{"r":0,"g":0,"b":0},"logoOpacity":1,"logoBackground":"none",
            "logoBackgroundOpacity":1,"logoBackgroundColor":{"r":0,"g":0,"b":0}})");
    return document.dump();
  }();
  const std::pair<const char*, int> answers[] = {
      {"OK\n{\"aspect\":\"r1x1\"}\n", 1}, {"garbage", 0}, {"OK", 0}, {"ERR", 0}};
  for (const auto& [output, status] : answers) {
    core.answer(output, status);
    EXPECT_EQ(codeOf(kEmptyDocument, false), "empty_mark") << output;
    EXPECT_EQ(codeOf("[]", false), "invalid_spec") << output;
    EXPECT_EQ(validateSpec(withBlur, false, {}).document["design"]["blur"], 10.0) << output;
  }
  EXPECT_TRUE(testing::leftoverCoreDocuments().empty());
}

TEST_F(StudioDocumentToolTest, AToolThatCannotStartIsNoCauseToFallBack) {
  // The application's own validator does not answer in place of a broken installation.
  core.answer("OK\n{}\n");
  std::filesystem::permissions(
      core.program(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_THROW(validateSpec(kEmptyDocument, false, {}), ProcessStartError);
  EXPECT_TRUE(testing::leftoverCoreDocuments().empty());
}

}  // namespace
}  // namespace vantle
