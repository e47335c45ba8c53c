#pragma once

#include <QCoro/QCoroTask>
#include <QIODevice>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantle {

// Bytes read and written at a time; the event loop runs between two chunks.
inline constexpr std::int64_t kImportChunkBytes = 4 * 1024 * 1024;

// Copies every byte of `source` into a new file `target`. The bytes go to a private name beside
// the target, are synced to the disk as they are written (so the final sync is short and never
// holds up the event loop for long), and the file is renamed to `target` only when everything was
// read, written and synced. A failed read, a short or failed write, a failed sync or rename throw
// QuotaException "file_import_failed" and leave no file at either name. Gives the byte count;
// `copied`, if given, is told the count so far after each chunk is written.
QCoro::Task<std::int64_t> copyIntoFile(std::unique_ptr<QIODevice> source, std::string target,
                                       std::function<void(std::int64_t)> copied = {});

}  // namespace vantle
