/*
 * Compares each embedded asset byte for byte with its file in the source tree, and checks that an
 * unknown name fails with the code for file trouble.
 */
#include "local/terminal/terminal_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "local/channel/json.h"
#include "local/store/store_failure_code.h"
#include "local/terminal/terminal_config.h"

namespace vantle {
namespace {

std::string sourceFile(const std::string& name) {
  std::ifstream in(std::string(VANTLE_SOURCE_DIR) + "/local/assets/terminal/" + name,
                   std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TerminalAssets, AreEmbeddedUnchanged) {
  for (const std::string name : {"job.schema.json", "content041126.json"}) {
    const std::string text = terminalAsset(name);
    // sourceFile() gives an empty string for a file it cannot open, so equality alone would also
    // hold for two empty texts.
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_EQ(text, sourceFile(name)) << name;
    EXPECT_TRUE(Json::parse(text).is_object()) << name;
  }
}

TEST(TerminalAssets, AnUnknownAssetIsAFileFailure) {
  try {
    terminalAsset("missing.json");
    ADD_FAILURE();
  } catch (...) {
    EXPECT_EQ(storeFailureCode(std::current_exception()), "file_access_failed");
  }
}

}  // namespace
}  // namespace vantle
