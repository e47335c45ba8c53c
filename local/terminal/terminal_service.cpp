/*
 * Runs a queue of jobs behind an HTTP server on loopback, with everything on the thread of the Qt
 * event loop. Socket readiness or a timer calls _drive(), which lets libmicrohttpd work and call
 * back into Handler. Handler::access sees each request in steps (head, body pieces, end), and the
 * Exchange kept in the server's per-request slot carries the decisions from one step to the next.
 * An accepted job passes through _enqueue() to _drainQueue(), which awaits the runner one job at a
 * time and rewrites the job's entry in _records, where status requests read it.
 */
#include "local/terminal/terminal_service.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "local/process/entry_guard.h"
#include "local/store/ledger.h"
#include "local/store/store_failure_code.h"
#include "local/terminal/terminal_config.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_files.h"
#include "local/terminal/terminal_http.h"
#include "local/terminal/terminal_movie_ranges.h"
#include "local/terminal/terminal_status.h"

namespace vantle {

namespace fs = std::filesystem;

namespace {

// ---- what a request says ----

// The state of one request between the server's calls: what its head decided and its body so far.
struct Exchange {
  // answerAtEnd is for requests whose body does not matter, readingJob is the only stage that
  // keeps body bytes, and answered turns the remaining calls for the request into no-ops.
  enum class Stage { answerAtEnd, readingJob, answered };
  Stage stage = Stage::answerAtEnd;
  TerminalBodyBuffer body;
  bool tooLarge = false;

  // Drops pieces outside readingJob, so a body sent along with a GET takes no memory.
  void take(const char* data, std::size_t size) {
    if (stage != Stage::readingJob || tooLarge) return;
    try {
      body.append(std::string_view(data, size));
    } catch (const TerminalFailure&) {
      // A body without a declared length cannot be refused before it has arrived: the rest is
      // let go as it comes, and the refusal is the answer at its end.
      tooLarge = true;
      // Lets go of the pieces kept so far; with tooLarge set, the later ones return at the top.
      body = TerminalBodyBuffer();
    }
  }
};

// Counts the headers the gate looks at: the server accepts a request with no "Host" or two.
struct GateHeaders {
  // A count and not a flag, because gateOpen() must tell one "Host" from two.
  int hosts = 0;
  std::string host;
  bool origin = false;
};

// Returns MHD_YES for each header so that the walk reaches the end: stopping at the first "Host"
// would miss a second one or a later "Origin".
MHD_Result countGateHeader(void* context, MHD_ValueKind, const char* key, const char* value) {
  auto& seen = *static_cast<GateHeaders*>(context);
  if (strcasecmp(key, "Host") == 0) {
    ++seen.hosts;
    // The value may be null for a header without one, and a std::string must not be built from
    // null. With two "Host" headers the last is kept, which does not matter since the count
    // already refuses the request.
    seen.host = value ? value : "";
  } else if (strcasecmp(key, "Origin") == 0) {
    // Presence alone counts, so "Origin: null" is refused as well.
    seen.origin = true;
  }
  return MHD_YES;
}

bool isLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) != 0;
  }
  return false;
}

