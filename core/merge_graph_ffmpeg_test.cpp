// The merge graph is only worth its bytes if ffmpeg runs it: two generated clips of different
// sizes and rates and an overlay PNG, merged and encoded for real.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "core/tool_process_test.h"

namespace core::testing {
namespace {

void generate(const QStringList& args) {
  const auto run = runProgram("ffmpeg", QStringList{"-y", "-v", "error"} + args);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
}

TEST(CoreMergeGraph, RunsThroughFfmpeg) {
  QDir().mkpath(VANTLE_TEST_OUTPUT_DIR);
  QTemporaryDir dir(QStringLiteral(VANTLE_TEST_OUTPUT_DIR "/core-graph-XXXXXX"));
  const auto a = dir.filePath("a.mp4");
  const auto b = dir.filePath("b.mp4");
  const auto mark = dir.filePath("mark.png");
  const auto movie = dir.filePath("merged.mp4");
  generate({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=1.5", "-pix_fmt", "yuv420p", a});
  generate({"-f", "lavfi", "-i", "testsrc2=s=120x160:r=30:d=2", "-pix_fmt", "yuv420p", b});
  generate({"-f", "lavfi", "-i", "color=c=white@0.5:s=72x128,format=rgba", "-frames:v", "1", mark});

  const auto graph =
      runTool({"graph", "1.5,2", "0.25", "0.25", "0.5", "wipeleft", "72", "128", "2"});
  ASSERT_EQ(graph.status, 0);
  const auto merge =
      runProgram("ffmpeg", {"-y", "-v", "error", "-i", a, "-i", b, "-i", mark, "-filter_complex",
                            QString::fromUtf8(graph.out.trimmed()), "-map", "[out]", "-c:v",
                            "libx264", "-preset", "ultrafast", movie});
  ASSERT_EQ(merge.status, 0) << merge.err.toStdString();
  EXPECT_EQ(merge.err, "");

  // Kept lengths 1 and 1.5 joined by a 0.5 s transition: 2 s at 30 frames a second (ffmpeg may
  // keep one frame more at a cut).
  const auto probe = runProgram(
      "ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height,nb_read_frames", "-of", "csv=p=0", movie});
  const auto fields = probe.out.trimmed().split(',');
  ASSERT_EQ(fields.size(), 3) << probe.out.toStdString();
  EXPECT_EQ(fields[0], "72");
  EXPECT_EQ(fields[1], "128");
  EXPECT_NEAR(fields[2].toInt(), 60, 1);
}

}  // namespace
}  // namespace core::testing
