/*
 * Checks the PNG encoder against independent implementations: zlib's crc32 and uncompress, and
 * Qt's PNG decoder. chunksOf takes a file apart by its length fields, and inflated then recovers
 * the filtered rows from the IDAT data. The tests move from the bare CRC through the exact bytes
 * of tiny files to whole pictures. A failed EXPECT inside a helper marks the running test as
 * failed but lets it continue.
 */
#include "local/render/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QByteArray>
#include <QImage>
#include <cstring>
#include <random>
#include <string>

namespace vantle {
namespace {

struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
  std::uint32_t crc = 0;
};

std::uint32_t readBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Splits a PNG file into its chunks, checking the framing on the way.
std::vector<Chunk> chunksOf(const std::vector<std::uint8_t>& png) {
  const std::vector<std::uint8_t> signature = {137, 80, 78, 71, 13, 10, 26, 10};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  // The smallest chunk is 12 bytes: length, type and CRC at 4 each, with no data. Fewer bytes left
  // over end the loop, and the check after it then reports them.
  while (at + 12 <= png.size()) {
    const std::uint32_t length = readBigEndian(&png[at]);
    Chunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    chunk.data.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
    chunk.crc = readBigEndian(&png[at + 8 + length]);
    chunks.push_back(chunk);
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  return chunks;
}

std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& stream, std::size_t size) {
  // The 16 spare bytes let a stream slightly longer than expected still inflate, so the caller
  // sees the wrong size instead of a buffer error.
  std::vector<std::uint8_t> out(size + 16);
  uLongf outLength = out.size();
  // outLength goes in as the capacity and comes out as the number of bytes written.
  EXPECT_EQ(uncompress(out.data(), &outLength, stream.data(), stream.size()), Z_OK);
  out.resize(outLength);
  return out;
}

QImage decodedByQt(const std::vector<std::uint8_t>& png) {
  const QByteArray bytes(reinterpret_cast<const char*>(png.data()),
                         static_cast<qsizetype>(png.size()));
  // RGBA8888 has the raster's own layout, bytes in the order R, G, B, A with straight alpha, so
  // the two can be compared byte for byte.
  return QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGBA8888);
}

std::vector<std::uint8_t> bytesOf(const QImage& image) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < image.height(); ++y) {
    // Going through constScanLine keeps the result independent of the image's row stride.
    const uchar* line = image.constScanLine(y);
    out.insert(out.end(), line, line + image.width() * 4);
  }
  return out;
}

TEST(PngWriter, CrcMatchesZlibs) {
  const std::string text = "IEND";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // IEND carries no data, so the CRC of its four type letters is the whole chunk's CRC.
  EXPECT_EQ(pngCrc(bytes, text.size()), 0xAE426082u);
  std::vector<std::uint8_t> noise(1000);
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  EXPECT_EQ(pngCrc(noise.data(), noise.size()), crc32(0, noise.data(), noise.size()));
  // A running CRC continues where the first part stopped.
  EXPECT_EQ(pngCrc(noise.data() + 400, 600, pngCrc(noise.data(), 400)),
            pngCrc(noise.data(), noise.size()));
}

TEST(PngWriter, OnePixelFileHasTheExactChunks) {
  const std::vector<std::uint8_t> png = encodePng(Raster(1, 1));
  const std::vector<Chunk> chunks = chunksOf(png);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  // Width 1 and height 1 as four big-endian bytes each, then the five format bytes: 13 in total.
  EXPECT_EQ(chunks[0].data, (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}));
  EXPECT_EQ(chunks[1].type, "IDAT");
  // One row of one transparent black pixel: the filter byte and four zero channels.
  EXPECT_EQ(inflated(chunks[1].data, 5), (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
  for (const Chunk& chunk : chunks) {
    std::vector<std::uint8_t> covered(chunk.type.begin(), chunk.type.end());
    covered.insert(covered.end(), chunk.data.begin(), chunk.data.end());
    EXPECT_EQ(chunk.crc, crc32(0, covered.data(), covered.size())) << chunk.type;
  }
  const std::vector<std::uint8_t> iend(png.end() - 12, png.end());
  EXPECT_EQ(iend, (std::vector<std::uint8_t>{0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60,
                                             0x82}));
}

TEST(PngWriter, RowsAreUnfilteredAndLedByAZeroByte) {
  Raster raster(3, 2);
  for (std::size_t i = 0; i < raster.pixels().size(); ++i) {
    // The 24 pixel bytes become 1 to 24. None is 0, so a zero in the inflated rows can only be a
    // filter byte.
    raster.pixels()[i] = static_cast<std::uint8_t>(i + 1);
  }
  const std::vector<Chunk> chunks = chunksOf(encodePng(raster));
  ASSERT_EQ(chunks.size(), 3u);
  // Two rows of 1 + 12 bytes make 26. The second row's filter byte is at 13 and its pixels start
  // at 14, which is byte 12 of the raster.
  const std::vector<std::uint8_t> rows = inflated(chunks[1].data, 26);
  ASSERT_EQ(rows.size(), 26u);
  EXPECT_EQ(rows[0], 0);
  EXPECT_EQ(rows[13], 0);
  EXPECT_TRUE(std::equal(rows.begin() + 1, rows.begin() + 13, raster.pixels().begin()));
  EXPECT_TRUE(std::equal(rows.begin() + 14, rows.end(), raster.pixels().begin() + 12));
  // The stream is zlib format with a 32 KiB window: CMF 0x78.
  EXPECT_EQ(chunks[1].data[0], 0x78);
}

TEST(PngWriter, QtDecodesTheSameBytes) {
  // Straight alpha of every kind, including colour under alpha 0, must survive unchanged.
  Raster raster(61, 37);
  std::mt19937 random(11);
  for (auto& byte : raster.pixels()) byte = static_cast<std::uint8_t>(random());
  raster.fill(5, 5, 20, 10, 110, 36, 48, 235);
  const QImage image = decodedByQt(encodePng(raster));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 61);
  EXPECT_EQ(image.height(), 37);
  EXPECT_EQ(bytesOf(image), raster.pixels());
}

TEST(PngWriter, LargestFrameRoundTrips) {
  Raster raster(1080, 1080);
  raster.fill(100, 200, 500, 300, 247, 243, 238, 200);
  // Alpha is left at its default of 255, so this band is opaque while the box above it stays
  // translucent.
  raster.fill(0, 0, 1080, 4, 110, 36, 48);
  const std::vector<std::uint8_t> first = encodePng(raster);
  // The shared codec is reset between pictures: a second run gives the same file.
  EXPECT_EQ(encodePng(raster), first);
  EXPECT_EQ(bytesOf(decodedByQt(first)), raster.pixels());
}

}  // namespace
}  // namespace vantle