// Splits at '/' and leaves out empty segments: "//v1//jobs/" gives "v1" and "jobs", and "/" gives
// an empty list.
std::vector<std::string> pathSegments(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without the clamp the last segment would end at npos, and npos + 1 wraps to 0, which would
    // start the loop over.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// Cuts the parameters, trims blanks and lowers the case: "APPLICATION/JSON ; charset=utf-8"
// becomes "application/json".
std::string mediaType(const char* contentType) {
  std::string type(contentType);
  type = type.substr(0, type.find(';'));
  const auto first = type.find_first_not_of(" \t");
  // A blank value has to leave here: substr() with npos as its start would throw.
  if (first == std::string::npos) return "";
  type = type.substr(first, type.find_last_not_of(" \t") - first + 1);
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

// ---- tokens ----

bool validToken(const std::string& token) {
  // Both bounds are inclusive. The alphabet is that of unpadded base64url, so what randomToken()
  // makes passes too.
  if (token.size() < 32 || token.size() > 256) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Encodes 32 random bytes, 256 bits at 6 bits a character, as 43 characters. The '=' padding is
// omitted because validToken() would refuse it.
std::string randomToken() {
  QByteArray bytes(32, '\0');
  std::size_t filled = 0;
  // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop goes
  // on from what is already filled.
  while (filled < 32) {
    const ssize_t got = ::getrandom(bytes.data() + filled, 32 - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    filled += static_cast<std::size_t>(got);
  }
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

}  // namespace

// ---- the token comparison ----

bool terminalTokenEquals(std::string_view a, std::string_view b) {
  // Starting from the length difference keeps "a" and "a" plus a zero byte apart: the padding
  // below makes their bytes equal, but 1 ^ 2 is already nonzero.
  std::size_t difference = a.size() ^ b.size();
  const std::size_t longer = std::max(a.size(), b.size());
  // Runs to the end of the longer text and gathers differences with |=; leaving at the first
  // mismatch would make the time depend on the content.
  for (std::size_t i = 0; i < longer; ++i) {
    const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    difference |= x ^ y;
  }
  return difference == 0;
}

// ---- requests ----

struct TerminalService::Handler {
  // Called several times for a request: first with *state null and only the head known, then with
  // *size above zero for each body piece, and finally with *size zero.
  static MHD_Result access(void* context, MHD_Connection* connection, const char* url,
                           const char* method, const char* /*version*/, const char* data,
                           size_t* size, void** state) {
    auto& service = *static_cast<TerminalService*>(context);
    try {
      if (*state == nullptr) {
        service._connections->headArrived(tracked(connection));
        auto exchange = std::make_unique<Exchange>();
        std::optional<TerminalAnswer> early = head(service, connection, url, method, *exchange);
        // Ownership moves into the server's slot here; completed() deletes the object when the
        // request ends.
        auto* kept = exchange.release();
        *state = kept;
        if (!early) return MHD_YES;
        kept->stage = Exchange::Stage::answered;
        return send(connection, std::move(*early));
      }
      auto& exchange = *static_cast<Exchange*>(*state);
      // Setting *size to zero reports the whole piece as consumed; bytes left over would be
      // offered again.
      if (*size > 0) {
        exchange.take(data, *size);
        *size = 0;
        return MHD_YES;
      }
      // The early refusal is already queued, and a request takes only one response.
      if (exchange.stage == Exchange::Stage::answered) return MHD_YES;
      TerminalAnswer answer = finish(service, connection, url, method, exchange);
      exchange.stage = Exchange::Stage::answered;
      return send(connection, std::move(answer));
    } catch (...) {
      // Nothing could be answered (no memory for a response): drop the connection.
      return MHD_NO;
    }
  }

  // Runs however the request ended, so an Exchange is freed even when the client left mid-body.
  // Deleting null is harmless if the request never got one.
  static void completed(void* context, MHD_Connection* connection, void** state,
                        MHD_RequestTerminationCode /*reason*/) {
    delete static_cast<Exchange*>(*state);
    *state = nullptr;
    static_cast<TerminalService*>(context)->_connections->requestDone(tracked(connection));
  }

  // Keeps the tracker's entry in the connection's own slot, where tracked() finds it again. Unlike
  // an Exchange, it lasts over all requests of a keep-alive connection.
  static void notified(void* context, MHD_Connection* connection, void** socketState,
                       MHD_ConnectionNotificationCode change) {
    auto& connections = *static_cast<TerminalService*>(context)->_connections;
    if (change == MHD_CONNECTION_NOTIFY_CLOSED) {
      connections.closed(static_cast<TerminalConnections::Connection*>(*socketState));
      *socketState = nullptr;
      return;
    }
    const MHD_ConnectionInfo* socket =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (socket) *socketState = connections.started(socket->connect_fd);
  }

  static TerminalConnections::Connection* tracked(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<TerminalConnections::Connection*>(info->socket_context) : nullptr;
  }

  // The server takes its own reference to the response, so the answer may give up its own on
  // return.
  static MHD_Result send(MHD_Connection* connection, TerminalAnswer answer) {
    return MHD_queue_response(connection, answer.status, answer.response.get());
  }

  // What can be decided from the head alone. Refusals are answered at once, before any of a body
  // is read: the server then closes the connection instead of reading it.
  static std::optional<TerminalAnswer> head(TerminalService& service, MHD_Connection* connection,
                                            const std::string& path, const std::string& method,
                                            Exchange& exchange) {
    try {
      // The order matters: the gate covers the health check too, while the token is asked for only
      // after it.
      if (!gateOpen(service, connection)) return terminalErrorAnswer("local_clients_only");
      if (method == "GET" && path == "/health") return std::nullopt;
      if (!authorized(service, connection)) return terminalErrorAnswer("unauthorized");
      // Health requests return before this, so they do not count as having shown the token.
      service._connections->passed(tracked(connection));
      const auto segments = pathSegments(path);
      // Everything but a job post goes on to finish(), where route() also gives the 404 answers.
      if (method != "POST" || segments != std::vector<std::string>{"v1", "jobs"}) {
        return std::nullopt;
      }
      if (service._queueFull()) return terminalErrorAnswer("queue_full");
      const char* type = terminalRequestHeader(connection, "Content-Type");
      if (!type || mediaType(type) != "application/json")
        return terminalErrorAnswer("json_required");
      // This catches only what the client declares. A chunked body has no length here and is
      // measured in take(). A length equal to the limit passes.
      if (const char* declared = terminalRequestHeader(connection, "Content-Length")) {
        const auto length = terminalWholeNumber(declared);
        if (length && *length > kTerminalBodyLimit) return terminalErrorAnswer("request_too_large");
      }
      exchange.stage = Exchange::Stage::readingJob;
      return std::nullopt;
    } catch (...) {
      return terminalFailureAnswer(std::current_exception());
    }
  }

  static TerminalAnswer finish(TerminalService& service, MHD_Connection* connection,
                               const std::string& path, const std::string& method,
                               Exchange& exchange) {
    try {
      if (exchange.stage == Exchange::Stage::readingJob) return accept(service, exchange);
      if (method == "GET" && path == "/health")
        return terminalJsonAnswer(kTerminalStatusOk, Json{{"status", "ok"}});
      return route(service, connection, method, pathSegments(path));
    } catch (...) {
      return terminalFailureAnswer(std::current_exception());
    }
  }

  static TerminalAnswer accept(TerminalService& service, Exchange& exchange) {
    if (exchange.tooLarge) return terminalErrorAnswer("request_too_large");
    // Throws on a bad document before an id exists, so a refused post leaves no record; finish()
    // turns the exception into the error answer.
    TerminalJob job = TerminalJob::parse(exchange.body.decode(), fs::current_path().string());
    // Checked again: other jobs may have come in while this body arrived.
    if (service._queueFull()) return terminalErrorAnswer("queue_full");
    std::string id = newId();
    // Built first because the id is moved away in the next step.
    Json answer = Json{
        {"job_id", id}, {"status", "queued"}, {"status_url", service.origin() + "/v1/jobs/" + id}};
    service._enqueue(std::move(id), std::move(job));
    return terminalJsonAnswer(kTerminalStatusAccepted, answer);
  }

  static TerminalAnswer route(TerminalService& service, MHD_Connection* connection,
                              const std::string& method, const std::vector<std::string>& segments) {
    if (segments.size() < 3 || segments[0] != "v1" || segments[1] != "jobs") {
      return terminalErrorAnswer("not_found");
    }
    // Looked up before the method and the rest of the path are judged, so an unknown id gives
    // "job_not_found" whatever follows it. The pointer is used only within this call, during which
    // no record changes.
    const Record* record = service._record(segments[2]);
    if (!record) return terminalErrorAnswer("job_not_found");
    if (segments.size() == 3 && method == "GET")
      return terminalJsonAnswer(kTerminalStatusOk, record->value);
    if (segments.size() == 5 && segments[3] == "files" && (method == "GET" || method == "HEAD")) {
      return terminalMovieAnswer(connection, record->value, segments[4]);
    }
    return terminalErrorAnswer("not_found");
  }

  static bool gateOpen(const TerminalService& service, MHD_Connection* connection) {
    const MHD_ConnectionInfo* peer =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!peer || !peer->client_addr || !isLoopback(peer->client_addr)) return false;
    GateHeaders seen;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &countGateHeader, &seen);
    if (seen.origin || seen.hosts != 1) return false;
    const std::string port = std::to_string(service._port);
    if (seen.host == "127.0.0.1:" + port || seen.host == "localhost:" + port) return true;
    // Clients leave the port out of "Host" when it is HTTP's default, 80.
    return service._port == 80 && (seen.host == "127.0.0.1" || seen.host == "localhost");
  }

  static bool authorized(const TerminalService& service, MHD_Connection* connection) {
    const char* value = terminalRequestHeader(connection, "Authorization");
    if (!value) return false;
    constexpr std::string_view scheme = "Bearer ";
    const std::string_view given(value);
    // The scheme is compared exactly, so "bearer " fails. A value shorter than the scheme gives a
    // shorter view and fails here, before the second substr() could start past its end.
    if (given.substr(0, scheme.size()) != scheme) return false;
    return terminalTokenEquals(given.substr(scheme.size()), service._token);
  }
};

// ---- the service ----

TerminalService::TerminalService(TerminalJobRunner& runner, int port,
                                 std::optional<std::string> token, std::string outputFolder,
                                 TerminalServiceLimits limits)
    : _runner(runner),
      _port(port),
      _givenToken(std::move(token)),
      _outputFolder(std::move(outputFolder)),
      _limits(limits) {}

// After a finished close() the path is empty and nothing is left to delete. The error_code
// overload keeps a failed removal from throwing out of the destructor.
TerminalService::~TerminalService() {
  _stopServer();
  if (!_connectionFile.empty()) {
    std::error_code ignored;
    fs::remove(_connectionFile, ignored);
  }
}

void TerminalService::start() {
  // All checks come before the bind, so refused settings leave neither a socket nor a folder
  // behind.
  if (_daemon || _closed) throw std::logic_error("the service was already started");
  if (_port < 0 || _port > 65535) throw TerminalFailure("invalid_port");
  _token = _givenToken ? *_givenToken : randomToken();
  if (!validToken(_token)) throw TerminalFailure("invalid_api_token");
  // Has to precede the connection file: with port 0 the system picks the port, and the file
  // carries it in its name and its origin.
  _bind();
  try {
    _writeConnectionFile();
  } catch (...) {
    _stopServer();
    throw;
  }
  // Until now nothing is answered; clients that connected since the bind wait in the socket's
  // backlog.
  _listen();
}

std::string TerminalService::origin() const { return "http://127.0.0.1:" + std::to_string(_port); }

void TerminalService::_bind() {
  // A client that goes away mid-answer must not end the process; with the signal ignored the
  // server may also send files with sendfile instead of in small pieces.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  // A connection without the token that lingers is ended by the service itself; the server's own
  // limit is as high as the descriptors allow, so that it is not the first to be reached.
  const unsigned connectionLimit = terminalConnectionLimit();
  // Made before the server starts, because the server's callbacks use it.
  _connections = std::make_unique<TerminalConnections>(connectionLimit, _limits.head);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without a threading flag the server works only inside MHD_run, so its callbacks run on the
  // caller's thread and the fields need no lock.
  _daemon = MHD_start_daemon(
      MHD_USE_EPOLL, static_cast<std::uint16_t>(_port), nullptr, nullptr, &Handler::access, this,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(_limits.idle.count()),
      MHD_OPTION_CONNECTION_LIMIT, connectionLimit, MHD_OPTION_NOTIFY_COMPLETED,
      &Handler::completed, this, MHD_OPTION_NOTIFY_CONNECTION, &Handler::notified, this,
      MHD_OPTION_SIGPIPE_HANDLED_BY_APP, static_cast<int>(1), MHD_OPTION_END);
  if (!_daemon) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(_port));
  }
  // Replaces a requested port 0; origin() and the gate's host check depend on the real number.
  _port = MHD_get_daemon_info(_daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
}

void TerminalService::_writeConnectionFile() {
  const std::string folder = _outputFolder + "/.vantle-api";
  struct stat facts {};
  // lstat looks at the link itself, so a linked folder is refused before anything is created or
  // changed behind it. A missing folder fails the call and is made below.
  if (::lstat(folder.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode)) {
    throw TerminalFailure("invalid_connection_directory");
  }
  fs::create_directories(folder);
  terminalPrivate(folder);
  // Checked again once private: what the token goes into must be the user's own folder.
  if (::lstat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) ||
      facts.st_uid != ::geteuid()) {
    throw TerminalFailure("invalid_connection_directory");
  }
  // The port in the name lets several services share one output folder.
  const std::string file = folder + "/connection-" + std::to_string(_port) + ".json";
  terminalWriteJson(file, Json{{"schema_version", 1},
                               {"pid", static_cast<std::int64_t>(::getpid())},
                               {"origin", origin()},
                               {"token", _token}});
  // Set only once the file is written, so a failed start never deletes a file of another service.
  _connectionFile = file;
}

