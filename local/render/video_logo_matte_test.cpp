/*
 * Checks the background removal at two levels: the colour functions on small hand-made pixel
 * strings, and matteLogo from end to end on short clips. The clips are made by running ffmpeg in a
 * temporary directory, and the finished movie is decoded by ffmpeg again so that single alpha
 * bytes can be compared. Failure tests feed bad input or change the search path, which is state of
 * the whole process, so clips are made before the path changes. The end-to-end tests need ffmpeg
 * and ffprobe on that path.
 */
#include "local/render/video_logo_matte.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Any two of these four colours differ by 255 in two channels, 510 in sum, so none is near another
// and corners agree only when they are equal.
const Rgb kRed{255, 0, 0};
const Rgb kGreen{0, 255, 0};
const Rgb kWhite{255, 255, 255};
const Rgb kBlue{0, 0, 255};

// Frames of `width` pixels holding the given colours with an opaque alpha.
std::string frames(const std::vector<Rgb>& pixels) {
  std::string out;
  for (const Rgb& p : pixels) {
    // The casts are required, since a braced list does not narrow int to char. Where char is
    // signed, 255 is stored as -1, which is the same byte 0xFF.
    out += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b),
            static_cast<char>(255)};
  }
  return out;
}

TEST(MatteColoursTest, NearMeansLessThan140Apart) {
  EXPECT_TRUE(_near(kGreen, kGreen));
  EXPECT_TRUE(_near(kGreen, {100, 216, 0}));   // 100 + 39 = 139
  EXPECT_FALSE(_near(kGreen, {100, 215, 0}));  // 140
  // The limit is on the sum, not on one channel: 47 + 47 + 46 = 140 is already too far, and one
  // step less on a single channel gives 139.
  EXPECT_FALSE(_near({0, 0, 0}, {47, 47, 46}));
  EXPECT_TRUE(_near({0, 0, 0}, {47, 46, 46}));
}

TEST(MatteColoursTest, BackgroundIsTheCornerMostCornersAgreeWith) {
  struct Case {
    const char* what;
    std::vector<Rgb> pixels;  // two frames of 2 x 2: corners at 0, 1 and 6, 7
    Rgb background;
  };
  const Rgb x{9, 9, 9};  // never a corner
  // In "two and two" blue sits at 0 and 7 and white at 1 and 6, two votes each, so blue wins as
  // the earlier corner. Pixels 2 to 5 hold the inner rows; if they voted, the four equal `x` would
  // win there.
  const std::vector<Case> cases = {
      {"all green", {kGreen, kGreen, x, x, x, x, kGreen, kGreen}, kGreen},
      {"three red", {kRed, kRed, x, x, x, x, kRed, kWhite}, kRed},
      {"top-left alone", {kWhite, kRed, x, x, x, x, kRed, kRed}, kRed},
      {"all different", {kRed, kGreen, x, x, x, x, kBlue, kWhite}, kRed},
      {"two and two", {kBlue, kWhite, x, x, x, x, kWhite, kBlue}, kBlue},
  };
  for (const Case& c : cases) EXPECT_EQ(_background(frames(c.pixels), 2), c.background) << c.what;
}

TEST(MatteColoursTest, OneFrameLosesTheColourOfItsCorners) {
  // A 3 x 2 frame on green: the near-green pixel clears with the ground, the red one stays, and
  // every pixel keeps its colour.
  const Rgb nearGreen{100, 216, 0};
  // The corners are pixels 0, 2, 3 and 5, all green. Pixel 4 is 100 + 39 = 139 away from green,
  // just inside the limit, and pixel 1 is far outside it.
  std::string frame = frames({kGreen, kRed, kGreen, kGreen, nearGreen, kGreen});
  removeBackground(frame, 3);
  std::string wanted = frames({kGreen, kRed, kGreen, kGreen, nearGreen, kGreen});
  // Four bytes a pixel with alpha last: pixel 4 has its alpha at byte 4 * 4 + 3 = 19. Only that
  // byte changes, so the comparison also proves that the colour bytes stay.
  for (const int clear : {0, 2, 3, 4, 5}) wanted[clear * 4 + 3] = 0;
  EXPECT_EQ(frame, wanted);
}

