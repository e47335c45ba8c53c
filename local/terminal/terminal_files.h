#pragma once

// Files and folders of terminal mode that other processes read: the job manifests and the local
// service's connection file. Readers must never see half a file, and what holds a token or a job's
// movies stays readable by the user alone.

#include <string>

#include "local/channel/json.h"

namespace vantle {

// Writes `value` as JSON indented with two spaces plus a line end to `file` + ".writing" (mode
// 600: it may hold a bearer token), written in full and synced, then renamed over `file`. The
// temporary file is removed on every failure. Failures are std::filesystem::filesystem_error.
void terminalWriteJson(const std::string& file, const Json& value);

// Makes `folder` readable by the user alone by running "/bin/chmod 700 <folder>" (an argument
// list, no shell). A start failure or a non-zero exit status is TerminalFailure
// "output_permissions".
void terminalPrivate(const std::string& folder);

}  // namespace vantle
