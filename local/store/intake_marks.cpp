// Logo marks of the open batch: the kind by extension, the file-signature check, the copy under
// "marks", and the stored default logo as a mark.

#include <SQLiteCpp/Statement.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "local/channel/quota_exception.h"
#include "local/store/intake.h"
#include "local/store/intake_rows.h"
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

// Up to the first 8 bytes of the file; none without a path or when it cannot be read.
std::string head(const std::optional<std::string>& path) {
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  std::array<char, 8> bytes{};
  in.read(bytes.data(), bytes.size());
  return std::string(bytes.data(),
                     static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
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
  validatedKind(extension, picked.bytes, picked.uri);
  if (!_ledger.storageRoot() || !picked.uri) {
    co_return addMark(picked.bytes, picked.name, picked.uri);
  }
  const fs::path copy = fs::path(*_ledger.storageRoot()) / "marks" / (newId() + "." + *extension);
  try {
    fs::create_directories(copy.parent_path());
    fs::copy_file(*picked.uri, copy);
    const auto size = static_cast<std::int64_t>(fs::file_size(copy));
    co_return addMark(size, picked.name, copy.string());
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
