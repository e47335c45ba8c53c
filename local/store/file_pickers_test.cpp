/*
 * Drives the pickers against a FakeHost with scripted replies and failures, running each task with
 * runToEnd and comparing the result. A method the fake was given no answer for acts as missing
 * from the host, which is how the fallback is reached.
 */
#include "local/store/file_pickers.h"

#include <gtest/gtest.h>

#include <functional>

#include "local/channel/run_to_end.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

using testing::FakeHost;

// Three of the nine entries survive, in reply order. c.mov loses only its uri, since that field is
// optional, while a wrong name or bytes drops the whole entry; the size of f.mov is the largest
// unsigned 64-bit value, which does not fit the signed field.
TEST(PickVideoFiles, KeepsWellFormedEntriesOnly) {
  FakeHost host;
  host.answer("pickVideos", Json::parse(R"([
    {"name": "a.mp4", "bytes": 1200},
    {"name": 7, "bytes": 10},
    {"name": "b.mov", "bytes": 30, "uri": "/home/u/b.mov"},
    {"name": "c.mov", "bytes": 40, "uri": 12},
    {"name": "d.mov", "bytes": 1.5},
    {"name": "e.mov"},
    {"name": "f.mov", "bytes": 18446744073709551615},
    "g.mov",
    null
  ])"));
  const std::vector<PickedVideo> expected = {
      {"a.mp4", 1200, std::nullopt},
      {"b.mov", 30, "/home/u/b.mov"},
      {"c.mov", 40, std::nullopt},
  };
  EXPECT_EQ(runToEnd(pickVideoFiles(host)), expected);
}

TEST(PickVideoFiles, CancelledOrFailedPickerIsAnEmptyList) {
  FakeHost cancelled;
  cancelled.answer("pickVideos", nullptr);
  EXPECT_TRUE(runToEnd(pickVideoFiles(cancelled)).empty());

  FakeHost failing;
  failing.fail("pickVideos", "picker_failed");
  // This answer must stay unused: if a failure fell back as a missing method does, the list would
  // hold a.mp4.
  failing.answer("pickVideo", {{"name", "a.mp4"}, {"bytes", 1}});
  EXPECT_TRUE(runToEnd(pickVideoFiles(failing)).empty());
  EXPECT_TRUE(failing.callsOf("pickVideo").empty());
}

TEST(PickVideoFiles, HostWithoutTheMethodFallsBackToTheSingleFilePicker) {
  FakeHost host;
  host.answer("pickVideo", {{"name", "a.mp4"}, {"bytes", 5}, {"uri", "/v/a.mp4"}});
  EXPECT_EQ(runToEnd(pickVideoFiles(host)), (std::vector<PickedVideo>{{"a.mp4", 5, "/v/a.mp4"}}));

  FakeHost cancelled;
  cancelled.answer("pickVideo", nullptr);
  EXPECT_TRUE(runToEnd(pickVideoFiles(cancelled)).empty());

  // Neither method is known here: the two calls are pickVideos and then pickVideo, and the second
  // miss gives an empty list.
  FakeHost bare;
  EXPECT_TRUE(runToEnd(pickVideoFiles(bare)).empty());
  EXPECT_EQ(bare.calls().size(), 2u);
}

// Runs every reply against both pickers, which must accept and refuse the same shapes; a fresh
// host for each case keeps the answers apart.
TEST(SingleFilePickers, AcceptOnlyANamedSizedMap) {
  using Picker = std::function<QCoro::Task<std::optional<PickedVideo>>(HostChannel&)>;
  const struct {
    const char* method;
    Picker pick;
  } pickers[] = {{"pickVideo", pickVideoFile}, {"pickMark", pickMarkFile}};
  const struct {
    const char* reply;
    std::optional<PickedVideo> expected;
  } cases[] = {
      {R"({"name": "logo.png", "bytes": 99, "uri": "/p/logo.png"})",
       PickedVideo{"logo.png", 99, "/p/logo.png"}},
      {R"({"name": "logo.png", "bytes": 99, "uri": null})", PickedVideo{"logo.png", 99, {}}},
      {R"({"name": "logo.png", "bytes": 99, "uri": ["x"]})", PickedVideo{"logo.png", 99, {}}},
      {R"({"name": "logo.png", "bytes": "99"})", std::nullopt},
      {R"({"name": null, "bytes": 99})", std::nullopt},
      {R"({"bytes": 99})", std::nullopt},
      {R"(["logo.png", 99])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& picker : pickers) {
    for (const auto& c : cases) {
      FakeHost host;
      host.answer(picker.method, Json::parse(c.reply));
      EXPECT_EQ(runToEnd(picker.pick(host)), c.expected) << picker.method << " " << c.reply;
    }
    FakeHost failing;
    failing.fail(picker.method, "picker_failed");
    EXPECT_EQ(runToEnd(picker.pick(failing)), std::nullopt) << picker.method;
    FakeHost missing;
    EXPECT_EQ(runToEnd(picker.pick(missing)), std::nullopt) << picker.method;
    // One call shows that a single-file picker has no further fallback.
    EXPECT_EQ(missing.callsOf(picker.method).size(), 1u);
  }
}

}  // namespace
}  // namespace vantle
