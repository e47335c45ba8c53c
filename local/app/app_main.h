#pragma once

#include <QCoro/QCoroTask>
#include <string>

#include "local/app/pages/start_dialogs.h"
#include "local/channel/host_channel.h"

namespace vantle {

// The language code of the system's locale as Qt reports it (obsolete codes canonicalised).
std::string systemLanguageCode();
// The language the window speaks for a system code: "es" and "ru" as they are, all else "en".
std::string windowLanguage(const std::string& code);

// The lock file a running window holds in its data folder.
inline constexpr const char* kLockFileName = "vantle.lock";

// The application's entry, called once by the host with its channel; the result is the process's
// exit status. It asks "terminalArguments": a map means terminal mode (terminalMain with that
// map, its exit code is the result), null means window mode. Window mode makes the data folder
// (a folder that cannot be written is told through `dialogs` and gives 1), takes its lock (held
// by another window: told, 0), opens the store (one that cannot be opened is told, and is set
// aside for a new one or gives 1), retains movies of an earlier run, takes up an export an ended
// run left and removes what ended runs left half-written, builds the controller, then shows the
// main window; the result comes when the user closes it. A failure of "terminalArguments"
// propagates: start-up cannot choose a mode without it.
QCoro::Task<int> appMain(HostChannel& host, StartDialogs dialogs = messageBoxDialogs());

}  // namespace vantle
