#pragma once

#include <QCoro/QCoroTask>

#include "local/channel/host_channel.h"

namespace vantle {

// The application's entry, called once by the host with its channel; the result is the process's
// exit status. It asks "terminalArguments": a map means terminal mode, null means window mode.
// A failure of that call propagates: start-up cannot choose a mode without it.
QCoro::Task<int> appMain(HostChannel& host);

}  // namespace vantle
