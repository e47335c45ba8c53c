#pragma once

// The background worker that loads the terminal configuration (the one blocking step of terminal
// mode that may hang on a locked store or a slow file system).

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>

#include "local/terminal/terminal_config.h"

namespace vantle {

// The worker behind loadTerminalConfig, for any loading function.
QCoro::Task<TerminalConfig> runTerminalConfigWorker(std::function<TerminalConfig()> load,
                                                    std::chrono::milliseconds limit);

}  // namespace vantle
