#include "local/services/debug_chrome.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/services/headless_chromium_test.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::FakeHost;
using testing::HeadlessChromium;

// A small loopback stand-in for a browser's debugging port: it answers GET /json/version with
// whatever the test sets and takes WebSocket connections on the same port.
class LoopbackBrowser {
 public:
  LoopbackBrowser() : _sockets(QStringLiteral("stand-in"), QWebSocketServer::NonSecureMode) {
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] { _accept(); });
    QObject::connect(&_sockets, &QWebSocketServer::newConnection, &_sockets, [this] {
      // A new connection replaces the one that send and closeClient use, so a test always talks to
      // the latest client.
      _client = _sockets.nextPendingConnection();
      // The server hands the socket over without keeping it; it ends with the stand-in.
      _client->setParent(&_sockets);
      QObject::connect(_client, &QWebSocket::textMessageReceived, _client,
                       [this](const QString& text) {
                         // Recorded before the callback runs, so a callback that looks at
                         // received.size() already counts the message that triggered it.
                         received.push_back(text.toStdString());
                         if (onText) onText(text.toStdString());
                       });
    });
  }

  bool listen(quint16 port = 0) { return _server.listen(QHostAddress::LocalHost, port); }
  // Afterwards connections to the port are refused and port() returns 0, so a test copies the
  // number before it stops the server.
  void stop() { _server.close(); }
  int port() const { return _server.serverPort(); }
  std::string url(const std::string& path = "/devtools/browser/stand-in") const {
    return "ws://127.0.0.1:" + std::to_string(port()) + path;
  }

  // The version answer with this endpoint.
  void answerEndpoint(const std::string& endpoint) {
    answerRaw(200, Json{{"Browser", "Stand-in/1"}, {"webSocketDebuggerUrl", endpoint}}.dump());
  }
  // Sets the full text sent for later version requests. Every header in extra must bring its own
  // line ending, because Content-Length follows it directly.
  void answerRaw(int status, const std::string& body, const std::string& extra = "") {
    response = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
               extra + "Content-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
  }

  // Needs an open WebSocket: the client pointer stays null until the first upgrade has completed.
  void send(const std::string& text) { _client->sendTextMessage(QString::fromStdString(text)); }
  void closeClient() { _client->close(); }

  std::string response;  // empty: never answer
  int versionRequests = 0;
  std::vector<std::string> received;
  std::function<void(const std::string&)> onText;

 private:
  void _accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { _route(socket); });
    }
  }

  // Looks at the request head without taking it, so an upgrade goes to the WebSocket server whole.
  void _route(QTcpSocket* socket) {
    // Peeking leaves the bytes in the socket. While the blank line that ends the head is missing,
    // the function returns and the next readyRead looks again from the start.
    const QByteArray head = socket->peek(8192);
    if (!head.contains("\r\n\r\n")) return;
    // A socket is routed once. Without this, later frames on an upgraded connection would come
    // back here while the WebSocket server reads them.
    QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
    if (head.startsWith("GET /json/version ")) {
      ++versionRequests;
      socket->readAll();
      // The request is counted, but the socket stays open and silent, so the client's limit for
      // the head has to run out.
      if (response.empty()) return;
      socket->write(QByteArray::fromStdString(response));
      // Qt closes the connection only after the bytes written above have gone out.
      socket->disconnectFromHost();
      return;
    }
    _sockets.handleConnection(socket);
  }

  QTcpServer _server;
  QWebSocketServer _sockets;
  QWebSocket* _client = nullptr;
};

// A null endpoint leaves the key out, like a host that reports no path. Anything else goes in
// unchanged, so a test can also pass a wrong type such as 7.
Json statusFor(int port, Json endpoint = nullptr) {
  Json status = {{"connected", false}, {"browserOpen", true}, {"port", port}};
  if (!endpoint.is_null()) status["endpoint"] = std::move(endpoint);
  return status;
}

// Reduces a step to its error code, or "none" when it throws nothing. Exceptions of other types
// pass through and fail the test.
std::string hostCode(const std::function<void()>& step) {
  try {
    step();
  } catch (const HostError& error) {
    return error.code();
  }
  return "none";
}

