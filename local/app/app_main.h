#pragma once

#include <QCoro/QCoroTask>

#include "local/channel/host_channel.h"

namespace vantle {

// The application's entry, called once by the host with its channel; the result is the process's
// exit status. It asks "terminalArguments": a map means terminal mode (terminalMain with that
// map, its exit code is the result), null means window mode (for now a placeholder main window;
// the result comes when the user closes it). A failure of that call propagates: start-up cannot
// choose a mode without it.
QCoro::Task<int> appMain(HostChannel& host);

}  // namespace vantle
