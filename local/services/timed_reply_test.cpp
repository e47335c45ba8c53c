/*
 * Runs TimedReply against a real loopback server whose bytes the test dictates, to pin down its
 * limits, its body cap and its cleanup. RawServer plays the service and Exchange the client; both
 * live on the test's thread, so the server makes progress only while runToEnd or spin lets events
 * run. The usual order is head(), then status(), then body() and received(). A last test covers
 * the header check by itself.
 */
#include "local/services/timed_reply.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/testing/spin.h"

namespace vantle {
namespace {

using std::chrono::milliseconds;

using testing::spin;

// A loopback server that reads a request head and writes `answer` as it stands; a silent one
// writes nothing until told to. The connection stays open after the answer.
class RawServer {
 public:
  explicit RawServer(std::string script, bool silent = false)
      : _answer(std::move(script)), _silent(silent) {
    // Port 0 lets the system pick a free port, which url() then reads back, so tests do not
    // compete for a fixed one.
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
      // One signal may stand for several waiting connections, hence the loop.
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        _sockets.push_back(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // The head may arrive in several pieces, so they are gathered until the blank line that
          // ends it. The text is shared by all sockets and is not cleared, which is why each
          // exchange in these tests gets its own server.
          _request += socket->readAll().toStdString();
          if (!_silent && _request.find("\r\n\r\n") != std::string::npos) answer(*socket);
        });
      }
    });
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(_server.serverPort()) + "/";
  }

  void answerLate() {
    // The sockets are children of the server and are not deleted here, so these pointers stay
    // valid even after the client has hung up.
    for (QTcpSocket* socket : _sockets) answer(*socket);
  }

 private:
  void answer(QTcpSocket& socket) {
    socket.write(_answer.data(), static_cast<qint64>(_answer.size()));
  }

  std::string _answer;
  bool _silent;
  std::string _request;
  QTcpServer _server;
  std::vector<QTcpSocket*> _sockets;
};

// The declared length is separate from the body so that a test can promise more than it sends: 4
// bytes sent with 100 declared leaves the client waiting for 96.
std::string httpAnswer(const std::string& body, std::size_t declared) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" + body;
}

constexpr std::size_t kCap = 1000;

// With headFromSending false, the connect, send and head limits all end at the same moment, `each`
// after the start.
ReplyLimits limits(milliseconds each) { return ReplyLimits{each, each, each, false, each, kCap}; }

struct Exchange {
  QNetworkAccessManager manager;
  std::unique_ptr<TimedReply> reply;

  Exchange(const std::string& url, ReplyLimits limits) {
    // Keeps a proxy configured on the machine from standing between the test and the loopback
    // server.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    reply = std::make_unique<TimedReply>(manager.get(request), limits, false);
  }
  ~Exchange() {
    // The reply has to go before the manager that created it, and clearing the cache afterwards
    // closes the connection that would otherwise be kept for reuse.
    reply.reset();
    manager.clearConnectionCache();
  }
};

TEST(TimedReply, ReadsAnAnswerThatComesInTime) {
  RawServer server(httpAnswer("{\"ok\": true}", 12));
  Exchange exchange(server.url(), limits(milliseconds(5000)));
  EXPECT_TRUE(runToEnd(exchange.reply->head()));
  EXPECT_EQ(exchange.reply->status(), 200);
  EXPECT_EQ(runToEnd(exchange.reply->body()), ReplyBody::complete);
  EXPECT_EQ(exchange.reply->received(), "{\"ok\": true}");
}

TEST(TimedReply, TakesABodyOfExactlyTheCapAndStopsOneByteAfterIt) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t declared;
    ReplyBody end;
    std::size_t kept;
  };
  // The cap itself is allowed: 1000 bytes are not more than 1000, so the loop reads on to the end
  // of the reply. At 1001 the size check stops it, and it comes before the check for the end, so
  // even a finished reply is tooLarge.
  const Case cases[] = {
      {"at the cap", kCap, kCap, ReplyBody::complete, kCap},
      {"one byte over", kCap + 1, kCap + 1, ReplyBody::tooLarge, kCap + 1},
      // Far more announced and sent than the cap: no more than one byte past it is kept.
      {"far over", 20 * kCap, 50 * kCap, ReplyBody::tooLarge, kCap + 1},
  };
  for (const auto& c : cases) {
    RawServer server(httpAnswer(std::string(c.size, 'x'), c.declared));
    Exchange exchange(server.url(), limits(milliseconds(5000)));
    EXPECT_TRUE(runToEnd(exchange.reply->head())) << c.name;
    EXPECT_EQ(runToEnd(exchange.reply->body()), c.end) << c.name;
    EXPECT_EQ(exchange.reply->received().size(), c.kept) << c.name;
  }
}

TEST(TimedReply, GivesUpAtTheLimitAndIgnoresTheLateAnswer) {
  // No head at all, then the service answers after the reply was given up.
  RawServer silent(httpAnswer("{}", 2), true);
  {
    Exchange exchange(silent.url(), limits(milliseconds(200)));
    EXPECT_FALSE(runToEnd(exchange.reply->head()));
    EXPECT_EQ(exchange.reply->status(), 0);
  }
  // The exchange is gone by now. The write goes to a closed client, and the spin gives any
  // leftover event a chance to run and show itself.
  silent.answerLate();
  spin(milliseconds(50));

  // A head, then a body that stops short of its announced length.
  RawServer stalled(httpAnswer("{\"a\"", 100));
  Exchange exchange(stalled.url(), limits(milliseconds(200)));
  EXPECT_TRUE(runToEnd(exchange.reply->head()));
  // The head arrived, so only the idle limit applies here: 200 ms after the last piece the body is
  // late, and the bytes read so far are kept.
  EXPECT_EQ(runToEnd(exchange.reply->body()), ReplyBody::late);
  EXPECT_EQ(exchange.reply->received(), "{\"a\"");
}

TEST(TimedReply, ReportsNoHeadWhenNothingListens) {
  std::string url;
  {
    // The server lives just long enough to obtain a port, which nobody listens on once the scope
    // ends.
    RawServer gone("");
    url = gone.url();
  }
  Exchange exchange(url, limits(milliseconds(5000)));
  EXPECT_FALSE(runToEnd(exchange.reply->head()));
}

TEST(FitsInHeader, RefusesEveryControlCharacter) {
  EXPECT_TRUE(fitsInHeader(""));
  // Bytes such as 0xC3 and 0xA9 pass because they are compared as unsigned; as signed chars they
  // would be negative and fall below 0x20.
  EXPECT_TRUE(fitsInHeader("sk-abc_123 \xC3\xA9"));
  // The explicit length 3 is needed, since a string built from the bare literal would stop at the
  // NUL and hold just "a".
  const std::vector<std::string> bad = {"a\rb", "a\nb", std::string("a\0b", 3), "a\x7F", "\tkey"};
  for (const auto& text : bad) {
    EXPECT_FALSE(fitsInHeader(text)) << text;
  }
}

}  // namespace
}  // namespace vantle
