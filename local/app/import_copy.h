#pragma once

#include <QCoro/QCoroTask>
#include <QIODevice>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantle {

// Bytes copied at a time; the progress is told after each chunk.
inline constexpr std::int64_t kImportChunkBytes = 4 * 1024 * 1024;

// Copies every byte of `source`, from its current position, into a new file `target`. The copy
// runs on a worker, so the event loop goes on while the disk works; the source must not be used
// elsewhere meanwhile. The bytes go to a private name beside the target, their disk write is
// started as each chunk is written, and the file is renamed to `target` only when everything was
// read, written and synced. A failed read, a short or failed write, a failed sync or rename throw
// QuotaException "file_import_failed" and leave no file at either name. Gives the byte count;
// `copied`, if given, is told on the event loop the count so far after chunks are written, and
// the whole count before the copy returns.
QCoro::Task<std::int64_t> copyIntoFile(std::unique_ptr<QIODevice> source, std::string target,
                                       std::function<void(std::int64_t)> copied = {});

}  // namespace vantle
