#pragma once

// The PNG files that the host lays over the video: the overlay and the per-clip caption pictures.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "local/render/raster.h"

namespace vantle {

// The complete PNG file of a raster: 8-bit RGBA, no interlace, one IDAT chunk holding a
// zlib stream (level 6, window bits 15, memory level 8, default strategy) of the unfiltered rows.
// Throws QuotaException "render_failed" when zlib fails.
std::vector<std::uint8_t> encodePng(const Raster& raster);

// CRC-32 as PNG and zlib define it (reflected polynomial 0xEDB88320), computed bit by bit.
// Continue a running CRC by passing the previous result as `crc`.
std::uint32_t pngCrc(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);

}  // namespace vantle
