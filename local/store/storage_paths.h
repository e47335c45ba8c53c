#pragma once

#include <QCoro/QCoroTask>
#include <filesystem>
#include <string>

#include "local/channel/host_channel.h"
#include "local/store/ledger.h"

namespace vantle {

// The name of the window application's store file inside its data folder.
inline constexpr const char* kDatabaseFileName = "vantle.sqlite";

// Makes a data folder that does not exist yet (its parents as needed) readable by this user
// only: it holds the user's clips, descriptions and key mask. An existing folder keeps its mode.
// Failures are std::filesystem::filesystem_error.
void makeDataFolder(const std::filesystem::path& folder);

// Where the window application keeps its store: the host's "databaseDirectory" + "/vantle.sqlite".
// When the host lacks that method, or answers null or "", the fallback folder is created and used:
// $HOME/.local/share/vantle, or the private temporary folder + "/vantle" without a home.
// Any other host failure propagates.
QCoro::Task<std::string> databasePath(HostChannel& host);

// The window's store at `path`, opened and checked whole (SQLite's quick check): a file that is
// no store, is cut short or cannot be read fails here with the reason as its message, rather
// than at some later step.
Ledger openCheckedStore(const std::string& path);

// Renames the store at `path` (a file or whatever stands there) and its journal files beside
// itself with `stamp` ("vantle.sqlite.broken-<stamp>"), never over an existing name, so a new
// store can start; nothing is deleted. Gives the new name. Failures are filesystem_errors.
std::string setStoreAside(const std::string& path, const std::string& stamp);

}  // namespace vantle
