#pragma once

// The files that terminal mode prints as they are: the job document's schema and an example job.
// They are compiled into the application as Qt resources under ":/assets/terminal/".

#include <string>

namespace vantle {

// Registers the resources. A static library's resources are not registered by themselves (nothing
// refers to their object file), so every program that reads them calls this once first; calling it
// again does no harm.
void initTerminalAssets();

// The bytes of one asset, by file name ("job.schema.json", "content041126.json"). Registers the
// resources first. An unknown name is a file-system failure (std::filesystem::filesystem_error).
std::string terminalAsset(const std::string& name);

}  // namespace vantle
