#pragma once

#include "host/host_launch.h"
#include "host/host_methods.h"

namespace vantle {

// The methods of a launch that takes over work in the background:
//   "background" {"op": "takeRender"} -> true when this launch was started with
//     "--background-render", else false. Answered before the handler first waits: the caller
//     gives it no time at all.
//   "openedTarget" -> the publishing target this launch was opened for; this host is never opened
//     for one, so null.
void addBackgroundMethods(HostMethods& methods, const HostLaunch& launch);

}  // namespace vantle
