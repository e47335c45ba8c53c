#pragma once

#include <QCoro/QCoroTask>
#include <QIODevice>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "local/process/file_descriptor.h"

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

// The file at `path` opened for reading, if it is a regular file. The open does not wait for what
// the name turns out to be (a FIFO nobody writes to would hold it forever) and the type is checked
// on the opened descriptor, so the name cannot be swapped in between; the descriptor reads
// blocking. Anything else, or a failed open, gives a closed descriptor.
FileDescriptor openRegularFile(const std::string& path);

// A source over a file on this computer: its size and a fresh read of it each time. A file that
// is gone, unreadable or not a regular file gives length -1 and no stream, which the import
// reports.
MediaSource fileMediaSource(std::string name, std::string path);

}  // namespace vantle
