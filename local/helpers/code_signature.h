#pragma once

// Whether an outside program that ships beside the executables may be run. Where the system has a
// code-signature verifier ("codesign" on the search path) it decides. Linux has none, so there a
// program counts as trusted when it was installed by the system's package manager and nobody else
// could have changed it since: the path, with every symbolic link resolved, is a regular executable
// file owned by root that neither its group nor others may write.

#include <functional>
#include <string>

namespace vantle {

// True when the program at `path` may be run. Blocks the caller until the answer is known (the
// verifier runs without a time limit).
bool codesignTrusted(const std::string& path);

// The Linux answer alone, used where no verifier is installed.
bool systemInstalledProgram(const std::string& path);

// The signature check as the runs of outside programs take it; tests hand in their own so that
// stand-in programs, which root does not own, can run.
using TrustCheck = std::function<bool(const std::string& path)>;

}  // namespace vantle
