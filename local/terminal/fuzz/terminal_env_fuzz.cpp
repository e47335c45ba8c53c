// libFuzzer target over the ".env" reader of terminal mode (parseTerminalEnv). Built with
// VANTLE_FUZZ (see scripts/fuzz). Every refusal must be "invalid_env"; any other exception escapes
// and counts as a crash.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "local/channel/json.h"
#include "local/terminal/terminal_config.h"
#include "local/terminal/terminal_failure.h"

namespace {

using vantle::Json;
using vantle::TerminalFailure;
using vantle::TerminalValues;

void require(bool rule) {
  if (!rule) __builtin_trap();
}

bool isName(const std::string& name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
    return false;
  }
  for (const char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

// Every value written back as a double-quoted line reads back as itself. Dumping also throws on a
// value that is not UTF-8, which the reader must never produce.
void checkRoundTrip(const TerminalValues& values) {
  std::string text;
  for (const auto& [name, value] : values) {
    require(isName(name));
    text += "export " + name + " = " + Json(value).dump() + "\r\n";
  }
  require(vantle::parseTerminalEnv(text) == values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TerminalValues values;
  try {
    values = vantle::parseTerminalEnv(text);
  } catch (const TerminalFailure& failure) {
    require(failure.code() == "invalid_env");
    return 0;
  }
  checkRoundTrip(values);
  return 0;
}
