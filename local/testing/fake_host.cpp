/*
 * Scripts a host channel: one map holds a handler per method, a second holds the gates of calls
 * made to wait. A call to invoke is recorded first, then waits on a gate if its method is held,
 * and only then looks up the handler, so the script can change while the call waits. Setting up a
 * method again replaces its handler.
 */
#include "local/testing/fake_host.h"

#include <QCoro/QCoroSignal>
#include <memory>
#include <stdexcept>

namespace vantle::testing {

void FakeHost::answer(const std::string& method, Json reply) {
  _handlers[method] = [reply = std::move(reply)](const Json&) { return reply; };
}

void FakeHost::answerWith(const std::string& method, Handler handler) {
  _handlers[method] = std::move(handler);
}

void FakeHost::fail(const std::string& method, std::string code,
                    std::optional<std::string> message) {
  // The return type is spelled out because a body that only throws would otherwise deduce void.
  _handlers[method] = [code = std::move(code), message = std::move(message)](const Json&) -> Json {
    throw HostError(code, message);
  };
}

void FakeHost::keepSecret(const std::string& method, std::optional<std::string> initial) {
  // std::function may copy its lambda, so the secret sits behind a shared pointer that every copy
  // and later call sees.
  auto kept = std::make_shared<std::optional<std::string>>(std::move(initial));
  answerWith(method, [kept](const Json& arguments) -> Json {
    if (arguments.is_object() && arguments.value("op", "") == "write") {
      *kept = arguments.at("key").get<std::string>();
      return nullptr;
    }
    return *kept ? Json(**kept) : Json(nullptr);
  });
}

void FakeHost::lack(const std::string& method) { _handlers.erase(method); }

// The key alone, even with an empty list, marks the method as held.
void FakeHost::hold(const std::string& method) { _held[method]; }

std::size_t FakeHost::waiting(const std::string& method) const {
  const auto it = _held.find(method);
  return it == _held.end() ? 0 : it->second.size();
}

void FakeHost::release(const std::string& method, std::size_t index) {
  const auto it = _held.find(method);
  if (it == _held.end() || index >= it->second.size()) {
    throw std::out_of_range("no waiting call " + std::to_string(index) + " of " + method);
  }
  // Keeps a share of the gate, since the erase drops the list's own. With two calls waiting,
  // releasing index 1 leaves the older one at index 0.
  const auto gate = it->second[index];
  it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(index));
  gate->open();
}

QCoro::Task<> FakeHost::_waitIfHeld(const std::string& method) {
  const auto it = _held.find(method);
  if (it == _held.end()) co_return;
  // The call owns its gate too, so a release never leaves it waiting on a gate that is gone.
  const auto gate = std::make_shared<FakeHostGate>();
  it->second.push_back(gate);
  if (!gate->isOpen()) co_await qCoro(gate.get(), &FakeHostGate::opened);
}

QCoro::Task<Json> FakeHost::invoke(std::string method, Json arguments) {
  _calls.push_back({method, arguments});
  co_await _waitIfHeld(method);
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
