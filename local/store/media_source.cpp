#include "local/store/media_source.h"

#include <QFile>
#include <QString>
#include <filesystem>
#include <system_error>

namespace vantle {

MediaSource fileMediaSource(std::string name, std::string path) {
  MediaSource source;
  source.name = std::move(name);
  source.length = [path]() -> QCoro::Task<std::int64_t> {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    co_return error ? -1 : static_cast<std::int64_t>(size);
  };
  source.openRead = [path]() -> std::unique_ptr<QIODevice> {
    auto file = std::make_unique<QFile>(QString::fromStdString(path));
    if (!file->open(QIODevice::ReadOnly)) return nullptr;
    return file;
  };
  return source;
}

}  // namespace vantle
