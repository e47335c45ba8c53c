// Pasted links as remote clips of the open batch, and their probe and download.

#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "local/channel/within_limit.h"
#include "local/process/private_temp.h"
#include "local/store/intake.h"
#include "local/store/intake_rows.h"
#include "local/store/link_rules.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

ProbeReport unreachable() { return ProbeReport{false, "unreachable", 0, "", ""}; }

// One run of the probe that keeps the probe itself alive until the run ends. A run given up on at
// the limit goes on after its caller has returned, and a lambda coroutine keeps its captures in
// the function object, not in its own frame.
QCoro::Task<ProbeReport> probeKeptAlive(std::shared_ptr<const LinkProbe> probe, std::string link) {
  co_return co_await (*probe)(std::move(link), Intake::kProbeLimit);
}

// The probe's report, or "unreachable" when it fails or has not answered within `wait`. A probe
// still running at the limit is left to end on its own; its late answer is ignored.
QCoro::Task<ProbeReport> probeWithin(LinkProbe probe, std::string link,
                                     std::chrono::milliseconds wait) {
  std::optional<ProbeReport> report;
  try {
    auto kept = std::make_shared<const LinkProbe>(std::move(probe));
    report = co_await withinLimit(probeKeptAlive(std::move(kept), std::move(link)), wait);
  } catch (...) {
    report.reset();
  }
  if (report) co_return *report;
  co_return unreachable();
}

struct LinkClip {
  std::string id;
  std::string name;
  std::string link;
};

// Remote accepted clips with a link but no file yet. A clip already downloaded is not probed
// again: its folder would show no new file and the good clip would be dropped.
std::vector<LinkClip> clipsToFetch(SQLite::Database& db, const std::string& batchId) {
  SQLite::Statement row(db,
                        "SELECT id, name, source_url, object_key FROM assets WHERE batch_id = ? "
                        "AND source = 'remote' AND status = 'accepted' AND source_url IS NOT NULL "
                        "AND source_url <> '' ORDER BY position");
  row.bind(1, batchId);
  std::vector<LinkClip> clips;
  while (row.executeStep()) {
    if (intake_rows::hasFile(intake_rows::optionalText(row.getColumn(3)))) continue;
    clips.push_back(LinkClip{row.getColumn(0).getString(), row.getColumn(1).getString(),
                             row.getColumn(2).getString()});
  }
  return clips;
}

void dropClip(SQLite::Database& db, const std::string& clipId, const ProbeReport& report,
              const std::string& code) {
  SQLite::Statement drop(db,
                         "UPDATE assets SET status = 'dropped', drop_code = ?, "
                         "name = CASE WHEN ? = '' THEN name ELSE ? END, declared_bytes = ? "
                         "WHERE id = ?");
  drop.bind(1, code);
  drop.bind(2, report.title);
  drop.bind(3, report.title);
  drop.bind(4, static_cast<int64_t>(report.size));
  drop.bind(5, clipId);
  drop.exec();
}

// Moves the fetched file to `target`; a copy when the two lie on different file systems.
void moveFile(const fs::path& source, const fs::path& target) {
  fs::create_directories(target.parent_path());
  std::error_code renamed;
  fs::rename(source, target, renamed);
  if (!renamed) return;
  try {
    fs::copy_file(source, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(target, ignored);
    throw;
  }
  fs::remove(source);
}

}  // namespace

