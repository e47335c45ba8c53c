// Logo marks of the open batch: the kind by extension, the file-signature check, the copy under
// "marks", and the stored default logo as a mark.

#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/process/file_descriptor.h"
#include "local/process/on_worker.h"
#include "local/store/caption_settings.h"
#include "local/store/intake.h"
#include "local/store/intake_rows.h"
#include "local/store/media_source.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMarkName = 180;

std::string markKind(const std::optional<std::string>& extension) {
  if (extension) {
    if (*extension == "png") return "png";
    if (*extension == "jpg" || *extension == "jpeg") return "jpeg";
    for (const char* video : {"gif", "mp4", "mov", "webm", "mkv"}) {
      if (*extension == video) return "video";
    }
  }
  throw QuotaException("unsupported_mark");
}

// The largest logo file taken, as for the default logo: a mark is read whole by every render.
constexpr std::int64_t kMaxMarkBytes = 64LL * 1024 * 1024;

// Up to the first 8 bytes of the file; none without a path or when it cannot be read or is no
// regular file.
std::string head(const std::optional<std::string>& path) {
  if (!path) return {};
  FileDescriptor file = openRegularFile(*path);
  std::array<char, 8> bytes{};
  std::size_t got = 0;
  while (file.open() && got < bytes.size()) {
    const ssize_t read = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  return std::string(bytes.data(), got);
}

// Whether the first bytes of a video logo are those of its container: a GIF picture, an MP4 or
// QuickTime box, or the EBML header of WebM and Matroska.
bool videoSignature(const std::string& extension, const std::vector<std::uint8_t>& start) {
  auto bytesAt = [&](std::size_t at, std::string_view expected) {
    return start.size() >= at + expected.size() &&
           std::equal(expected.begin(), expected.end(), start.begin() + static_cast<long>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  if (extension == "gif") return isLogoImage(start) && bytesAt(0, "GIF8");
  if (extension == "webm" || extension == "mkv") return bytesAt(0, "\x1A\x45\xDF\xA3");
  for (std::string_view box : {"ftyp", "moov", "mdat", "wide", "free", "skip"}) {
    if (bytesAt(4, box)) return true;
  }
  return false;
}

// A logo copied under "marks", or the code that refused it.
struct MarkCopy {
  std::optional<std::string> refusal;
  std::int64_t size = 0;
};

// Copies the picked file to `target` through target + ".writing", on a worker: a regular file of
// at most kMaxMarkBytes whose first bytes fit its kind. Nothing is left at either name on a
// refusal.
MarkCopy copyMark(const std::string& from, const std::string& target, const std::string& extension,
                  const std::string& kind) {
  FileDescriptor source = openRegularFile(from);
  struct stat facts {};
  if (!source.open() || ::fstat(source.get(), &facts) != 0) return {"unsupported_mark"};
  if (facts.st_size > kMaxMarkBytes) return {"file_too_large"};
  const std::string writing = target + ".writing";
  FileDescriptor out(
      ::open(writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.open()) return {"file_import_failed"};
  MarkCopy copy;
  std::vector<std::uint8_t> start;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t read = ::read(source.get(), buffer.data(), buffer.size());
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) copy.refusal = "file_import_failed";
    if (read <= 0) break;
    // The file may have grown since it was measured.
    if (read > kMaxMarkBytes - copy.size) {
      copy.refusal = "file_too_large";
      break;
    }
    const std::size_t wanted = kLogoSignatureBytes - std::min(start.size(), kLogoSignatureBytes);
    start.insert(start.end(), buffer.begin(),
                 buffer.begin() + static_cast<long>(std::min<std::size_t>(wanted, read)));
    for (ssize_t done = 0; done < read && !copy.refusal;) {
      const ssize_t written = ::write(out.get(), buffer.data() + done, read - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) copy.refusal = "file_import_failed";
      done += std::max<ssize_t>(written, 0);
    }
    if (copy.refusal) break;
    copy.size += read;
  }
  const bool fits = kind == "video" ? videoSignature(extension, start) : isLogoImage(start);
  if (!copy.refusal && (copy.size < 1 || !fits)) copy.refusal = "unsupported_mark";
  if (!copy.refusal && (::fdatasync(out.get()) != 0 || ::close(out.release()) != 0 ||
                        ::rename(writing.c_str(), target.c_str()) != 0)) {
    copy.refusal = "file_import_failed";
  }
  if (copy.refusal) ::unlink(writing.c_str());
  return copy;
}

// The kind of a logo file whose bytes are what its name says, else a coded refusal. Video logos
// are decoded by the renderer, which checks them itself.
std::string validatedKind(const std::optional<std::string>& extension, std::int64_t bytes,
                          const std::optional<std::string>& path) {
  const std::string kind = markKind(extension);
  if (bytes < 1) throw QuotaException("file_too_large");
  if (kind == "video") return kind;
  const std::string start = head(path);
  static const std::string kPng("\x89PNG\r\n\x1a\n", 8);
  static const std::string kJpeg("\xff\xd8\xff", 3);
  const bool fits = kind == "png" ? start == kPng : start.starts_with(kJpeg);
  if (!fits) throw QuotaException("unsupported_mark");
  return kind;
}

// The last `count` code points of the name.
std::string lastCodePoints(const std::string& name, std::size_t count) {
  if (codePointCount(name) <= count) return name;
  const auto points = decodeUtf8WithReplacement(name);
  return encodeUtf8(std::u32string_view(points).substr(points.size() - count));
}

}  // namespace

MarkReference Intake::addMark(std::int64_t bytes, const std::string& name,
                              const std::optional<std::string>& path) {
  const std::string kind = validatedKind(_extension(name), bytes, path);
  MarkReference mark{newId(), kind};
  _ledger.transaction([&] {
    const auto batchId = _openBatch();
    SQLite::Statement insert(_ledger.database(),
                             "INSERT INTO marks (id, batch_id, kind, name, object_key, status, "
                             "declared_bytes, stored_bytes) VALUES (?, ?, ?, ?, ?, 'ready', ?, ?)");
    insert.bind(1, mark.id);
    insert.bind(2, batchId);
    insert.bind(3, kind);
    insert.bind(4, lastCodePoints(name, kMaxMarkName));
    intake_rows::bindText(insert, 5, path);
    insert.bind(6, static_cast<int64_t>(bytes));
    insert.bind(7, static_cast<int64_t>(bytes));
    insert.exec();
  });
  return mark;
}

QCoro::Task<MarkReference> Intake::importMark(PickedVideo picked) {
  const auto extension = _extension(picked.name);
  if (!_ledger.storageRoot() || !picked.uri) {
    co_return addMark(picked.bytes, picked.name, picked.uri);
  }
  // The picked file is read only on the worker: it may be large, slow, or no file at all.
  const std::string kind = markKind(extension);
  if (picked.bytes < 1) throw QuotaException("file_too_large");
  const fs::path copy = fs::path(*_ledger.storageRoot()) / "marks" / (newId() + "." + *extension);
  std::error_code made;
  fs::create_directories(copy.parent_path(), made);
  if (made) throw QuotaException("file_import_failed");
  // Named first: GCC 12 frees a temporary inside co_await twice.
  auto work = [from = *picked.uri, to = copy.string(), extension = *extension, kind] {
    return copyMark(from, to, extension, kind);
  };
  QCoro::Task<MarkCopy> copying = onWorker(std::move(work));
  const MarkCopy copied = co_await std::move(copying);
  if (copied.refusal) throw QuotaException(*copied.refusal);
  try {
    co_return addMark(copied.size, picked.name, copy.string());
  } catch (...) {
    std::error_code ignored;
    fs::remove(copy, ignored);
    throw;
  }
}

std::optional<MarkReference> Intake::defaultLogoForOpenBatch() {
  const auto batchId = _openBatchId();
  if (!batchId) return std::nullopt;
  return captionSettings().registerLogo(*batchId);
}

std::optional<std::string> Intake::markFile(const std::string& markId) {
  SQLite::Statement row(_ledger.database(), "SELECT object_key FROM marks WHERE id = ?");
  row.bind(1, markId);
  if (!row.executeStep()) return std::nullopt;
  auto path = intake_rows::optionalText(row.getColumn(0));
  if (!path || path->empty()) return std::nullopt;
  return path;
}

MarkKinds Intake::openBatchMarks() {
  const auto batchId = _openBatchId();
  return batchId ? _readyMarks(*batchId) : MarkKinds{};
}

MarkKinds Intake::_readyMarks(const std::string& batchId) {
  SQLite::Statement row(_ledger.database(),
                        "SELECT id, kind FROM marks WHERE batch_id = ? AND status = 'ready' "
                        "ORDER BY rowid");
  row.bind(1, batchId);
  MarkKinds marks;
  while (row.executeStep())
    marks.emplace_back(row.getColumn(0).getString(), row.getColumn(1).getString());
  return marks;
}

std::optional<std::string> Intake::_markPath(const std::string& batchId,
                                             const std::string& markId) {
  SQLite::Statement row(_ledger.database(),
                        "SELECT object_key FROM marks WHERE batch_id = ? AND id = ?");
  row.bind(1, batchId);
  row.bind(2, markId);
  if (!row.executeStep()) return std::nullopt;
  auto path = intake_rows::optionalText(row.getColumn(0));
  if (!path || path->empty()) return std::nullopt;
  return path;
}

}  // namespace vantle