void TerminalService::_listen() {
  // The server's epoll descriptor turns readable when any of its sockets has work, so one notifier
  // covers all connections.
  const int epoll = MHD_get_daemon_info(_daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
  _notifier = std::make_unique<QSocketNotifier>(epoll, QSocketNotifier::Read);
  connect(_notifier.get(), &QSocketNotifier::activated, this, &TerminalService::_drive);
  _timer = std::make_unique<QTimer>();
  _timer->setSingleShot(true);
  _timer->setTimerType(Qt::PreciseTimer);
  connect(_timer.get(), &QTimer::timeout, this, &TerminalService::_drive);
  // The first turn also arms the timer; from then on each turn arms it again.
  _drive();
}

void TerminalService::_drive() {
  if (!_daemon) return;
  // Overdue heads first: the server's turn then sees those connections end and cleans up.
  _connections->endOverdue();
  MHD_run(_daemon);
  _armTimer();
}

// For the sooner of the server's own time-outs and the next head deadline.
void TerminalService::_armTimer() {
  std::optional<std::chrono::milliseconds> wait;
  MHD_UNSIGNED_LONG_LONG serverWait = 0;
  if (MHD_get_timeout(_daemon, &serverWait) == MHD_YES) {
    wait = std::chrono::milliseconds(std::min<MHD_UNSIGNED_LONG_LONG>(serverWait, INT_MAX));
  }
  if (const auto due = _connections->nextDeadline()) {
    // Rounds up: with 0.4 ms left, truncating would give 0 and fire the timer again and again
    // before the deadline. An overdue head gives zero, not a negative time.
    const auto left = std::max(
        std::chrono::milliseconds::zero(),
        std::chrono::ceil<std::chrono::milliseconds>(*due - TerminalConnections::Clock::now()));
    wait = wait ? std::min(*wait, left) : left;
  }
  // Neither side waits for anything, so a timer armed by an earlier turn is stopped.
  if (!wait) {
    _timer->stop();
    return;
  }
  _timer->start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait->count(), INT_MAX)));
}

