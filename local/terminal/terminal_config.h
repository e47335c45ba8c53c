#pragma once

// The settings of terminal mode. A ".env" file or any known "VT_" variable makes the environment
// the one source of settings; without either, the desktop application's settings are borrowed
// read-only from its store.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/channel/json.h"
#include "local/services/secret_store.h"
#include "local/terminal/terminal_env.h"

namespace vantle {

// The variables taken from the process environment, in the order they are read.
const std::vector<std::string>& terminalVariables();

struct TerminalConfig {
  // A ".env" file exists or at least one known variable is set in the process.
  bool fromEnvironment = false;
  // Every name of the ".env" file, then the known process variables over them.
  TerminalValues values;
  // The folder of the ".env" file when it exists, else the current folder.
  std::string baseFolder;
  // The base studio document of every job (with a full "design" block).
  Json spec = Json::object();
  // The file of the desktop document's logo mark.
  std::optional<std::string> markPath;
  // The desktop default logo.
  std::optional<std::vector<std::uint8_t>> logoBytes;
  std::optional<std::string> logoName;
  std::optional<std::string> aiModel;
  std::string aiLength = "short";

  // Reads the ".env" file (`envOption` resolved against the current folder, else "./.env"), the
  // known variables and, only when neither exists, the desktop store at `desktopStorePath` (empty:
  // none). Blocks on files and the store: callers on the event loop use loadTerminalConfig.
  // Throws TerminalFailure "env_not_found", "invalid_env", "invalid_path", "invalid_json" (a
  // desktop document that is not a JSON object), or the file and SQLite errors of the reads.
  static TerminalConfig load(const std::optional<std::string>& envOption,
                             const std::string& desktopStorePath);

  // The output folder: "VT_OUTPUT_DIR", else "output", against the base folder.
  std::string output() const;
  // "VT_TEXT_MODE", else "auto".
  std::string textMode() const;
};

// How long the configuration may take before terminal mode gives up on it.
inline constexpr std::chrono::milliseconds kTerminalConfigLimit{8000};

// Runs TerminalConfig::load on a background worker and gives its result (or rethrows its
// failure) on the calling thread's event loop. No answer within `limit`: TerminalFailure
// "configuration_access_required". The worker is left behind then, never waited for, so a store or
// keyring that blocks for good cannot keep the process from reporting and exiting.
QCoro::Task<TerminalConfig> loadTerminalConfig(
    std::optional<std::string> envOption, std::string desktopStorePath,
    std::chrono::milliseconds limit = kTerminalConfigLimit);

// Where the AI key of terminal jobs comes from: with settings from the environment, the
// "VT_TOGETHER_API_KEY" value, else "TOGETHER_API_KEY" (none without either); with the desktop's
// settings, the host's keyring through `channel`, given up on after 8 seconds. The channel must
// outlive the store.
std::unique_ptr<SecretStore> terminalSecretStore(const TerminalConfig& config,
                                                 HostChannel& channel);

}  // namespace vantle
