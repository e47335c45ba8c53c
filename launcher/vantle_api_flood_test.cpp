// The job service of the built vantle_api under a flood of slow connections from a local process
// without the token: more than a thousand connections that each send a byte now and then of a
// request head that never ends. The service must keep answering, and must not keep such a
// connection past the head deadline however often its bytes come.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <QProcess>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/program_test_support.h"
#include "local/channel/json.h"
#include "local/process/file_descriptor.h"

namespace vantle {
namespace {

using namespace program_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFlood = 1100;
// Well inside the service's idle limit: the trickle alone keeps a connection alive.
constexpr auto kTrickleEvery = 2s;
// The service's deadline for a whole request head.
constexpr auto kHeadLimit = 10s;
// A limit on a hung service, not an expectation of speed.
constexpr auto kAnswerLimit = 25s;

// Opens a loopback connection to `port` without waiting for the service to accept it.
FileDescriptor connectTo(int port) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.open()) return socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    socket.reset();
  }
  return socket;
}

// Sends all of `bytes` once the connection takes them; false when it has gone.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, 5000) != 1 || (ready.revents & (POLLERR | POLLHUP)) != 0) return false;
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (sent > 0) bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// True while the service has neither closed the connection nor sent anything on it.
bool stillOpen(int fd) {
  pollfd state{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&state, 1, 0) == 0;
}

// Connections that each hold a request head open and add one byte to it when asked.
class SlowClients {
 public:
  void open(int port, int count) {
    const std::string start =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
    _since = Clock::now();
    for (int i = 0; i < count; ++i) {
      FileDescriptor socket = connectTo(port);
      ASSERT_TRUE(socket.open()) << "connection " << i << ": " << std::strerror(errno);
      _sockets.push_back(std::move(socket));
    }
    for (auto& socket : _sockets) ASSERT_TRUE(sendAll(socket.get(), start));
    _last = Clock::now();
  }

  // When the first of them was opened.
  Clock::time_point since() const { return _since; }

  // One more byte on every connection still open, when the last round is old enough.
  void trickle() {
    if (Clock::now() - _last < kTrickleEvery) return;
    for (auto& socket : _sockets) {
      if (stillOpen(socket.get())) sendAll(socket.get(), "a");
    }
    _last = Clock::now();
  }

  int held() const {
    int open = 0;
    for (const auto& socket : _sockets) open += stillOpen(socket.get()) ? 1 : 0;
    return open;
  }

 private:
  std::vector<FileDescriptor> _sockets;
  Clock::time_point _since;
  Clock::time_point _last;
};

// Parses a whole answer with a Content-Length; none while it is incomplete.
std::optional<std::pair<int, Json>> parsedAnswer(const std::string& bytes) {
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string::npos || bytes.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
  std::string head = bytes.substr(0, end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto field = head.find("\r\ncontent-length:");
  if (field == std::string::npos) return std::nullopt;
  const std::size_t length = std::stoul(head.substr(field + 17));
  if (bytes.size() < end + 4 + length) return std::nullopt;
  return std::make_pair(std::stoi(bytes.substr(9, 3)),
                        Json::parse(bytes.substr(end + 4, length), nullptr, false));
}

// Reads one answer from `fd`, keeping `slow` trickling meanwhile.
std::optional<std::pair<int, Json>> readAnswer(int fd, SlowClients* slow = nullptr) {
  std::string received;
  const auto end = Clock::now() + kAnswerLimit;
  while (Clock::now() < end) {
    if (slow) slow->trickle();
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 200) != 1) continue;
    char piece[4096];
    const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
    if (got <= 0) break;
    received.append(piece, static_cast<std::size_t>(got));
    if (auto answer = parsedAnswer(received)) return answer;
  }
  ADD_FAILURE() << "no whole answer, got:\n" << received;
  return std::nullopt;
}

// Sends one request on a new connection and reads its answer.
std::optional<std::pair<int, Json>> ask(int port, const std::string& request,
                                        SlowClients* slow = nullptr) {
  FileDescriptor socket = connectTo(port);
  if (!socket.open() || !sendAll(socket.get(), request)) return std::nullopt;
  return readAnswer(socket.get(), slow);
}

std::string request(int port, const std::string& path, const std::string& token = "") {
  std::string text =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
  return text + "\r\n";
}

// What a service starts with: descriptors it may open now (soft) and at most (hard; 0 keeps the
// test's own), and how many of the flood it must still hold when it answers.
struct FloodCase {
  const char* name;
  rlim_t soft;
  rlim_t hard;
  int held;
};

void PrintTo(const FloodCase& table, std::ostream* out) { *out << table.name; }

