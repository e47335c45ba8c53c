/*
 * Turns a raster into a complete PNG file in memory. encodePng lays the pixels out as rows with
 * filter bytes, compresses them with the process-wide deflate stream and wraps the result in
 * chunks, for which appendChunk writes the length and the CRC. The stream is the only shared
 * state, so a mutex covers each compression from reset to final size. Every other step works on
 * local buffers.
 */
#include "local/render/png_writer.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string_view>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

// The writer's one deflate stream, made on first use and reset for every picture, so the
// compressor's tables are allocated once per process.
class ZlibCodec {
 public:
  ZlibCodec() {
    if (deflateInit2(&_stream, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw QuotaException("render_failed");
    }
  }
  ~ZlibCodec() { deflateEnd(&_stream); }
  ZlibCodec(const ZlibCodec&) = delete;
  ZlibCodec& operator=(const ZlibCodec&) = delete;

  std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& input) {
    const std::lock_guard lock(_mutex);
    // Reset keeps the allocated tables and settings but zeroes total_out, which the resize below
    // reads as the length of this picture alone.
    if (deflateReset(&_stream) != Z_OK) throw QuotaException("render_failed");
    std::vector<std::uint8_t> output(deflateBound(&_stream, input.size()));
    // zlib declares next_in without const by default; deflate only reads from it.
    _stream.next_in = const_cast<Bytef*>(input.data());
    _stream.avail_in = static_cast<uInt>(input.size());
    _stream.next_out = output.data();
    _stream.avail_out = static_cast<uInt>(output.size());
    // deflateBound guarantees room for the whole stream, so one call finishes it.
    if (deflate(&_stream, Z_FINISH) != Z_STREAM_END) throw QuotaException("render_failed");
    output.resize(_stream.total_out);
    return output;
  }

 private:
  z_stream _stream{};
  std::mutex _mutex;
};

ZlibCodec& zlib() {
  // Initialisation of a local static is thread-safe. If the constructor throws, the next call
  // tries again.
  static ZlibCodec codec;
  return codec;
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// `type` must hold at least four characters, since exactly four bytes are read from it. The length
// field counts the data only.
void appendChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data,
                 std::size_t length) {
  appendBigEndian(out, static_cast<std::uint32_t>(length));
  const auto* typeBytes = reinterpret_cast<const std::uint8_t*>(type.data());
  out.insert(out.end(), typeBytes, typeBytes + 4);
  out.insert(out.end(), data, data + length);
  // The CRC covers type and data but not the length, so the CRC of the type seeds that of the
  // data. For IEND the data is empty and the type's CRC comes back unchanged.
  appendBigEndian(out, pngCrc(data, length, pngCrc(typeBytes, 4)));
}

// Each row is one filter byte 0 (no filter) and the row's pixels copied as a block.
std::vector<std::uint8_t> filteredRows(const Raster& raster) {
  // A 3 x 2 raster has rowBytes 12 and a buffer of (12 + 1) * 2 = 26 bytes.
  const std::size_t rowBytes = static_cast<std::size_t>(raster.width()) * 4;
  std::vector<std::uint8_t> rows((rowBytes + 1) * static_cast<std::size_t>(raster.height()));
  const std::uint8_t* source = raster.pixels().data();
  std::uint8_t* target = rows.data();
  for (int y = 0; y < raster.height(); ++y) {
    *target++ = 0;
    std::memcpy(target, source, rowBytes);
    target += rowBytes;
    source += rowBytes;
  }
  return rows;
}

}  // namespace

std::uint32_t pngCrc(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  // Inverting here undoes the inversion at the return, so a previous result resumes its register.
  // A `crc` of 0 starts from all ones.
  std::uint32_t reg = crc ^ 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    reg ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
  }
  return reg ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> encodePng(const Raster& raster) {
  const std::vector<std::uint8_t> compressed = zlib().compress(filteredRows(raster));

  std::vector<std::uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10};
  // 25 is the IHDR chunk (12 bytes of framing and 13 of data), then 12 bytes of framing each for
  // IDAT and IEND.
  png.reserve(png.size() + 25 + compressed.size() + 12 + 12);

  std::vector<std::uint8_t> header;
  appendBigEndian(header, static_cast<std::uint32_t>(raster.width()));
  appendBigEndian(header, static_cast<std::uint32_t>(raster.height()));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter, no interlace

  appendChunk(png, "IHDR", header.data(), header.size());
  appendChunk(png, "IDAT", compressed.data(), compressed.size());
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace vantle
