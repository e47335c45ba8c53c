#pragma once

// Logo image files of a batch (PNG, JPEG or GIF marks) decoded for the overlay painter.

#include <QCoro/QCoroTask>
#include <string>

#include "local/render/raster.h"

namespace vantle {

// The first frame of the image at `path` as a raster of its own size, straight alpha. The format
// is told from the bytes, not the file name. Any failure (missing or unreadable file, bytes the
// codec cannot decode, an empty frame) throws QuotaException "unsupported_mark".
QCoro::Task<Raster> readLogoImage(std::string path);

}  // namespace vantle
