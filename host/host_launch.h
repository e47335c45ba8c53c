#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantle {

// The flag that the terminal launcher puts ahead of the user's arguments.
inline constexpr const char* kTerminalFlag = "--vantle-api";
// The flag of a window launch that was started to take over a render in the background.
inline constexpr const char* kBackgroundRenderFlag = "--background-render";

// What the host learnt from its own command line, once, before anything else runs.
struct HostLaunch {
  // Set in terminal mode: the user's arguments after the terminal flag, unchanged and in order.
  std::optional<std::vector<std::string>> terminalArguments;
  // Window mode started with the background-render flag.
  bool backgroundRender = false;
};

// Reads the host's arguments (without the program name). Terminal mode needs the flag first, as
// the launcher puts it; everything after it belongs to the user, so a user's own
// "--background-render" or a second "--vantle-api" stays one of their arguments.
HostLaunch parseHostLaunch(const std::vector<std::string>& arguments);

}  // namespace vantle