// Sets the search path for one test and puts the old one back afterwards.
class ScopedPath {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer hold it after the change.
  explicit ScopedPath(const std::string& value) : _previous(std::getenv("PATH")) {
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", _previous.c_str(), 1); }

 private:
  std::string _previous;
};

class MatteLogoTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE needs a function returning void and leaves only this helper. After a failed ffmpeg
  // run the test is marked failed but its body goes on.
  static void ffmpeg(std::vector<std::string> arguments) {
    ProcessRequest request;
    request.program = "ffmpeg";
    request.arguments = {"-v", "error", "-y"};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    const ProcessResult result = runProcessSync(request);
    ASSERT_TRUE(result.succeeded()) << result.standardError;
  }

  // A logo on plain green, with a red square at (x, y), one second at 8 frames a second.
  fs::path logo(const std::string& name, int width, int height, int x, int y,
                const std::string& codec) {
    const fs::path path = _dir.path() / name;
    // The square covers x to x + 11 and y to y + 11. The callers pass even positions, so its edges
    // fall on the 2 x 2 blocks that share one colour sample in yuv420p and no mixed colour appears
    // around it.
    const std::string source = "color=c=0x00FF00:s=" + std::to_string(width) + "x" +
                               std::to_string(height) + ":r=8:d=1,drawbox=x=" + std::to_string(x) +
                               ":y=" + std::to_string(y) + ":w=12:h=12:color=red:t=fill";
    ffmpeg({"-f", "lavfi", "-i", source, "-c:v", codec, "-pix_fmt", "yuv420p", path.string()});
    return path;
  }

  // The first frame of a movie as RGBA bytes, at the stream's own size.
  static std::string firstFrame(const fs::path& movie) {
    // Without -noautorotate ffmpeg would turn a frame whose stream carries a rotation. The exit
    // status is not looked at here; callers assert the byte count before they read pixels.
    ProcessRequest request;
    request.program = "ffmpeg";
    request.arguments = {"-v", "error", "-noautorotate", "-i",       movie.string(), "-frames:v",
                         "1",  "-f",    "rawvideo",      "-pix_fmt", "rgba",         "pipe:1"};
    return runProcessSync(request).standardOutput;
  }
  static unsigned alphaAt(const std::string& frame, int width, int x, int y) {
    // The cast keeps an opaque 255 from reading as -1 where char is signed. For (32, 24) in a
    // frame 64 wide the byte is (24 * 64 + 32) * 4 + 3 = 6275; `at` throws beyond the end.
    return static_cast<unsigned char>(frame.at((static_cast<std::size_t>(y) * width + x) * 4 + 3));
  }

  std::string matteCode(const fs::path& source) {
    try {
      // Only QuotaException is turned into a code. A ProcessStartError passes through, so a
      // program that cannot start is not mistaken for "render_failed".
      runToEnd(matteLogo(source.string(), output()));
    } catch (const QuotaException& failure) {
      return failure.code();
    }
    return "no failure";
  }
  std::string output() const { return (_dir.path() / "out" / "movie.mp4.matte.mov").string(); }

  PrivateTempDir _dir{"video-logo-matte-test-"};
};

TEST_F(MatteLogoTest, PlainBackgroundBecomesTransparent) {
  const fs::path source = logo("logo.mkv", 64, 48, 26, 18, "ffv1");

  EXPECT_EQ(runToEnd(matteLogo(source.string(), output())), output());

  ProcessRequest probe;
  probe.program = "ffprobe";
  probe.arguments = {"-v",  "error",   "-show_entries", "stream=codec_name,width,height",
                     "-of", "csv=p=0", output()};
  EXPECT_EQ(runProcessSync(probe).standardOutput, "qtrle,64,48\n");
  // One second at 8 frames a second gives 8 frames of 12288 bytes, 98304 in all.
  EXPECT_EQ(fs::file_size(output() + ".rgba"), 8u * 64 * 48 * 4);  // 8 frames beside the movie

  const std::string frame = firstFrame(output());
  ASSERT_EQ(frame.size(), 64u * 48 * 4);
  // The four corners and one ground pixel left of the square, which spans 26 to 37 across and 18
  // to 29 down; (32, 24) below lies inside it.
  for (const auto& [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {10, 24}}) {
    EXPECT_EQ(alphaAt(frame, 64, x, y), 0u) << x << "," << y;
  }
  EXPECT_EQ(alphaAt(frame, 64, 32, 24), 255u);
  // Only a lower bound, since the way through yuv420p may shift the red value a little.
  EXPECT_GT(static_cast<unsigned char>(frame[(24 * 64 + 32) * 4]), 200);  // still red
}

