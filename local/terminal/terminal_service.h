#pragma once

// The local HTTP job service of terminal mode. It listens on 127.0.0.1 only; a local client posts
// a job document, polls the job's record and downloads the finished movies. Every request must come
// from the loopback interface, name the service's own host and carry no browser "Origin" header;
// everything but the health check needs the bearer token of the private connection file. Jobs run
// strictly one after another on one runner.
//
// The HTTP server is libmicrohttpd, driven from the Qt event loop (its epoll descriptor under a
// socket notifier, a timer for its time-outs), so it reads bodies piece by piece: the token is
// checked and an oversized body refused before any of the body is kept.

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local/channel/json.h"
#include "local/terminal/terminal_body.h"
#include "local/terminal/terminal_connections.h"
#include "local/terminal/terminal_job.h"

class QSocketNotifier;
class QTimer;
struct MHD_Connection;
struct MHD_Daemon;

namespace vantle {

// What the service needs of the job runner; TerminalRunner is the real one.
class TerminalJobRunner {
 public:
  virtual ~TerminalJobRunner() = default;

  // Runs one checked job to its end and gives its manifest (the job's final record).
  // `downloadUrl(index)` is the service's URL of the movie with that 0-based index. Throws when
  // the job ends without a manifest; the service then records the failure's code.
  virtual QCoro::Task<Json> run(TerminalJob job, std::string jobId,
                                std::function<std::string(int)> downloadUrl) = 0;

  // Asks the running job, and every job run after it, to end with "interrupted" at its next check.
  virtual void requestStop() = 0;
};

struct TerminalServiceLimits {
  // A client that sends nothing for this long (no request, a stalled head or body, an idle
  // keep-alive connection) is dropped. Whole seconds: the HTTP server counts no finer.
  std::chrono::seconds idle = kTerminalIdleLimit;
  // A client that has not shown the token must send a whole request head within this long of its
  // connection's start (or of its previous answer), however often its bytes come.
  std::chrono::milliseconds head = kTerminalHeadLimit;
};

class TerminalService : public QObject {
  Q_OBJECT

 public:
  // Jobs queued or running at most; records kept at most (finished ones go first).
  static constexpr std::size_t kMaxPending = 16;
  static constexpr std::size_t kMaxRecords = 256;

  // `outputFolder` is the configuration's output folder; the connection file goes into its
  // ".vantle-api" folder. The runner must outlive the service.
  TerminalService(TerminalJobRunner& runner, int port, std::optional<std::string> token,
                  std::string outputFolder, TerminalServiceLimits limits = {});
  // Without a finished close(): stops the server and deletes the connection file at once; a job
  // still running is left to end on its own, and its result is dropped.
  ~TerminalService() override;

  TerminalService(const TerminalService&) = delete;
  TerminalService& operator=(const TerminalService&) = delete;

  // Checks the port ("invalid_port") and the token ("invalid_api_token"; none: a random one),
  // binds 127.0.0.1, writes the connection file (folder refused as
  // "invalid_connection_directory", "output_permissions") and starts answering. A bind failure is
  // a std::system_error. Nothing stays bound or written when it throws.
  void start();

  // "http://127.0.0.1:" + the bound port (after start()).
  std::string origin() const;
  // The bound port after start(), else the port asked for.
  int port() const { return _port; }
  const std::string& token() const { return _token; }
  // The connection file's path after start().
  const std::string& connectionFile() const { return _connectionFile; }

  // Refuses new jobs, stops the running job, waits until the queue has drained, stops the server
  // (dropping open connections) and deletes the connection file. Runs once; a second call waits
  // for the first to finish.
  QCoro::Task<> close();

 signals:
  void queueDrained();
  void closed();

 private:
  // The HTTP server's callbacks and the request steps; they reach the fields below.
  struct Handler;
  struct Record {
    std::string id;
    Json value;
  };
  struct Queued {
    std::string id;
    TerminalJob job;
  };

  void _bind();
  void _writeConnectionFile();
  void _listen();
  void _stopServer();
  void _drive();
  void _armTimer();

  bool _queueFull() const;
  Record* _record(const std::string& id);
  void _storeRecord(const std::string& id, Json value);
  void _dropOldRecord();
  void _enqueue(std::string id, TerminalJob job);
  QCoro::Task<> _drainQueue();

  TerminalJobRunner& _runner;
  int _port;
  std::optional<std::string> _givenToken;
  std::string _token;
  std::string _outputFolder;
  TerminalServiceLimits _limits;
  MHD_Daemon* _daemon = nullptr;
  std::unique_ptr<TerminalConnections> _connections;
  std::unique_ptr<QSocketNotifier> _notifier;
  std::unique_ptr<QTimer> _timer;
  std::string _connectionFile;
  std::deque<Record> _records;
  std::deque<Queued> _queue;
  std::size_t _pending = 0;
  bool _working = false;
  bool _closed = false;
  bool _closeDone = false;
};

// Compares the UTF-8 bytes of two texts in time that depends only on their lengths, so an answer's
// timing tells nothing about how much of a guessed token was right.
bool terminalTokenEquals(std::string_view a, std::string_view b);

}  // namespace vantle
