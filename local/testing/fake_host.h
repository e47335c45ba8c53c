#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "local/channel/host_channel.h"

namespace vantle::testing {

// A scripted host for tests: each method answers a value, runs a handler, fails with a HostError,
// or is missing (the default for every method nobody set up). Every call is recorded in order.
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

  QCoro::Task<Json> invoke(std::string method, Json arguments = nullptr) override;

  const std::vector<Call>& calls() const { return _calls; }
  // The calls of one method, in order.
  std::vector<Json> callsOf(const std::string& method) const;

 private:
  std::map<std::string, Handler> _handlers;
  std::vector<Call> _calls;
};

}  // namespace vantle::testing
