/*
 * Feeds image files to readLogoImage and checks the raster or the error code that comes back. Each
 * test gets a fresh temporary folder from the fixture, puts its input there with QImage or as raw
 * bytes, and runs the coroutine to completion with runToEnd. Success is judged pixel by pixel
 * through pixelAt, failure by the code of the QuotaException that codeOf catches.
 */
#include "local/render/logo_image.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <array>
#include <fstream>
#include <string>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"

namespace vantle {
namespace {

using Pixel = std::array<int, 4>;

// Widens the four channel bytes to int, so that a failed comparison prints numbers and EXPECT_NEAR
// can subtract them.
Pixel pixelAt(const Raster& raster, int x, int y) {
  const std::uint8_t* p = raster.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

class LogoImageTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const {
    return _folder.filePath(QString::fromStdString(name)).toStdString();
  }

  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = path(name);
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the path is returned. Binary mode keeps them unchanged.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // Gives "read" when decoding succeeds. An exception of another type is not caught here and fails
  // the test.
  std::string codeOf(const std::string& file) const {
    try {
      runToEnd(readLogoImage(file));
    } catch (const QuotaException& error) {
      return error.code();
    }
    return "read";
  }

 private:
  QTemporaryDir _folder;
};

TEST_F(LogoImageTest, KeepsThePngsStraightAlpha) {
  // The format must not be premultiplied: 10, 20, 30 at alpha 1 would round to 0 there and the
  // colours checked below would be lost.
  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  image.setPixel(0, 0, qRgba(200, 100, 50, 128));
  image.setPixel(1, 0, qRgba(255, 255, 255, 255));
  image.setPixel(2, 1, qRgba(10, 20, 30, 1));
  const std::string file = path("mark.png");
  ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG"));

  const Raster raster = runToEnd(readLogoImage(file));
  ASSERT_EQ(raster.width(), 3);
  ASSERT_EQ(raster.height(), 2);
  EXPECT_EQ(pixelAt(raster, 0, 0), (Pixel{200, 100, 50, 128}));  // full colour at half alpha
  EXPECT_EQ(pixelAt(raster, 1, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixelAt(raster, 2, 1), (Pixel{10, 20, 30, 1}));
  EXPECT_EQ(pixelAt(raster, 0, 1)[3], 0);
}

TEST_F(LogoImageTest, ReadsAJpegAsOpaque) {
  QImage image(16, 8, QImage::Format_RGB32);
  image.fill(qRgb(200, 40, 30));
  // Named .png: the bytes, not the name, tell the format.
  const std::string file = path("photo.png");
  ASSERT_TRUE(image.save(QString::fromStdString(file), "JPEG", 95));

  const Raster raster = runToEnd(readLogoImage(file));
  ASSERT_EQ(raster.width(), 16);
  ASSERT_EQ(raster.height(), 8);
  const Pixel p = pixelAt(raster, 8, 4);
  // JPEG is lossy, so the colours may be off by a few steps.
  EXPECT_NEAR(p[0], 200, 6);
  EXPECT_NEAR(p[1], 40, 6);
  EXPECT_NEAR(p[2], 30, 6);
  EXPECT_EQ(p[3], 255);
}

// A 2 x 2 animated GIF of two frames: red, green, blue and a transparent pixel, then all blue.
// The LZW data sends a clear code every two pixels, so every code stays 3 bits wide.
std::string animatedGif() {
  std::string gif = "GIF89a";
  const auto u16 = [&](int value) {
    gif.push_back(static_cast<char>(value & 0xFF));
    gif.push_back(static_cast<char>(value >> 8));
  };
  const auto bytes = [&](std::initializer_list<int> values) {
    for (const int value : values) gif.push_back(static_cast<char>(value));
  };
  u16(2);
  u16(2);
  bytes({0x91, 0, 0});  // a global table of 4 colours
  bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  bytes({0x21, 0xFF, 0x0B});
  gif += "NETSCAPE2.0";
  bytes({0x03, 0x01, 0x00, 0x00, 0x00});
  const auto frame = [&](std::array<int, 4> pixels, bool transparent) {
    bytes({0x21, 0xF9, 0x04, transparent ? 0x05 : 0x04, 10, 0, 3, 0});
    bytes({0x2C, 0, 0, 0, 0});
    u16(2);
    u16(2);
    bytes({0x00, 0x02});
    const int codes[] = {4, pixels[0], pixels[1], 4, pixels[2], pixels[3], 5};
    unsigned bits = 0;
    int count = 0;
    std::string data;
    for (const int code : codes) {
      // Codes are packed from the lowest bit up. In the first frame 4, 0, 1, 4, 2, 3, 5 make 21
      // bits, stored as 0x44, 0xA8, 0x15.
      bits |= static_cast<unsigned>(code) << count;
      count += 3;
      while (count >= 8) {
        data.push_back(static_cast<char>(bits & 0xFF));
        bits >>= 8;
        count -= 8;
      }
    }
    // Flushes the last bits, 5 of them here, padded with zeros.
    if (count > 0) data.push_back(static_cast<char>(bits & 0xFF));
    gif.push_back(static_cast<char>(data.size()));
    gif += data;
    gif.push_back(0);
  };
  frame({0, 1, 2, 3}, true);
  // All blue, so a reader that returned this frame would fail the red and green checks.
  frame({2, 2, 2, 2}, false);
  gif.push_back(0x3B);
  return gif;
}

TEST_F(LogoImageTest, TakesTheFirstFrameOfAnAnimatedGif) {
  const Raster raster = runToEnd(readLogoImage(write("moving.gif", animatedGif())));
  ASSERT_EQ(raster.width(), 2);
  ASSERT_EQ(raster.height(), 2);
  EXPECT_EQ(pixelAt(raster, 0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(raster, 1, 0), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(pixelAt(raster, 0, 1), (Pixel{0, 0, 255, 255}));
  // Only alpha is checked, as the colour under a fully transparent pixel does not matter.
  EXPECT_EQ(pixelAt(raster, 1, 1)[3], 0);
}

TEST_F(LogoImageTest, AnythingUnreadableIsAnUnsupportedMark) {
  EXPECT_EQ(codeOf(write("notes.png", "these are words, not pixels\n")), "unsupported_mark");
  EXPECT_EQ(codeOf(write("empty.png", "")), "unsupported_mark");
  // 20 bytes end inside the colour table, 7 bytes into its 12, before any frame begins.
  EXPECT_EQ(codeOf(write("cut.gif", animatedGif().substr(0, 20))), "unsupported_mark");
  EXPECT_EQ(codeOf(path("missing.png")), "unsupported_mark");
  EXPECT_EQ(codeOf(path("")), "unsupported_mark");  // the folder itself
}

}  // namespace
}  // namespace vantle