TEST_F(MatteLogoTest, RotatedStreamKeepsItsCodedSize) {
  // The red square sits on the left of a 64 x 32 stream that players show turned on its side.
  const fs::path plain = logo("plain.mp4", 64, 32, 2, 10, "libx264");
  const fs::path rotated = _dir.path() / "rotated.mp4";
  ffmpeg({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated.string()});

  runToEnd(matteLogo(rotated.string(), output()));

  const std::string frame = firstFrame(output());
  // A turned frame of 32 x 64 would have the same 8192 bytes, so the size alone does not show the
  // orientation. The three pixels do: the square must still span 2 to 13 across and 10 to 21 down.
  ASSERT_EQ(frame.size(), 64u * 32 * 4);
  EXPECT_EQ(alphaAt(frame, 64, 8, 16), 255u);
  EXPECT_EQ(alphaAt(frame, 64, 56, 16), 0u);
  EXPECT_EQ(alphaAt(frame, 64, 8, 2), 0u);
}

TEST_F(MatteLogoTest, UnreadableOrTooNarrowLogosFail) {
  const fs::path garbage = _dir.path() / "garbage.mov";
  std::ofstream(garbage) << "no video here";
  EXPECT_EQ(matteCode(garbage), "render_failed");

  const fs::path narrow = _dir.path() / "narrow.mkv";
  // The change to rgb24 comes before the crop, because with shared colour samples the crop works
  // in steps of two pixels and would not give a width of 1.
  ffmpeg({"-f", "lavfi", "-i", "color=s=2x16:d=0.5", "-vf", "format=rgb24,crop=1:16:0:0", "-c:v",
          "ffv1", narrow.string()});
  EXPECT_EQ(matteCode(narrow), "render_failed");
  EXPECT_FALSE(fs::exists(output() + ".rgba"));  // it stopped before decoding
}

TEST_F(MatteLogoTest, DecodeThatIsNoWholeNumberOfFramesFails) {
  const fs::path source = logo("logo.mkv", 64, 32, 26, 10, "ffv1");
  // A stand-in decoder that writes two and a half frames of 64 x 32; ffprobe stays the real one.
  const fs::path bin = _dir.path() / "bin";
  fs::create_directory(bin);
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is run. It writes 20480 bytes, 2.5 times 64 * 32 * 4 = 8192, and exits with 0, which leaves
  // the size as the reason to fail.
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\nhead -c 20480 /dev/zero\n";
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  // `bin` goes in front so its ffmpeg is found first; the rest of the path stays for ffprobe, sh
  // and head. The source clip above had to be made with the real ffmpeg.
  const ScopedPath path(bin.string() + ":" + std::getenv("PATH"));

  EXPECT_EQ(matteCode(source), "render_failed");
  EXPECT_FALSE(fs::exists(output() + ".rgba"));
}

TEST_F(MatteLogoTest, MissingProgramIsThePlatformsFailure) {
  const fs::path source = logo("logo.mkv", 64, 32, 26, 10, "ffv1");
  const fs::path empty = _dir.path() / "empty";
  fs::create_directory(empty);
  // The path now holds one empty directory, so neither program can be found. The clip itself is
  // good, which leaves the start as the only thing that can fail.
  const ScopedPath path(empty.string());
  EXPECT_THROW(runToEnd(matteLogo(source.string(), output())), ProcessStartError);
}

}  // namespace
}  // namespace vantle
