#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "local/channel/json.h"

namespace vantle {

// One method of the channel as the host answers it: it receives the call's arguments (null when the
// caller sent none) and answers a value, or throws HostError with the method's failure code.
// Arguments come by value because the handler is a coroutine that may outlive the caller's copy.
using HostMethod = std::function<QCoro::Task<Json>(Json arguments)>;

// The host's one dispatch table, method name -> handler. Each group of methods registers its
// handlers while the host is built and the table stays fixed afterwards, so a handler (and what
// it captured) lives as long as the host and outlasts every call it is running.
class HostMethods {
 public:
  // Registers `method` under `name`. A name registered twice is a wiring mistake of ours, not
  // something to settle silently: it throws std::logic_error.
  void add(const std::string& name, HostMethod method);

  // The handler of `name`, or nullptr when the host does not have that method (yet).
  const HostMethod* find(const std::string& name) const;

  // Every registered name, sorted.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, HostMethod> _methods;
};

}  // namespace vantle
