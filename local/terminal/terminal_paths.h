#pragma once

// The one rule for the paths a user gives terminal mode (job files, sources, logos, folders).

#include <string>

namespace vantle {

// The absolute, normalised path for `path`: a "file:" URI gives its local path; any other relative
// path is taken under `base` (itself made absolute against the current folder). "." and ".."
// segments and repeated or trailing separators are removed. An empty path, one with a NUL
// character, or a file URI that names no local absolute path: TerminalFailure "invalid_path".
std::string terminalPath(const std::string& path, const std::string& base);

}  // namespace vantle
