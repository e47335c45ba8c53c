#pragma once

// How far the host's render of one movie has come, asked while its "renderVideo" call runs.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "local/channel/host_channel.h"

namespace vantle {

// The fraction from 0 to 1 of the movie `dest` that the host has encoded so far. None when the
// host renders no such movie (not yet, or no more), answers something else, or is a host without
// the method: the render itself goes on and fails, if it does, on its own call.
QCoro::Task<std::optional<double>> askRenderProgress(HostChannel& host, std::string dest);

}  // namespace vantle
