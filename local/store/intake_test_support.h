#pragma once

// What the Intake tests share: a store of either kind (an SQLite file in a temporary folder, or
// in memory) with an Intake over it, and a few direct reads of its rows.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/store/intake.h"

namespace vantle::testing {

enum class StoreKind { file, memory };

inline std::string storeKindName(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::file ? "File" : "Memory";
}

// Runs `action` and gives the code of the QuotaException it threw ("" when it threw none).
template <typename Action>
std::string codeOf(Action&& action) {
  try {
    action();
  } catch (const QuotaException& failure) {
    return failure.code();
  }
  return "";
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class IntakeStoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  IntakeStoreTest()
      : _ledger(GetParam() == StoreKind::file
                    ? Ledger::file(_dir.filePath("store/vantle.sqlite").toStdString())
                    : Ledger::memory()),
        _intake(_ledger) {}

  Ledger& ledger() { return _ledger; }
  Intake& intake() { return _intake; }
  SQLite::Database& db() { return _ledger.database(); }
  // A folder for files the test makes itself (outside the storage root).
  std::filesystem::path scratch() {
    const auto path = std::filesystem::path(_dir.path().toStdString()) / "scratch";
    std::filesystem::create_directories(path);
    return path;
  }

  long long count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }

  std::vector<std::string> ids(const std::vector<StoredAsset>& assets) {
    std::vector<std::string> out;
    for (const auto& asset : assets) out.push_back(asset.id);
    return out;
  }

  // Every clip of every batch as "id:position", in id order: the whole order state.
  std::vector<std::string> positions() {
    SQLite::Statement row(db(), "SELECT id, position FROM assets ORDER BY id");
    std::vector<std::string> out;
    while (row.executeStep()) {
      out.push_back(row.getColumn(0).getString() + ":" + row.getColumn(1).getString());
    }
    return out;
  }

  std::string upload(const std::string& name = "clip.mp4") {
    return _intake.addUpload(1000, name, "/videos/" + name).id;
  }

  void setStatus(const std::string& clipId, const std::string& status) {
    SQLite::Statement update(db(), "UPDATE assets SET status = ? WHERE id = ?");
    update.bind(1, status);
    update.bind(2, clipId);
    update.exec();
  }

 private:
  QTemporaryDir _dir;
  Ledger _ledger;
  Intake _intake;
};

}  // namespace vantle::testing
