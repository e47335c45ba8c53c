/*
 * Invokes the three picker methods by name on a LinuxHost and passes each pending answer to
 * answerThroughDialog, with a callback that cancels the dialog or chooses files in it. The files
 * chosen are real ones written under a single folder, and picked() reads the expected answer from
 * the same files, so name, size and path are compared together as whole JSON maps.
 */
#include "host/pickers.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/file_dialog_driver_test.h"
#include "host/linux_host.h"
#include "local/testing/test_folders.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using vantle::testing::answerThroughDialog;
using vantle::testing::cancel;
using vantle::testing::choose;

fs::path folder() {
  // Worked out on the first call only, so file() and the dialog's directory agree on one path.
  static const fs::path own =
      vantle::testing::processFolder(fs::path(VANTLE_TEST_OUTPUT_DIR) / "host-pickers");
  return own;
}

fs::path file(const std::string& name, std::size_t size) {
  fs::create_directories(folder());
  const fs::path path = folder() / name;
  // The temporary stream closes at the end of this statement, so the bytes are on disk before a
  // picker or picked() asks for the size.
  std::ofstream(path, std::ios::binary) << std::string(size, 'v');
  return path;
}

Json picked(const fs::path& path) {
  return Json{{"name", path.filename().string()},
              {"bytes", static_cast<long long>(fs::file_size(path))},
              {"uri", fs::absolute(path).string()}};
}

struct PickerCase {
  const char* method;
  const char* pattern;  // one pattern its filter must offer
};

const std::vector<PickerCase> kPickers = {
    {"pickVideos", "*.mkv"}, {"pickVideo", "*.mov"}, {"pickMark", "*.gif"}};

TEST(PickersTest, CancelAnswersNull) {
  LinuxHost host(HostLaunch{});
  for (const PickerCase& c : kPickers) {
    Json answer = answerThroughDialog(host.invoke(c.method), [&](QFileDialog& dialog) {
      EXPECT_TRUE(dialog.nameFilters().join(' ').contains(c.pattern)) << c.method;
      cancel(dialog);
    });
    EXPECT_TRUE(answer.is_null()) << c.method << ' ' << answer.dump();
  }
}

TEST(PickersTest, SinglePickersAnswerNameBytesAndPath) {
  LinuxHost host(HostLaunch{});
  // The upper-case extension passes the filter through the "*.MP4" pattern, and the name must come
  // back with its case unchanged.
  const fs::path video = file("holiday.MP4", 1234);
  const fs::path mark = file("logo.png", 77);
  for (const auto& [method, path] : {std::pair{"pickVideo", video}, std::pair{"pickMark", mark}}) {
    // A structured binding cannot be captured by every compiler the tree is checked with.
    const fs::path chosen = path;
    Json answer = answerThroughDialog(host.invoke(method), [&](QFileDialog& dialog) {
      choose(dialog, QString::fromStdString(chosen.string()));
    });
    EXPECT_EQ(answer, picked(path)) << method;
  }
}

TEST(PickersTest, SeveralVideosAnswerAList) {
  LinuxHost host(HostLaunch{});
  const fs::path first = file("first.mp4", 10);
  const fs::path second = file("second clip.webm", 20);
  Json answer = answerThroughDialog(host.invoke("pickVideos"), [&](QFileDialog& dialog) {
    // The names chosen next are relative, so the directory has to be set first. The quotes keep
    // the space in "second clip.webm" from splitting it.
    dialog.setDirectory(QString::fromStdString(folder().string()));
    choose(dialog, QStringLiteral("\"first.mp4\" \"second clip.webm\""));
  });
  ASSERT_TRUE(answer.is_array()) << answer.dump();
  std::vector<Json> got(answer.begin(), answer.end());
  // Sorted by name so that the order in which the dialog lists the files does not matter.
  std::sort(got.begin(), got.end(), [](const Json& a, const Json& b) {
    return a["name"].get<std::string>() < b["name"].get<std::string>();
  });
  EXPECT_EQ(got, (std::vector<Json>{picked(first), picked(second)}));
}

}  // namespace
}  // namespace vantle