class VantleApiFloodTest : public ServiceProgramTest,
                           public ::testing::WithParamInterface<FloodCase> {
 protected:
  // The flood and the service's own descriptors are more than the usual 1024 of a process.
  static void SetUpTestSuite() {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, rlim_t{kFlood + 200}) << "too few descriptors for the flood";
  }

  // Starts the service with the descriptor limits of `soft` and `hard` (0: the test's own).
  void serveWithin(rlim_t soft, rlim_t hard) {
    _service.setChildProcessModifier([soft, hard] {
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      if (hard != 0) limit.rlim_max = hard;
      if (soft != 0) limit.rlim_cur = soft;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    const Json listening = serve();
    const std::string origin = listening.value("origin", "");
    ASSERT_FALSE(origin.empty());
    _port = std::stoi(origin.substr(origin.rfind(':') + 1));
    const Json connection = Json::parse(
        readFile(QString::fromStdString(listening.value("connection_file", ""))), nullptr, false);
    ASSERT_TRUE(connection.is_object());
    _token = connection.value("token", "");
  }

  int _port = 0;
  std::string _token;
};

const FloodCase kFloodCases[] = {
    // The service raises its own limit to the hard one and holds every connection.
    {"SoftLimitOf1024", 1024, 0, kFlood},
    // No room for the whole flood: the oldest connections without the token make room.
    {"HardLimitOf1024", 1024, 1024, kFlood / 2},
};

TEST_P(VantleApiFloodTest, AnswersATokenHoldingClientWhileSlowConnectionsAreHeld) {
  const FloodCase& table = GetParam();
  serveWithin(table.soft, table.hard);
  ASSERT_FALSE(HasFatalFailure());
  SlowClients slow;
  slow.open(_port, kFlood);
  ASSERT_FALSE(HasFatalFailure());

  const auto job = ask(_port, request(_port, "/v1/jobs/none", _token), &slow);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->first, 404);
  EXPECT_EQ(job->second, Json({{"error", "job_not_found"}}));
  // Answered while the flood still stands: with most of it open, and before the first of it could
  // have reached the head deadline and been closed for that.
  EXPECT_GE(slow.held(), table.held);
  EXPECT_LT(Clock::now() - slow.since(), kHeadLimit);

  const auto health = ask(_port, request(_port, "/health"), &slow);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->first, 200);
  EXPECT_EQ(health->second, Json({{"status", "ok"}}));
  EXPECT_EQ(stopService(), 0) << _serviceErr;
}

INSTANTIATE_TEST_SUITE_P(Limits, VantleApiFloodTest, ::testing::ValuesIn(kFloodCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VantleApiFloodTest, ClosesATricklingHeadTenSecondsAfterTheConnectionStarted) {
  serveWithin(0, 0);
  ASSERT_FALSE(HasFatalFailure());
  // A client that showed the token keeps its idle connection for the idle limit, as before.
  FileDescriptor kept = connectTo(_port);
  ASSERT_TRUE(sendAll(kept.get(), request(_port, "/v1/jobs/none", _token)));

  const auto start = Clock::now();
  FileDescriptor trickling = connectTo(_port);
  ASSERT_TRUE(sendAll(trickling.get(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" +
                                           std::to_string(_port) + "\r\nX-Slow: "));
  std::optional<Clock::duration> closedAfter;
  while (Clock::now() - start < kAnswerLimit) {
    pollfd state{trickling.get(), POLLIN | POLLRDHUP, 0};
    if (::poll(&state, 1, 1000) == 1) {
      closedAfter = Clock::now() - start;
      break;
    }
    sendAll(trickling.get(), "a");
  }
  ASSERT_TRUE(closedAfter) << "still open after " << kAnswerLimit.count() << " s";
  // Not before the deadline (the service accepted the connection after `start`), and soon after.
  EXPECT_GE(*closedAfter, kHeadLimit);
  EXPECT_LE(*closedAfter, kHeadLimit + 5s);
  char none = 0;
  EXPECT_LE(::recv(trickling.get(), &none, 1, 0), 0) << "the service answered the unfinished head";

  // The kept connection has its answer and still takes a second request.
  const auto first = readAnswer(kept.get());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, 404);
  ASSERT_TRUE(sendAll(kept.get(), request(_port, "/v1/jobs/none", _token)));
  const auto second = readAnswer(kept.get());
  ASSERT_TRUE(second) << "the token holder's connection was closed";
  EXPECT_EQ(second->first, 404);
  EXPECT_EQ(stopService(), 0) << _serviceErr;
}

}  // namespace
}  // namespace vantle
