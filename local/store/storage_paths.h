#pragma once

#include <QCoro/QCoroTask>
#include <string>

#include "local/channel/host_channel.h"

namespace vantle {

// The name of the window application's store file inside its data folder.
inline constexpr const char* kDatabaseFileName = "vantle.sqlite";

// Where the window application keeps its store: the host's "databaseDirectory" + "/vantle.sqlite".
// When the host lacks that method, or answers null or "", the fallback folder is created and used:
// $HOME/.local/share/vantle, or the private temporary folder + "/vantle" without a home.
// Any other host failure propagates.
QCoro::Task<std::string> databasePath(HostChannel& host);

}  // namespace vantle
