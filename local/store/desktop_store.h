#pragma once

// What other programs (terminal mode) borrow from the window application's store file. The
// connection is read-only: it creates no file, runs no migration and cannot write, so the
// window application's store stays as it is. Stores written by older versions lack some later
// columns or tables; what is not there reads as absent.

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// The stored default logo: its file name and bytes.
struct DesktopLogo {
  std::string name;
  std::vector<std::uint8_t> bytes;

  bool operator==(const DesktopLogo&) const = default;
};

// The window-mode defaults row.
struct DesktopDefaults {
  std::optional<std::string> outputQuality;
  std::optional<DesktopLogo> logo;  // only when both its name and its bytes are stored
};

// The AI model and description length the user chose on the desktop.
struct DesktopAiChoice {
  std::optional<std::string> model;
  std::string length = "short";
};

class DesktopStoreReader {
 public:
  // Opens the existing store file read-only; a missing or unreadable file is an SQLite error.
  explicit DesktopStoreReader(const std::string& path);

  // The text of the newest batch's studio document that has one.
  std::optional<std::string> newestDocument();
  DesktopDefaults defaults();
  // The file of a logo mark; none for an unknown mark or one without a file.
  std::optional<std::string> markFile(const std::string& markId);
  DesktopAiChoice aiChoice();

 private:
  SQLite::Database _db;
};

}  // namespace vantle
