/*
 * Reads files named by the user under a size and an idle limit and turns the reader's own
 * exceptions into terminal failure codes. A job file is read and decoded as JSON first, then
 * checked by TerminalJob::parse.
 */
#include "local/terminal/terminal_input_files.h"

#include <filesystem>
#include <utility>

#include "local/process/capped_read.h"
#include "local/terminal/terminal_body.h"
#include "local/terminal/terminal_config.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_paths.h"

namespace vantle {

namespace fs = std::filesystem;

QCoro::Task<Json> terminalJsonFile(std::string path) {
  std::string bytes;
  try {
    bytes =
        co_await readCappedFileOnLoop(std::move(path), {kTerminalBodyLimit, kTerminalIdleLimit});
  } catch (const FileTooLarge&) {
    throw TerminalFailure("request_too_large");
  } catch (const FileStalled&) {
    throw TerminalFailure("operation_failed");
  }
  TerminalBodyBuffer body;
  body.append(bytes);
  co_return body.decode();
}

QCoro::Task<TerminalJob> terminalJobFile(std::string argument) {
  // The path is resolved before its parent is taken: "jobs/a.json" named from "/work" gives the
  // base folder "/work/jobs".
  const std::string path = terminalPath(argument, fs::current_path().string());
  Json value = co_await terminalJsonFile(path);
  co_return TerminalJob::parse(value, fs::path(path).parent_path().string());
}

std::string terminalEnvText(const std::string& path) {
  try {
    return readCappedFile(path, {kTerminalEnvLimit, kTerminalIdleLimit});
  } catch (const FileTooLarge&) {
    // A file over the limit counts as a bad ".env" here, unlike the "request_too_large" of JSON
    // files.
    throw TerminalFailure("invalid_env");
  } catch (const FileStalled&) {
    throw TerminalFailure("operation_failed");
  }
}

}  // namespace vantle
