/*
 * Splits launches into two exclusive modes by the first argument alone.
 */
#include "host/host_launch.h"

#include <algorithm>

namespace vantle {

HostLaunch parseHostLaunch(const std::vector<std::string>& arguments) {
  HostLaunch launch;
  if (!arguments.empty() && arguments.front() == kTerminalFlag) {
    // Engages the optional even for an empty range: {"--vantle-api"} gives an empty list, not an
    // unset one.
    launch.terminalArguments.emplace(arguments.begin() + 1, arguments.end());
    return launch;
  }
  launch.backgroundRender =
      std::find(arguments.begin(), arguments.end(), kBackgroundRenderFlag) != arguments.end();
  return launch;
}

}  // namespace vantle
