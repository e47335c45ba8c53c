#pragma once

#include "local/channel/coded_failure.h"

namespace vantle {

// The one coded failure of the store, the render code and the desks. It carries only its code:
// no message travels with it.
class QuotaException : public CodedFailure {
 public:
  using CodedFailure::CodedFailure;
};

}  // namespace vantle