void TerminalService::_stopServer() {
  // The notifier and the timer go first: stopping the server closes the descriptor they watch.
  _notifier.reset();
  _timer.reset();
  // The field is null before the server stops, so a repeated call does nothing here.
  if (_daemon) MHD_stop_daemon(std::exchange(_daemon, nullptr));
  // After the server: stopping it closes its connections, and each close is reported here.
  _connections.reset();
}

// _pending counts the running job as well as the queued ones. A closing service reports itself as
// full.
bool TerminalService::_queueFull() const { return _closed || _pending >= kMaxPending; }

// The pointer leads into _records and must not be kept past an erase.
TerminalService::Record* TerminalService::_record(const std::string& id) {
  const auto found = std::find_if(_records.begin(), _records.end(),
                                  [&](const Record& record) { return record.id == id; });
  return found == _records.end() ? nullptr : &*found;
}

void TerminalService::_storeRecord(const std::string& id, Json value) {
  // Replacing in place keeps the records in order of arrival, which _dropOldRecord() relies on to
  // find the oldest.
  if (Record* record = _record(id)) {
    record->value = std::move(value);
  } else {
    _records.push_back({id, std::move(value)});
  }
}

void TerminalService::_dropOldRecord() {
  // Drops the oldest finished record and passes over queued and running ones. At most 16 jobs are
  // pending, so among 256 records there is one to drop.
  if (_records.size() < kMaxRecords) return;
  const auto finished = std::find_if(_records.begin(), _records.end(), [](const Record& record) {
    const auto status = record.value.find("status");
    return status == record.value.end() || (*status != "queued" && *status != "running");
  });
  if (finished != _records.end()) _records.erase(finished);
}