// The counterpart of hostCode for BrowserFailures; an empty result means that the step threw
// nothing.
std::optional<BrowserFailure::Kind> failureKind(const std::function<void()>& step) {
  try {
    step();
  } catch (const BrowserFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

std::unique_ptr<DebugChrome> connectTo(FakeHost& host, DebugChromeLimits limits = {}) {
  return runToEnd(DebugChrome::connect(host, limits));
}

// The cases are a null status, a missing port, numbers out of range (0, -1, 70000) and wrong types
// (text, a fraction, a boolean). Each must end at the status check, after exactly one question to
// the host.
TEST(DebugChrome, RefusesAStatusWithoutAUsablePortBeforeAnyRequest) {
  LoopbackBrowser browser;
  ASSERT_TRUE(browser.listen());
  browser.answerEndpoint(browser.url());
  for (const Json& status :
       {Json(nullptr), Json::object(), Json{{"port", 0}}, Json{{"port", 70000}},
        Json{{"port", "9222"}}, Json{{"port", -1}}, Json{{"port", 9222.5}}, Json{{"port", true}}}) {
    FakeHost host;
    host.answer("youtubeSession", status);
    EXPECT_EQ(hostCode([&] { connectTo(host); }), "browser_closed") << status.dump();
    EXPECT_EQ(host.callsOf("youtubeSession"), (std::vector<Json>{Json{{"op", "status"}}}));
  }
  EXPECT_EQ(browser.versionRequests, 0);
}

// Most cases spoil one part of an acceptable address: host, port, scheme or path. The last two
// have a good address but a host status that disagrees with it or holds a number where a path
// belongs.
TEST(DebugChrome, RejectsEveryEndpointThatIsNotThisLocalBrowser) {
  LoopbackBrowser browser;
  ASSERT_TRUE(browser.listen());
  const std::string port = std::to_string(browser.port());
  // A neighbouring port that stays in range: 40000 gives 40001, while 65535 falls back to 1.
  const std::string other = std::to_string(browser.port() == 65535 ? 1 : browser.port() + 1);
  struct Case {
    std::string endpoint;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"ws://localhost:" + port + "/devtools/browser/x", nullptr},
      {"ws://127.0.0.1:" + other + "/devtools/browser/x", nullptr},
      {"wss://127.0.0.1:" + port + "/devtools/browser/x", nullptr},
      {"ws://127.0.0.1/devtools/browser/x", nullptr},
      {"ws://127.0.0.1:" + port + "/devtools/page/x", nullptr},
      {"ws://10.0.0.1:" + port + "/devtools/browser/x", nullptr},
      {"http://127.0.0.1:" + port + "/devtools/browser/x", nullptr},
      {"not a url at all", nullptr},
      // The host read the browser's own path when it started it; another one is not that browser.
      {"ws://127.0.0.1:" + port + "/devtools/browser/x", "/devtools/browser/y"},
      {"ws://127.0.0.1:" + port + "/devtools/browser/x", 7},
  };
  for (const Case& c : cases) {
    browser.answerEndpoint(c.endpoint);
    FakeHost host;
    host.answer("youtubeSession", statusFor(browser.port(), c.expected));
    const int before = browser.versionRequests;
    EXPECT_EQ(hostCode([&] { connectTo(host); }), "browser_endpoint_rejected") << c.endpoint;
    EXPECT_EQ(browser.versionRequests, before + 1) << "no second attempt";
  }
}

// The answers are, in order: an error status, a redirect, a body one byte over the cap (65,537
// spaces), a byte that is not valid UTF-8, text that is not JSON, JSON that is not an object, and
// an endpoint that is not a string. The redirect counts as malformed too; following it would lead
// to another port.
TEST(DebugChrome, AMalformedVersionAnswerIsAFormatFailure) {
  LoopbackBrowser browser;
  ASSERT_TRUE(browser.listen());
  FakeHost host;
  host.answer("youtubeSession", statusFor(browser.port()));
  const std::vector<std::function<void()>> answers = {
      [&] { browser.answerRaw(404, "{}"); },
      [&] { browser.answerRaw(302, "", "Location: http://127.0.0.1:9/json/version\r\n"); },
      [&] { browser.answerRaw(200, std::string(kVersionBodyCap + 1, ' ')); },
      [&] { browser.answerRaw(200, "{\"webSocketDebuggerUrl\":\"ws://\xFF\"}"); },
      [&] { browser.answerRaw(200, "not json"); },
      [&] { browser.answerRaw(200, "[]"); },
      [&] { browser.answerRaw(200, R"({"webSocketDebuggerUrl":5})"); },
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    answers[i]();
    const int before = browser.versionRequests;
    EXPECT_EQ(failureKind([&] { connectTo(host); }), BrowserFailure::Kind::format) << i;
    EXPECT_EQ(browser.versionRequests, before + 1) << i;
  }
}

TEST(DebugChrome, ASlowVersionAnswerTimesOutWithoutAnotherAttempt) {
  LoopbackBrowser browser;
  ASSERT_TRUE(browser.listen());
  FakeHost host;
  host.answer("youtubeSession", statusFor(browser.port()));
  DebugChromeLimits limits;
  // The response text is left empty, so this limit decides. The bound of 2 s below lies under the
  // default of 3 s and so shows that the shorter limit was used.
  limits.head = 300ms;
  const auto started = SteadyClock::now();
  EXPECT_EQ(failureKind([&] { connectTo(host, limits); }), BrowserFailure::Kind::timeout);
  EXPECT_LT(SteadyClock::now() - started, 2s);
  EXPECT_EQ(browser.versionRequests, 1);
}

TEST(DebugChrome, TriesAgainWhileTheBrowserIsNotListeningYet) {
  LoopbackBrowser browser;
  ASSERT_TRUE(browser.listen());
  // Copied while the server listens, because the endpoint and the later restart need the same
  // number.
  const quint16 port = browser.port();
  browser.stop();
  browser.answerEndpoint("wss://127.0.0.1:" + std::to_string(port) + "/devtools/browser/x");
  // The default limits allow 15 attempts with 14 pauses of 250 ms, about 3.5 s in all, so a
  // listener that returns after 1 s is still found.
  QTimer::singleShot(1000ms, [&] { ASSERT_TRUE(browser.listen(port)); });
  FakeHost host;
  host.answer("youtubeSession", statusFor(port));
  const auto started = SteadyClock::now();
  // Reaching the late listener shows as its (rejected) endpoint.
  EXPECT_EQ(hostCode([&] { connectTo(host); }), "browser_endpoint_rejected");
  EXPECT_GE(SteadyClock::now() - started, 900ms);
  EXPECT_EQ(browser.versionRequests, 1);
}

TEST(DebugChrome, GivesUpAfterTheLastRefusedAttempt) {
  LoopbackBrowser browser;
  ASSERT_TRUE(browser.listen());
  const quint16 port = browser.port();
  browser.stop();
  FakeHost host;
  host.answer("youtubeSession", statusFor(port));
  DebugChromeLimits limits;
  limits.retry = 20ms;
  const auto started = SteadyClock::now();
  EXPECT_EQ(failureKind([&] { connectTo(host, limits); }), BrowserFailure::Kind::socket);
  // Fifteen attempts have 14 pauses between them: 14 times 20 ms is at least 280 ms.
  EXPECT_GE(SteadyClock::now() - started, 14 * 20ms);
}

// Runs one connection through its whole life, so the ids build on each other: 1 to 3 are answered
// out of order, 4 times out, 5 succeeds, and 6 and 7 are cut off by the closing socket.
TEST(DebugChrome, NumbersCommandsAndMatchesAnswersById) {
  LoopbackBrowser browser;
  ASSERT_TRUE(browser.listen());
  browser.answerEndpoint(browser.url());
  FakeHost host;
  host.answer("youtubeSession", statusFor(browser.port(), "/devtools/browser/stand-in"));
  DebugChromeLimits limits;
  limits.command = 500ms;
  auto client = connectTo(host, limits);

  // Answers come back in the other order, with noise in between.
  browser.onText = [&](const std::string&) {
    // Nothing is answered until all three commands have arrived. The first four messages then
    // match no waiting command: an event without an id, an array, the id 2 as text, and the
    // unknown id 99.
    if (browser.received.size() < 3) return;
    browser.send(R"({"method":"Target.targetCreated","params":{}})");
    browser.send(R"([1, 2])");
    browser.send(R"({"id":"2","result":{"wrong":true}})");
    browser.send(R"({"id":99,"result":{}})");
    browser.send(R"({"id":3,"error":{"code":-32601,"message":"no such method"}})");
    browser.send(R"({"id":2,"result":{"value":"two"}})");
    browser.send(R"({"id":1})");
  };
  // QCoro tasks start at once, so all three commands are sent before the first is awaited. The
  // answer to the first has no result and must become an empty object.
  auto first = client->command("Browser.getVersion");
  auto second = client->command("Runtime.evaluate", {{"expression", "1"}}, "SESSION");
  auto third = client->command("No.such");
  EXPECT_EQ(runToEnd(std::move(first)), Json::object());
  EXPECT_EQ(runToEnd(std::move(second)), (Json{{"value", "two"}}));
  EXPECT_EQ(hostCode([&] { runToEnd(std::move(third)); }), "browser_command_failed");
  // Compared as exact text: omitted params are sent as an empty object, and sessionId appears only
  // when one was given.
  EXPECT_EQ(
      browser.received,
      (std::vector<std::string>{
          R"({"id":1,"method":"Browser.getVersion","params":{}})",
          R"({"id":2,"method":"Runtime.evaluate","params":{"expression":"1"},"sessionId":"SESSION"})",
          R"({"id":3,"method":"No.such","params":{}})"}));

  // No answer in time: a time-out of its own; its late answer changes nothing.
  browser.onText = nullptr;
  EXPECT_EQ(failureKind([&] { runToEnd(client->command("Slow.one")); }),
            BrowserFailure::Kind::timeout);
  browser.send(R"({"id":4,"result":{}})");
  // The command after the time-out must carry id 5. If it reused 4, the late answer above could be
  // taken for its own.
  browser.onText = [&](const std::string&) { browser.send(R"({"id":5,"result":{"ok":1}})"); };
  EXPECT_EQ(runToEnd(client->command("Next.one")), (Json{{"ok", 1}}));

  // The socket ends while two commands wait: both fail, and so does any later one.
  browser.onText = [&](const std::string&) {
    // Five messages came before, so the seventh is Wait.b; closing then catches both commands
    // waiting.
    if (browser.received.size() == 7) browser.closeClient();
  };
  auto waitingA = client->command("Wait.a");
  auto waitingB = client->command("Wait.b");
  EXPECT_EQ(hostCode([&] { runToEnd(std::move(waitingA)); }), "browser_closed");
  EXPECT_EQ(hostCode([&] { runToEnd(std::move(waitingB)); }), "browser_closed");
  EXPECT_EQ(hostCode([&] { runToEnd(client->command("After.close")); }), "browser_closed");
}

// Each test gets its own browser and fake host, because GoogleTest builds a new fixture object per
// test.
class DebugChromeInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body. The browser's constructor has by then waited up
    // to 300 times 50 ms, about 15 s, for its port.
    ASSERT_TRUE(_browser.ready()) << "headless chromium did not start";
    _host.answer("youtubeSession", _browser.status());
  }

  // A page target and a flat session on it.
  std::string pageSession(DebugChrome& client) {
    // Kept in a named value because the loop refers into it; looping over a member of a temporary
    // would leave a dangling reference.
    const Json targets = runToEnd(client.command("Target.getTargets"));
    for (const Json& target : targets["targetInfos"]) {
      if (target["type"] == "page") {
        const Json attached = runToEnd(client.command(
            "Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}));
        return attached["sessionId"].get<std::string>();
      }
    }
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // and the caller goes on with an empty session.
    ADD_FAILURE() << "no page target";
    return "";
  }

  HeadlessChromium _browser;
  FakeHost _host;
};

TEST_F(DebugChromeInChromium, SendsCommandsWithAndWithoutASession) {
  auto client = connectTo(_host);
  const Json version = runToEnd(client->command("Browser.getVersion"));
  EXPECT_NE(version["product"].get<std::string>().find("Chrome"), std::string::npos);

  const std::string session = pageSession(*client);
  const Json evaluated = runToEnd(client->command(
      "Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}}, session));
  // The client has already removed the outer "result"; this one belongs to the answer of
  // Runtime.evaluate itself.
  EXPECT_EQ(evaluated["result"]["value"], 42);

  EXPECT_EQ(hostCode([&] { runToEnd(client->command("No.suchMethod")); }),
            "browser_command_failed");
  // A command that failed must leave the connection usable for the next one.
  EXPECT_TRUE(runToEnd(client->command("Browser.getVersion")).contains("userAgent"));
  client->close();
  EXPECT_EQ(hostCode([&] { runToEnd(client->command("Browser.getVersion")); }), "browser_closed");
}

TEST_F(DebugChromeInChromium, RejectsAnEndpointThatIsNotTheOneTheHostStarted) {
  Json status = _browser.status();
  // The port stays the real one and only the path differs, so the rejection can come only from
  // comparing paths.
  status["endpoint"] = "/devtools/browser/00000000-0000-0000-0000-000000000000";
  _host.answer("youtubeSession", status);
  EXPECT_EQ(hostCode([&] { connectTo(_host); }), "browser_endpoint_rejected");
}

TEST_F(DebugChromeInChromium, TheBrowserClosingFailsBothWaitingCommands) {
  auto client = connectTo(_host);
  const std::string session = pageSession(*client);
  // The promise never settles and awaitPromise holds back the answer, so both commands are sure to
  // be waiting when the browser dies.
  const Json never = {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}};
  auto first = client->command("Runtime.evaluate", never, session);
  auto second = client->command("Runtime.evaluate", never, session);
  // Gives both commands time to reach the browser, yet stays far below the 8 s command limit that
  // would end them as time-outs.
  runToEnd(QCoro::sleepFor(200ms));
  _browser.kill();
  EXPECT_EQ(hostCode([&] { runToEnd(std::move(first)); }), "browser_closed");
  EXPECT_EQ(hostCode([&] { runToEnd(std::move(second)); }), "browser_closed");
}

}  // namespace
}  // namespace vantle
