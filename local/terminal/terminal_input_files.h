#pragma once

// The files that a user names to terminal mode: job documents, ".env" settings and the service's
// connection file. Each is read whole with its format's size limit and without ever hanging on a
// FIFO, a pipe or a device (see readCappedFile): a pipe is read to its end, a FIFO without a
// writer is a file-system failure at once, and an endless device is refused at the limit.

#include <QCoro/QCoroTask>
#include <cstddef>
#include <string>

#include "local/channel/json.h"
#include "local/terminal/terminal_job.h"

namespace vantle {

// Largest ".env" file read.
inline constexpr std::size_t kTerminalEnvLimit = 1048576;

// The JSON document of a file, held to the rules of a request body: at most kTerminalBodyLimit
// bytes ("request_too_large"), strict UTF-8 JSON ("invalid_json"); a pipe that gives nothing new
// for kTerminalIdleLimit is "operation_failed". A missing or unreadable file, a folder or a FIFO
// without a writer is a std::filesystem error ("file_access_failed").
QCoro::Task<Json> terminalJsonFile(std::string path);

// The job document of the file `argument` names (against the current folder), checked with the
// file's folder as the base of its relative paths.
QCoro::Task<TerminalJob> terminalJobFile(std::string argument);

// The text of a ".env" file: at most kTerminalEnvLimit bytes, else TerminalFailure "invalid_env";
// other failures as for terminalJsonFile. Blocks: for the configuration's worker.
std::string terminalEnvText(const std::string& path);

}  // namespace vantle
