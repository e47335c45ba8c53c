#include "local/render/logo_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstring>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

Raster decodeFirstFrame(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw QuotaException("unsupported_mark");
  QByteArray bytes = file.readAll();
  file.close();

  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  // Without a format the reader looks at the content only, so a text file named ".png" fails.
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QImage frame = reader.read();  // an animated image gives its first frame
  if (frame.isNull() || frame.width() < 1 || frame.height() < 1) {
    throw QuotaException("unsupported_mark");
  }
  const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
  if (rgba.isNull() || rgba.constBits() == nullptr) throw QuotaException("unsupported_mark");

  Raster raster(rgba.width(), rgba.height());
  const std::size_t rowBytes = static_cast<std::size_t>(rgba.width()) * 4;
  for (int y = 0; y < rgba.height(); ++y) {
    std::memcpy(raster.at(0, y), rgba.constScanLine(y), rowBytes);
  }
  return raster;
}

}  // namespace

QCoro::Task<Raster> readLogoImage(std::string path) {
  co_return decodeFirstFrame(QString::fromStdString(path));
}

}  // namespace vantle
