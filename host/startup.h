#pragma once

#include "host/host_launch.h"
#include "host/host_methods.h"

namespace vantle {

// The methods the application asks while it starts: "terminalArguments" (null in window mode,
// else the user's arguments and the desktop store's path) and "databaseDirectory" (the folder of
// the desktop store: $VANTLE_DATA_DIR, else $XDG_DATA_HOME/vantle, else ~/.local/share/vantle).
void addStartupMethods(HostMethods& methods, const HostLaunch& launch);

}  // namespace vantle
