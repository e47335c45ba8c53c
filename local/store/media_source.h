#pragma once

#include <QCoro/QCoroTask>
#include <QIODevice>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace vantle {

// A video to import, made by the drop zone and the file-picker road and consumed by the import,
// which copies its bytes under the storage root and records it with Intake::addUpload.
// Files on this system need no security-scoped access, so there is no prepare or release step.
struct MediaSource {
  // Shown to the user and used for the extension check.
  std::string name;
  // The byte size of the video, or -1 when the platform cannot tell.
  std::function<QCoro::Task<std::int64_t>()> length;
  // A fresh, opened byte stream of the file.
  std::function<std::unique_ptr<QIODevice>()> openRead;
};

// A source over a file on this computer: its size and a fresh read of it each time. A file that
// is gone or unreadable gives length -1 and no stream, which the import reports.
MediaSource fileMediaSource(std::string name, std::string path);

}  // namespace vantle
