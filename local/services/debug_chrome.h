#pragma once

// A minimal client of the browser's debugging protocol for the separate browser profile that the
// host launches with a debugging port on 127.0.0.1. It asks the host for that port, finds the
// browser's WebSocket endpoint over HTTP, refuses any endpoint that is not that same local browser,
// and then sends numbered commands and matches their answers by id.
//
// Coded failures are HostErrors, so the session shows them like the host's own:
// "browser_closed" (no usable port; the socket ended while commands waited),
// "browser_endpoint_rejected" (the endpoint is not this browser's), "browser_command_failed" (the
// answer carried an error). Time-outs, socket failures and malformed answers are BrowserFailures.

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/channel/json.h"

class QWebSocket;

namespace vantle {

class BrowserFailure : public std::runtime_error {
 public:
  enum class Kind {
    socket,     // the connection was refused or could not be made in time
    timeout,    // an answer (version, WebSocket, command) did not come in time
    format,     // the version answer was not what a browser sends
    transport,  // the connection broke in another way
  };
  BrowserFailure(Kind kind, const std::string& what) : std::runtime_error(what), _kind(kind) {}
  Kind kind() const { return _kind; }

 private:
  Kind _kind;
};

// The time limits of the client; the defaults are the product's, tests pass shorter ones.
struct DebugChromeLimits {
  std::chrono::milliseconds connection{2000};  // until the HTTP connection stands
  std::chrono::milliseconds head{3000};        // until the version answer's head
  std::chrono::milliseconds chunk{3000};       // between two pieces of its body
  std::chrono::milliseconds socket{5000};      // until the WebSocket is open
  std::chrono::milliseconds command{8000};     // until a command's answer
  std::chrono::milliseconds retry{250};        // between attempts after a refused connection
  int attempts = 15;
};

// Bytes of the version answer's body beyond which it is refused.
inline constexpr std::size_t kVersionBodyCap = 65'536;

class DebugChrome {
 public:
  // Connects to the browser the host reports in "youtubeSession" {"op": "status"}.
  static QCoro::Task<std::unique_ptr<DebugChrome>> connect(HostChannel& host,
                                                           DebugChromeLimits limits = {});

  ~DebugChrome();
  DebugChrome(const DebugChrome&) = delete;
  DebugChrome& operator=(const DebugChrome&) = delete;

  // Sends one command and returns its answer's "result" (an empty object when it has none).
  // The client must outlive the call; commands may wait side by side.
  QCoro::Task<Json> command(std::string method, Json params = Json::object(),
                            std::optional<std::string> sessionId = std::nullopt);

  // Closes the socket and stops listening; commands still waiting fail with "browser_closed".
  void close();

 private:
  struct Pending;

  struct SocketDeleter {
    void operator()(QWebSocket* socket) const;
  };

  explicit DebugChrome(DebugChromeLimits limits);
  QCoro::Task<> _open(std::string url);
  void _listen();
  void _onMessage(const QString& text);
  void _failAll();

  DebugChromeLimits _limits;
  std::unique_ptr<QWebSocket, SocketDeleter> _socket;
  std::vector<QMetaObject::Connection> _subscription;
  std::map<std::int64_t, std::shared_ptr<Pending>> _pending;
  std::int64_t _nextId = 0;  // the last id used
  bool _listening = false;
  // Waiting commands hold a weak copy: after an answer they touch the client only while it lives.
  std::shared_ptr<char> _lifetime = std::make_shared<char>();
};

}  // namespace vantle
