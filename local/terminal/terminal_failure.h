#pragma once

#include "local/channel/coded_failure.h"

namespace vantle {

// The coded failure of terminal mode. It carries only a snake_case code ("invalid_job",
// "env_not_found", ...), which every JSON answer of terminal mode prints as "error"; no words
// travel with it.
class TerminalFailure : public CodedFailure {
 public:
  using CodedFailure::CodedFailure;
};

}  // namespace vantle
