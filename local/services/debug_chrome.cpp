#include "local/services/debug_chrome.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <utility>

#include "local/text/utf8.h"

namespace vantle {
namespace {

const char* const kBrowserClosed = "browser_closed";
const char* const kEndpointRejected = "browser_endpoint_rejected";
const char* const kCommandFailed = "browser_command_failed";

// Tells a waiting coroutine that its thing is done. It is always told from the event loop, never
// from inside a socket's or reply's own signal, so the resumed code may close or drop them; the
// queued call keeps the notifier alive while it emits, whatever the resumed code drops.
class Notifier : public QObject {
  Q_OBJECT

 public:
  Q_SIGNAL void done();
};

class Signal {
 public:
  bool fired() const { return _fired; }
  Notifier* notifier() const { return _notifier.get(); }
  void fireLater() {
    if (_fired) return;
    _fired = true;
    std::shared_ptr<Notifier> notifier = _notifier;
    QMetaObject::invokeMethod(
        notifier.get(), [notifier] { emit notifier->done(); }, Qt::QueuedConnection);
  }

 private:
  std::shared_ptr<Notifier> _notifier = std::make_shared<Notifier>();
  bool _fired = false;
};

Json statusArguments() { return {{"op", "status"}}; }

int statusPort(const Json& status) {
  if (status.is_object()) {
    const auto port = status.find("port");
    if (port != status.end() && port->is_number_unsigned()) {
      const auto value = port->get<std::uint64_t>();
      if (value >= 1 && value <= 65535) return static_cast<int>(value);
    } else if (port != status.end() && port->is_number_integer()) {
      const auto value = port->get<std::int64_t>();
      if (value >= 1 && value <= 65535) return static_cast<int>(value);
    }
  }
  throw HostError(kBrowserClosed);
}

// The browser path the host read when it launched the browser; an endpoint of any other kind
// than text cannot be matched, so nothing is.
struct ExpectedEndpoint {
  bool present = false;
  std::optional<std::string> path;
};

ExpectedEndpoint statusEndpoint(const Json& status) {
  const auto endpoint = status.find("endpoint");
  if (endpoint == status.end() || endpoint->is_null()) return {};
  if (endpoint->is_string()) return {true, endpoint->get<std::string>()};
  return {true, std::nullopt};
}

// Only the same local browser is accepted: a page that could answer on the port must not send
// us to another host, port or kind of socket.
void checkEndpoint(const std::string& url, int port, const ExpectedEndpoint& expected) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  bool accepted = parsed.isValid() && parsed.scheme() == QLatin1String("ws") &&
                  parsed.host() == QLatin1String("127.0.0.1") && parsed.port() == port &&
                  parsed.path().startsWith(QLatin1String("/devtools/browser/"));
  if (accepted && expected.present) {
    accepted = expected.path && parsed.path().toStdString() == *expected.path;
  }
  if (!accepted) throw HostError(kEndpointRejected);
}

// Watches the one GET of the version answer through its phases, each with its own limit.
class VersionWatch : public QObject {
  Q_OBJECT

 public:
  VersionWatch(QNetworkReply* reply, const DebugChromeLimits& limits)
      : _reply(reply), _limits(limits) {
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &VersionWatch::_expired);
    connect(reply, &QNetworkReply::requestSent, this, [this] {
      if (_phase == Phase::connecting) _enter(Phase::sent, _limits.head);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, &VersionWatch::_head);
    connect(reply, &QNetworkReply::readyRead, this, &VersionWatch::_read);
    connect(reply, &QNetworkReply::finished, this, &VersionWatch::_finished);
    _timer.start(_limits.connection);
  }

  const Signal& signal() const { return _signal; }
  const std::optional<BrowserFailure>& failure() const { return _failure; }
  const std::string& body() const { return _body; }

 private:
  enum class Phase { connecting, sent, body, done };

  void _enter(Phase phase, std::chrono::milliseconds limit) {
    _phase = phase;
    _timer.start(limit);
  }

  void _head() {
    if (_phase == Phase::done) return;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.toInt() != 200) {
      return _fail(BrowserFailure::Kind::format,
                   "version answer has status " + std::to_string(status.toInt()));
    }
    _enter(Phase::body, _limits.chunk);
  }

  void _read() {
    if (_phase == Phase::done) return;
    _body += _reply->readAll().toStdString();
    if (_body.size() > kVersionBodyCap) {
      return _fail(BrowserFailure::Kind::format, "version answer too large");
    }
    _timer.start(_limits.chunk);
  }

