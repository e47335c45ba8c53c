#pragma once

// The desks and the store answer "invalid_spec" for any value they refuse, whatever it was. The
// window knows which operation asked, so it names what was refused instead, and the user reads
// which value to mend rather than a sentence about the watermark.

#include <string>
#include <string_view>

#include "local/channel/quota_exception.h"

namespace vantle {

// The notice code of a failure of one operation: `named` in place of "invalid_spec", any other
// code as it stands.
inline std::string refusalCode(const QuotaException& failure, std::string_view named) {
  return failure.code() == "invalid_spec" ? std::string(named) : failure.code();
}

}  // namespace vantle