void Intake::addLinks(const std::string& text) {
  const auto links = splitLinks(text);
  if (links.empty()) return;
  _ledger.transaction([&] {
    auto& db = _ledger.database();
    const auto batchId = _openBatch();
    std::unordered_set<std::string> known;
    SQLite::Statement existing(db,
                               "SELECT source_url FROM assets WHERE batch_id = ? "
                               "AND source_url IS NOT NULL");
    existing.bind(1, batchId);
    while (existing.executeStep()) known.insert(normalizeLink(existing.getColumn(0).getString()));

    for (const auto& link : links) {
      const auto decision = classifyLink(link);
      if (known.insert(link).second) {
        SQLite::Statement insert(db,
                                 "INSERT INTO assets (id, batch_id, position, source, status, "
                                 "name, source_url, drop_code, created_at) "
                                 "VALUES (?, ?, ?, 'remote', ?, ?, ?, ?, ?)");
        insert.bind(1, newId());
        insert.bind(2, batchId);
        insert.bind(3, static_cast<int64_t>(_nextPosition(batchId)));
        insert.bind(4, decision.accepted ? "accepted" : "dropped");
        insert.bind(5, link);
        insert.bind(6, link);
        intake_rows::bindText(insert, 7,
                              decision.accepted ? std::nullopt : std::optional(decision.code));
        insert.bind(8, _ledger.now());
        insert.exec();
        continue;
      }
      if (!decision.accepted) continue;
      // The same video pasted again after its check failed: give it another check.
      SQLite::Statement dropped(db,
                                "SELECT id, source_url FROM assets WHERE batch_id = ? "
                                "AND source = 'remote' AND status = 'dropped' "
                                "AND source_url IS NOT NULL");
      dropped.bind(1, batchId);
      std::vector<std::string> retried;
      while (dropped.executeStep()) {
        if (normalizeLink(dropped.getColumn(1).getString()) == link) {
          retried.push_back(dropped.getColumn(0).getString());
        }
      }
      SQLite::Statement accept(db,
                               "UPDATE assets SET status = 'accepted', drop_code = NULL, "
                               "source_url = ? WHERE id = ?");
      for (const auto& id : retried) {
        accept.bind(1, link);
        accept.bind(2, id);
        accept.exec();
        accept.reset();
      }
    }
  });
}

QCoro::Task<> Intake::probeAccepted(LinkProbe probe, LinkProgress progress, LinkFetch fetch,
                                    std::chrono::milliseconds probeWait) {
  const auto batchId = _openBatchId();
  if (!batchId) co_return;
  const auto clips = clipsToFetch(_ledger.database(), *batchId);
  for (const auto& clip : clips) {
    if (progress) progress(clip.name);
    const ProbeReport report = co_await probeWithin(probe, clip.link, probeWait);
    if (!report.ok) {
      dropClip(_ledger.database(), clip.id, report,
               report.code.empty() ? "unreachable" : report.code);
      continue;
    }
    const fs::path folder = privateTempFolder() / "vantle-media" / clip.id;
    const auto fetched = co_await fetch(clip.link, folder.string(), kFetchLimit);
    std::error_code error;
    if (!fetched || !fs::is_regular_file(*fetched, error)) {
      dropClip(_ledger.database(), clip.id, report, "unreachable");
      continue;
    }
    const auto length = static_cast<std::int64_t>(fs::file_size(*fetched));
    std::string objectKey = *fetched;
    if (const auto& root = _ledger.storageRoot()) {
      // The temporary folder is cleaned by the system; the clip's only copy must not live there.
      const auto extension = _extension(*fetched);
      const fs::path target =
          fs::path(*root) / "imports" / (newId() + (extension ? "." + *extension : ""));
      moveFile(*fetched, target);
      fs::remove_all(folder, error);
      objectKey = target.string();
    }
    SQLite::Statement accept(_ledger.database(),
                             "UPDATE assets SET status = 'accepted', drop_code = NULL, name = ?, "
                             "declared_bytes = ?, stored_bytes = ?, object_key = ? WHERE id = ?");
    accept.bind(1, report.title);
    accept.bind(2, static_cast<int64_t>(report.size >= 1 ? report.size : length));
    accept.bind(3, static_cast<int64_t>(length));
    accept.bind(4, objectKey);
    accept.bind(5, clip.id);
    accept.exec();
  }
}

}  // namespace vantle
