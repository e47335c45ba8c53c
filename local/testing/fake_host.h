#pragma once

#include <QObject>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local/channel/host_channel.h"

namespace vantle::testing {

// Opens once, when the test answers a held call; the call then resumes on the event loop.
class FakeHostGate : public QObject {
  Q_OBJECT

 public:
  bool isOpen() const { return _open; }
  void open() {
    _open = true;
    emit opened();
  }

  Q_SIGNAL void opened();

 private:
  bool _open = false;
};

// A scripted host for tests: each method answers a value, runs a handler, fails with a HostError,
// or is missing (the default for every method nobody set up). Every call is recorded in order.
// A held method answers late: each call waits until the test releases it, in any order.
class FakeHost : public HostChannel {
 public:
  using Handler = std::function<Json(const Json& arguments)>;

  struct Call {
    std::string method;
    Json arguments;
  };

  void answer(const std::string& method, Json reply);
  void answerWith(const std::string& method, Handler handler);
  void fail(const std::string& method, std::string code,
            std::optional<std::string> message = std::nullopt);
  void lack(const std::string& method);
  // The method keeps a secret as the host's keyring does: {"op": "write", "key"} stores it,
  // any other call reads it back (null while none is kept).
  void keepSecret(const std::string& method, std::optional<std::string> initial = std::nullopt);

  // From now on every call of `method` waits to be released; what it answers then is what the
  // method is scripted to answer at that moment.
  void hold(const std::string& method);
  // How many calls of `method` are still waiting.
  std::size_t waiting(const std::string& method) const;
  // Lets the waiting call number `index` of `method` (counted among those still waiting, oldest
  // first) go on; it answers on the next turn of the event loop, which must come before the host
  // goes.
  void release(const std::string& method, std::size_t index = 0);

  QCoro::Task<Json> invoke(std::string method, Json arguments = nullptr) override;

  const std::vector<Call>& calls() const { return _calls; }
  // The calls of one method, in order.
  std::vector<Json> callsOf(const std::string& method) const;

 private:
  QCoro::Task<> _waitIfHeld(const std::string& method);

  std::map<std::string, Handler> _handlers;
  std::map<std::string, std::vector<std::shared_ptr<FakeHostGate>>> _held;
  std::vector<Call> _calls;
};

}  // namespace vantle::testing
