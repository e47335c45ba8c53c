#pragma once

// The entry of terminal mode: the command line of `vantle_api`, read once, then one mode. Standard
// output carries one JSON document per run (text for the usage, version, example and schema);
// standard error carries progress events, one compact {"event": ...} line each.

#include <QCoro/QCoroTask>
#include <chrono>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/channel/json.h"
#include "local/terminal/terminal_config.h"

namespace vantle {

inline constexpr std::string_view kTerminalVersion = "1.1.1+12";

// Exit codes: a finished run (or a completed job); a job that ended "partial" or "failed" (or a
// submitted job that did not end "completed" or "queued"); any failure of the run itself.
inline constexpr int kTerminalSuccess = 0;
inline constexpr int kTerminalJobIncomplete = 2;
inline constexpr int kTerminalInvalidRequest = 64;

// The usage text, printed for no arguments and for "--help".
std::string_view terminalUsage();

// The command line once its value options are taken out.
struct TerminalCommand {
  std::vector<std::string> arguments;
  // "--env", "--port", "--connection" -> the value that followed it.
  std::map<std::string, std::string> options;
};

// Takes the first "--env", "--port" and "--connection" out of `arguments`, each with the element
// after it; a second occurrence stays behind. An option with no element after it:
// TerminalFailure "invalid_arguments".
TerminalCommand terminalCommand(std::vector<std::string> arguments);

// Where terminal mode writes, and how long its configuration may take; tests change them.
struct TerminalMainOptions {
  std::ostream* out = nullptr;  // standard output when none
  std::ostream* err = nullptr;  // standard error when none
  std::chrono::milliseconds configLimit = kTerminalConfigLimit;
};

// Runs terminal mode for the host's "terminalArguments" answer ({"arguments": [texts],
// "guiDatabase": the desktop store's path}) and gives the process's exit code. Every failure of
// the run ends in one line {"status": "failed", "error": code} on standard output and 64. SIGINT
// and SIGTERM stop a running job (or the service) while it runs. The channel must outlive the task.
QCoro::Task<int> terminalMain(HostChannel& host, Json launch, TerminalMainOptions options = {});

}  // namespace vantle
