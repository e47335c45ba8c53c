#pragma once

#include <QCoro/QCoroTask>
#include <string>

#include "local/channel/host_channel.h"

namespace vantle {

// The language code of the system's locale as Qt reports it (obsolete codes canonicalised).
std::string systemLanguageCode();
// The language the window speaks for a system code: "es" and "ru" as they are, all else "en".
std::string windowLanguage(const std::string& code);

// The application's entry, called once by the host with its channel; the result is the process's
// exit status. It asks "terminalArguments": a map means terminal mode (terminalMain with that
// map, its exit code is the result), null means window mode (the store opened at the host's data
// folder, movies of an earlier run retained, the controller built, then the main window; the
// result comes when the user closes it). A failure of that call propagates: start-up cannot
// choose a mode without it.
QCoro::Task<int> appMain(HostChannel& host);

}  // namespace vantle