  void _finished() {
    if (_phase == Phase::done) return;
    if (_reply->error() == QNetworkReply::NoError) {
      _read();
      if (_phase == Phase::done) return;
      const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (status.toInt() != 200) return _fail(BrowserFailure::Kind::format, "no status 200");
      _phase = Phase::done;
      _timer.stop();
      _signal.fireLater();
      return;
    }
    const bool refused =
        _reply->error() == QNetworkReply::ConnectionRefusedError ||
        (_phase == Phase::connecting && _reply->error() == QNetworkReply::TimeoutError);
    _fail(refused ? BrowserFailure::Kind::socket : BrowserFailure::Kind::transport,
          "version request failed: " + _reply->errorString().toStdString());
  }

  void _expired() {
    if (_phase == Phase::connecting) {
      return _fail(BrowserFailure::Kind::socket, "connection to the browser timed out");
    }
    _fail(BrowserFailure::Kind::timeout, "the browser's version answer timed out");
  }

  void _fail(BrowserFailure::Kind kind, const std::string& what) {
    if (_phase == Phase::done) return;
    _phase = Phase::done;
    _timer.stop();
    _failure.emplace(kind, what);
    // Aborting from inside one of the reply's own signals upsets its error reporting; the reply
    // goes with its client as soon as the waiting side resumes, and this abort only hurries it.
    QNetworkReply* reply = _reply;
    QMetaObject::invokeMethod(
        reply,
        [reply] {
          if (!reply->isFinished()) reply->abort();
        },
        Qt::QueuedConnection);
    _signal.fireLater();
  }

  QNetworkReply* _reply;
  DebugChromeLimits _limits;
  Phase _phase = Phase::connecting;
  QTimer _timer;
  std::string _body;
  std::optional<BrowserFailure> _failure;
  Signal _signal;
};

QUrl versionUrl(int port) {
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(port);
  url.setPath(QStringLiteral("/json/version"));
  return url;
}

std::string endpointIn(const std::string& body) {
  if (!isValidUtf8(body)) throw BrowserFailure(BrowserFailure::Kind::format, "not UTF-8");
  const Json version = readJson(body).value_or(Json());
  if (!version.is_object()) throw BrowserFailure(BrowserFailure::Kind::format, "not an object");
  const auto url = version.find("webSocketDebuggerUrl");
  if (url == version.end() || !url->is_string()) {
    throw BrowserFailure(BrowserFailure::Kind::format, "no webSocketDebuggerUrl");
  }
  return url->get<std::string>();
}

// The webSocketDebuggerUrl of /json/version, on an HTTP client of its own that is gone when this
// returns, whatever the way out.
QCoro::Task<std::string> versionEndpoint(int port, DebugChromeLimits limits) {
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);  // loopback only, whatever the environment says
  QNetworkRequest request(versionUrl(port));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  auto watch = std::make_unique<VersionWatch>(manager.get(request), limits);
  co_await qCoro(watch->signal().notifier(), &Notifier::done);
  if (watch->failure()) throw *watch->failure();
  co_return endpointIn(watch->body());
}

// Watches the WebSocket until it is open, fails, or runs out of time.
class OpenWatch : public QObject {
  Q_OBJECT

 public:
  OpenWatch(QWebSocket* socket, std::chrono::milliseconds limit) {
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] {
      _settle(BrowserFailure(BrowserFailure::Kind::timeout, "the browser's socket timed out"));
    });
    connect(socket, &QWebSocket::connected, this, [this] { _settle(std::nullopt); });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError error) {
              const bool refused = error == QAbstractSocket::ConnectionRefusedError;
              _settle(BrowserFailure(
                  refused ? BrowserFailure::Kind::socket : BrowserFailure::Kind::transport,
                  "browser socket: " + socket->errorString().toStdString()));
            });
    _timer.start(limit);
  }

  const Signal& signal() const { return _signal; }
  const std::optional<BrowserFailure>& failure() const { return _failure; }

 private:
  void _settle(std::optional<BrowserFailure> failure) {
    if (_signal.fired()) return;
    _timer.stop();
    _failure = std::move(failure);
    _signal.fireLater();
  }

  QTimer _timer;
  std::optional<BrowserFailure> _failure;
  Signal _signal;
};

