/*
 * Writes JSON files by atomic replacement and closes folders to other users through a chmod child
 * process with a time limit and output caps.
 */
#include "local/terminal/terminal_files.h"

#include <chrono>
#include <filesystem>

#include "local/process/atomic_file.h"
#include "local/process/child_process.h"
#include "local/terminal/terminal_failure.h"

namespace vantle {

namespace fs = std::filesystem;

void terminalWriteJson(const std::string& file, const Json& value) {
  writeFileAtomically(file, value.dump(2) + "\n", 0600);
}

void terminalPrivate(const std::string& folder) {
  ProcessRequest request;
  request.program = "/bin/chmod";
  // An absolute path starts with "/", so chmod cannot take a folder named "-R" for an option.
  request.arguments = {"700", fs::absolute(folder).string()};
  request.timeLimit = std::chrono::seconds(10);
  request.outputCap = 4096;
  request.errorCap = 4096;
  if (!runProcessSync(request).succeeded()) throw TerminalFailure("output_permissions");
}

}  // namespace vantle
