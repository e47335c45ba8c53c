#pragma once

// The ".env" files of terminal mode: the settings a user writes for jobs and the job service.

#include <map>
#include <string>
#include <string_view>

namespace vantle {

// Name -> value, as read from a ".env" file and the process environment.
using TerminalValues = std::map<std::string, std::string>;

// The assignments of a ".env" text: blank lines and "#" comments skipped, an "export " prefix
// dropped, NAME=value with double-quoted (JSON string), single-quoted (literal) or bare values (cut
// at a blank followed by "#"). A later name replaces an earlier one. Any other line, or text that
// is not UTF-8: TerminalFailure "invalid_env".
TerminalValues parseTerminalEnv(std::string_view text);

}  // namespace vantle