std::string commandText(std::int64_t id, const std::string& method, Json params,
                        const std::optional<std::string>& sessionId) {
  Json message = Json::object();
  message["id"] = id;
  message["method"] = method;
  message["params"] = params.is_null() ? Json::object() : std::move(params);
  if (sessionId) message["sessionId"] = *sessionId;
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

struct DebugChrome::Pending {
  Json result = Json::object();
  std::optional<std::string> failure;
  Signal answered;
};

void DebugChrome::SocketDeleter::operator()(QWebSocket* socket) const {
  // Never deleted from inside one of its own signals.
  socket->deleteLater();
}

DebugChrome::DebugChrome(DebugChromeLimits limits) : _limits(limits) {}

DebugChrome::~DebugChrome() { close(); }

QCoro::Task<std::unique_ptr<DebugChrome>> DebugChrome::connect(HostChannel& host,
                                                               DebugChromeLimits limits) {
  const Json status = co_await host.invoke("youtubeSession", statusArguments());
  const int port = statusPort(status);
  const ExpectedEndpoint expected = statusEndpoint(status);
  for (int attempt = 0;; ++attempt) {
    try {
      const std::string url = co_await versionEndpoint(port, limits);
      checkEndpoint(url, port, expected);
      std::unique_ptr<DebugChrome> client(new DebugChrome(limits));
      co_await client->_open(url);
      co_return client;
    } catch (const BrowserFailure& failure) {
      // Only a browser that is not listening yet is worth another try.
      if (failure.kind() != BrowserFailure::Kind::socket || attempt + 1 >= limits.attempts) throw;
    }
    co_await QCoro::sleepFor(limits.retry);
  }
}

QCoro::Task<> DebugChrome::_open(std::string url) {
  // No Origin header: the browser refuses sockets from a foreign origin.
  _socket.reset(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest));
  _socket->setProxy(QNetworkProxy::NoProxy);
  OpenWatch watch(_socket.get(), _limits.socket);
  _socket->open(QUrl(QString::fromStdString(url)));
  co_await qCoro(watch.signal().notifier(), &Notifier::done);
  if (watch.failure()) {
    _socket->abort();
    throw *watch.failure();
  }
  if (_socket->state() != QAbstractSocket::ConnectedState) {
    throw BrowserFailure(BrowserFailure::Kind::transport, "the browser's socket closed at once");
  }
  _listen();
}

void DebugChrome::_listen() {
  QWebSocket* socket = _socket.get();
  _subscription.push_back(QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                                           [this](const QString& text) { _onMessage(text); }));
  _subscription.push_back(
      QObject::connect(socket, &QWebSocket::disconnected, socket, [this] { _failAll(); }));
  _subscription.push_back(
      QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                       [this](QAbstractSocket::SocketError) { _failAll(); }));
  _listening = true;
}

void DebugChrome::_onMessage(const QString& text) {
  // Events, late answers and anything that is not an answer to a waiting command are ignored.
  const Json message = readJson(text.toStdString()).value_or(Json());
  if (!message.is_object()) return;
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;
  const auto found = _pending.find(id->get<std::int64_t>());
  if (found == _pending.end()) return;
  const std::shared_ptr<Pending> pending = found->second;
  _pending.erase(found);
  const auto error = message.find("error");
  if (error != message.end() && !error->is_null()) {
    pending->failure = kCommandFailed;
  } else if (const auto result = message.find("result");
             result != message.end() && !result->is_null()) {
    pending->result = *result;
  }
  pending->answered.fireLater();
}

void DebugChrome::_failAll() {
  _listening = false;
  auto pending = std::exchange(_pending, {});
  for (auto& [id, waiting] : pending) {
    waiting->failure = kBrowserClosed;
    waiting->answered.fireLater();
  }
}

QCoro::Task<Json> DebugChrome::command(std::string method, Json params,
                                       std::optional<std::string> sessionId) {
  if (!_listening) throw HostError(kBrowserClosed);
  const std::int64_t id = ++_nextId;
  auto pending = std::make_shared<Pending>();
  _pending.emplace(id, pending);
  _socket->sendTextMessage(
      QString::fromStdString(commandText(id, method, std::move(params), sessionId)));
  const std::weak_ptr<char> alive = _lifetime;
  co_await qCoro(pending->answered.notifier(), &Notifier::done, _limits.command);
  if (!alive.expired()) _pending.erase(id);
  if (!pending->answered.fired()) {
    throw BrowserFailure(BrowserFailure::Kind::timeout, method + " got no answer in time");
  }
  if (pending->failure) throw HostError(*pending->failure);
  co_return std::move(pending->result);
}

void DebugChrome::close() {
  if (_socket) {
    _socket->close();
    for (const auto& connection : _subscription) QObject::disconnect(connection);
    _subscription.clear();
  }
  _failAll();
}

}  // namespace vantle

#include "debug_chrome.moc"
