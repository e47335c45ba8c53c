#include "local/testing/fake_host.h"

namespace vantle::testing {

void FakeHost::answer(const std::string& method, Json reply) {
  _handlers[method] = [reply = std::move(reply)](const Json&) { return reply; };
}

void FakeHost::answerWith(const std::string& method, Handler handler) {
  _handlers[method] = std::move(handler);
}

void FakeHost::fail(const std::string& method, std::string code,
                    std::optional<std::string> message) {
  _handlers[method] = [code = std::move(code), message = std::move(message)](const Json&) -> Json {
    throw HostError(code, message);
  };
}

void FakeHost::lack(const std::string& method) { _handlers.erase(method); }

QCoro::Task<Json> FakeHost::invoke(std::string method, Json arguments) {
  _calls.push_back({method, arguments});
  auto it = _handlers.find(method);
  if (it == _handlers.end()) throw MissingMethod(method);
  co_return it->second(arguments);
}

std::vector<Json> FakeHost::callsOf(const std::string& method) const {
  std::vector<Json> out;
  for (const auto& call : _calls) {
    if (call.method == method) out.push_back(call.arguments);
  }
  return out;
}

}  // namespace vantle::testing
