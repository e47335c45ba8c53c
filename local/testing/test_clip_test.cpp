/*
 * Runs the real ffmpeg in a temporary folder: two runs onto one path that must succeed, then one
 * that must fail and say why.
 */
#include "local/testing/test_clip.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "local/process/private_temp.h"

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;

TEST(TestClip, MakesTheClipOverAnEarlierFileAndTellsFfmpegsWordsOnAFailure) {
  const PrivateTempDir folder("vantle-test-clip-");
  const fs::path clip = folder.path() / "clip.mp4";
  const ProcessResult first =
      makeClip(clip, {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=0.2"});
  ASSERT_TRUE(first.succeeded()) << first.standardError;
  // The path now exists: without "-y", and with standard input off, ffmpeg would refuse to
  // overwrite it.
  const ProcessResult again =
      makeClip(clip, {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=0.2"});
  EXPECT_TRUE(again.succeeded()) << again.standardError;
  EXPECT_GT(fs::file_size(clip), 0u);

  const ProcessResult wrong =
      makeClip(folder.path() / "wrong.mp4", {"-f", "lavfi", "-i", "no-such-source"});
  EXPECT_FALSE(wrong.succeeded());
  EXPECT_FALSE(wrong.standardError.empty());
}

}  // namespace
}  // namespace vantle::testing
