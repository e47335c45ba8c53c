#pragma once

// The job service's own account of its open connections. The HTTP server only knows an idle
// limit, which a client defeats by sending a byte now and then, and a connection limit, which a
// flood of such clients fills so that nobody else is let in. This account closes a connection
// whose request head has not arrived whole in time, and, when the open connections near the
// limit, makes room by closing the oldest ones that never showed the token.
//
// A connection is ended with shutdown(), never close(): the server still owns the descriptor; it
// sees the end at its next turn and cleans up as for a client that left.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>

namespace vantle {

// How long a connection may take, from its start (or from the end of its previous request),
// until a request head has arrived whole, while it has not shown the token.
inline constexpr std::chrono::seconds kTerminalHeadLimit{10};

// Raises this process's soft limit of open descriptors to its hard limit and gives how many
// connections the service may keep open within it: what is left after room for the files, the
// store and the children of the running job.
unsigned terminalConnectionLimit();

class TerminalConnections {
 public:
  using Clock = std::chrono::steady_clock;
  // An open connection, as the server's per-socket context.
  struct Connection;

  // `limit` is the server's connection limit; `headLimit` the deadline of a head.
  TerminalConnections(unsigned limit, std::chrono::milliseconds headLimit);
  ~TerminalConnections();

  TerminalConnections(const TerminalConnections&) = delete;
  TerminalConnections& operator=(const TerminalConnections&) = delete;

  // A connection accepted on socket `fd`. When the open connections near the limit, the oldest
  // ones that have not shown the token are ended to make room.
  Connection* started(int fd);
  // The server has closed the connection (its descriptor is gone).
  void closed(Connection* connection);
  // The head of a request has arrived whole.
  void headArrived(Connection* connection);
  // The request passed the gate and showed the token: the connection is a trusted client's from
  // now on, kept for the idle limit and never ended to make room.
  void passed(Connection* connection);
  // A request has ended; the connection waits for the next head.
  void requestDone(Connection* connection);

  // Ends every connection whose head is overdue.
  void endOverdue();
  // When the next head falls due, if any is awaited.
  std::optional<Clock::time_point> nextDeadline();

  std::size_t open() const { return _open.size(); }

 private:
  struct Due {
    Clock::time_point at;
    std::weak_ptr<Connection> connection;
    std::uint64_t wait;
  };

  void _await(Connection& connection);
  bool _stale(const Due& due) const;
  void _dropStale();
  void _makeRoom(const Connection& newest);
  void _end(Connection& connection);

  std::size_t _roomAbove;
  std::chrono::milliseconds _headLimit;
  // In the order they started, the oldest first.
  std::list<std::shared_ptr<Connection>> _open;
  // Heads awaited, by deadline (all deadlines are the same length after their start, so the order
  // of waiting is the order of deadlines).
  std::deque<Due> _due;
  std::size_t _ending = 0;
};

}  // namespace vantle
