/*
 * Keeps handlers in a map ordered by name, filled through registration and read by lookup.
 */
#include "host/host_methods.h"

#include <stdexcept>
#include <utility>

namespace vantle {

void HostMethods::add(const std::string& name, HostMethod method) {
  // emplace leaves an existing entry untouched, so the first handler is still registered after the
  // throw.
  if (!_methods.emplace(name, std::move(method)).second) {
    throw std::logic_error("host method registered twice: " + name);
  }
}

const HostMethod* HostMethods::find(const std::string& name) const {
  auto it = _methods.find(name);
  return it == _methods.end() ? nullptr : &it->second;
}

std::vector<std::string> HostMethods::names() const {
  std::vector<std::string> out;
  out.reserve(_methods.size());
  for (const auto& [name, method] : _methods) out.push_back(name);
  return out;
}

}  // namespace vantle
