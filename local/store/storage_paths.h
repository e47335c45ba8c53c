#pragma once

#include <QCoro/QCoroTask>
#include <filesystem>
#include <string>

#include "local/channel/host_channel.h"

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

}  // namespace vantle