void TerminalService::_enqueue(std::string id, TerminalJob job) {
  _dropOldRecord();
  _storeRecord(id, Json{{"job_id", id}, {"status", "queued"}});
  ++_pending;
  _queue.push_back({std::move(id), std::move(job)});
  // One coroutine empties the queue and picks up entries added while it runs. The flag is set
  // here, not in the coroutine, so a second post before the timer fires starts no second one.
  if (_working) return;
  _working = true;
  // Jobs start from the event loop, never inside the HTTP server's call. The queue's coroutine
  // is detached, so whatever escapes it is reported rather than dropped.
  QTimer::singleShot(0, this, guardedSlot("job service", [this] { return _drainQueue(); }));
}

QCoro::Task<> TerminalService::_drainQueue() {
  // The service may be destroyed while a job is awaited; this pointer then turns null.
  QPointer<TerminalService> self(this);
  while (!_queue.empty()) {
    Queued next = std::move(_queue.front());
    _queue.pop_front();
    _storeRecord(next.id, Json{{"job_id", next.id}, {"status", "running"}});
    const std::string files = origin() + "/v1/jobs/" + next.id + "/files/";
    // Captures the text by value, so the runner can still call it after the service is gone.
    std::function<std::string(int)> downloadUrl = [files](int index) {
      return files + std::to_string(index);
    };
    Json record;
    try {
      // The task is made outside the co_await: GCC 12 destroys temporaries of the awaited
      // expression twice.
      QCoro::Task<Json> running = _runner.run(std::move(next.job), next.id, std::move(downloadUrl));
      record = co_await std::move(running);
    } catch (...) {
      // A failed job becomes a record like any other, and the loop goes on with the next.
      record = Json{{"job_id", next.id},
                    {"status", "failed"},
                    {"error", storeFailureCode(std::current_exception())}};
    }
    // Nothing of the object may be touched after the await until this has been checked.
    if (!self) co_return;
    _storeRecord(next.id, std::move(record));
    --_pending;
  }
  // Cleared before the signal, so whoever it wakes finds the queue idle.
  _working = false;
  emit queueDrained();
}

QCoro::Task<> TerminalService::close() {
  if (_closed) {
    // Waits only while the first call is still under way; once that is done the signal does not
    // come again.
    if (!_closeDone) co_await qCoro(this, &TerminalService::closed);
    co_return;
  }
  // Set before the first wait: no job can join from here on, so the queue only shrinks.
  _closed = true;
  QPointer<TerminalService> self(this);
  _runner.requestStop();
  // With no job under way queueDrained would not be emitted, and waiting for it would hang.
  if (_working) co_await qCoro(this, &TerminalService::queueDrained);
  if (!self) co_return;
  _stopServer();
  if (!_connectionFile.empty()) {
    std::error_code ignored;
    fs::remove(_connectionFile, ignored);
    // Keeps the destructor from deleting a file that another service may since have written under
    // the same name.
    _connectionFile.clear();
  }
  _closeDone = true;
  emit closed();
}

}  // namespace vantle
