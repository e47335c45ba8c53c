#include "local/terminal/terminal_connections.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace vantle {

namespace {

// Descriptors kept for everything but connections: the process's own files, the store, the pipes
// and files of the job's ffmpeg and browser children.
constexpr rlim_t kOtherDescriptors = 256;

}  // namespace

unsigned terminalConnectionLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    throw std::system_error(errno, std::generic_category(), "getrlimit");
  }
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Refused (a hard limit above what the system allows): the limit stays as it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const rlim_t descriptors = std::min<rlim_t>(limit.rlim_cur, UINT_MAX);
  const rlim_t others = std::min(kOtherDescriptors, descriptors / 2);
  return static_cast<unsigned>(std::max<rlim_t>(descriptors - others, 1));
}

struct TerminalConnections::Connection {
  int fd;
  Clock::time_point since;
  std::list<std::shared_ptr<Connection>>::iterator place;
  bool passed = false;
  bool waiting = true;
  bool ending = false;
  // Counts the heads awaited, so that a deadline set for an earlier one is known as stale.
  std::uint64_t wait = 0;
};

TerminalConnections::TerminalConnections(unsigned limit, std::chrono::milliseconds headLimit)
    // Room is made a little before the limit: the server counts an ended connection until its
    // next turn, and at the limit it stops accepting, which would leave a new client waiting.
    : _roomAbove(limit - std::min(limit - 1, std::max(1u, std::min(32u, limit / 8)))),
      _headLimit(headLimit) {}

TerminalConnections::~TerminalConnections() = default;

TerminalConnections::Connection* TerminalConnections::started(int fd) {
  auto connection = std::make_shared<Connection>();
  connection->fd = fd;
  connection->since = Clock::now();
  _open.push_back(connection);
  connection->place = std::prev(_open.end());
  _await(*connection);
  _makeRoom(*connection);
  return connection.get();
}

void TerminalConnections::closed(Connection* connection) {
  if (!connection) return;
  if (connection->ending) --_ending;
  // The last owner goes with the list entry; deadlines still queued for it see it gone.
  _open.erase(connection->place);
}

void TerminalConnections::headArrived(Connection* connection) {
  if (connection) connection->waiting = false;
}

void TerminalConnections::passed(Connection* connection) {
  if (connection) connection->passed = true;
}

void TerminalConnections::requestDone(Connection* connection) {
  if (!connection || connection->passed || connection->ending) return;
  connection->since = Clock::now();
  connection->waiting = true;
  _await(*connection);
}

void TerminalConnections::endOverdue() {
  const auto now = Clock::now();
  for (;;) {
    _dropStale();
    if (_due.empty() || _due.front().at > now) return;
    const auto connection = _due.front().connection.lock();
    _due.pop_front();
    _end(*connection);
  }
}

std::optional<TerminalConnections::Clock::time_point> TerminalConnections::nextDeadline() {
  _dropStale();
  if (_due.empty()) return std::nullopt;
  return _due.front().at;
}

void TerminalConnections::_await(Connection& connection) {
  ++connection.wait;
  _due.push_back({connection.since + _headLimit, *connection.place, connection.wait});
}

bool TerminalConnections::_stale(const Due& due) const {
  const auto connection = due.connection.lock();
  return !connection || connection->wait != due.wait || !connection->waiting ||
         connection->passed || connection->ending;
}

void TerminalConnections::_dropStale() {
  while (!_due.empty() && _stale(_due.front())) _due.pop_front();
}

void TerminalConnections::_makeRoom(const Connection& newest) {
  for (auto next = _open.begin(); next != _open.end() && _open.size() - _ending > _roomAbove;
       ++next) {
    Connection& oldest = **next;
    if (&oldest == &newest) return;
    if (!oldest.passed && !oldest.ending) _end(oldest);
  }
}

void TerminalConnections::_end(Connection& connection) {
  connection.ending = true;
  ++_ending;
  // Both ways: the server's next read sees the end, and the client learns at once.
  ::shutdown(connection.fd, SHUT_RDWR);
}

}  // namespace vantle
