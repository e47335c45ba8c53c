#pragma once

// The submitting client of terminal mode ("--submit"): it hands a job document to a running local
// job service instead of running it in this process, and with "--wait" follows the job until it
// ends. Origin and bearer token come from the service's connection file. The token only ever goes
// to 127.0.0.1: the origin is checked before anything is sent, no proxy is used and no redirect is
// followed (a redirect is a refused answer).

#include <QCoro/QCoroTask>
#include <chrono>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/json.h"
#include "local/terminal/terminal_body.h"
#include "local/terminal/terminal_config.h"
#include "local/terminal/terminal_job.h"

class QNetworkAccessManager;

namespace vantle {

// The port whose connection file the client reads when "--connection" is not given and
// "VT_API_PORT" is not set.
inline constexpr const char* kTerminalDefaultPort = "48196";

// Time limits of the client. The defaults are the product's; tests pass short ones.
struct TerminalClientLimits {
  // Until the connection stands and the request has gone out.
  std::chrono::milliseconds connect{10'000};
  // From the start of a request until the whole answer head is there.
  std::chrono::milliseconds head{30'000};
  // Between two pieces of an answer body.
  std::chrono::milliseconds idle = kTerminalIdleLimit;
  // Between two looks at a job that has not ended yet.
  std::chrono::milliseconds poll{1'000};
};

// Where a running service is reached: "http://127.0.0.1[:port]" and its bearer token.
struct TerminalConnection {
  std::string origin;
  std::string token;
};

// The connection file to read: the "--connection" option, else the configuration's output folder
// + "/.vantle-api/connection-" + the whole number of "VT_API_PORT" (default 48196) + ".json".
// A "VT_API_PORT" that is no whole number names no file: TerminalFailure "file_access_failed".
std::string terminalConnectionFile(const std::map<std::string, std::string>& options,
                                   const TerminalConfig& config);

// Reads a connection file as JSON (a missing or unreadable file is a std::filesystem error, i.e.
// "file_access_failed"; malformed JSON "invalid_json"). Its "origin" must be an "http" URL with
// the host 127.0.0.1, no user information and an empty path, and its "token" a text that fits in a
// header line; anything else is TerminalFailure "invalid_connection".
QCoro::Task<TerminalConnection> readTerminalConnection(std::string path);

// The checked document with every local path made absolute against the job's own folder, since
// the service resolves relative paths against its folder: each video "source" whose scheme is
// not "http" or "https", and "watermark"."path" and "output"."directory" when those are objects.
Json terminalSubmittedDocument(const TerminalJob& job);

// One HTTP client on one connection. Every request carries the bearer token; the whole answer
// head must come within the head limit, the body is read as JSON (1 MiB, idle limit). A status of
// 300 or more (redirects included: none is followed) is TerminalFailure with the answer's text
// "error", else "service_error"; a success answer that is not an object is "service_error"; no
// connection within the connect limit, a refused connection or a late answer is
// "operation_failed". Open connections are dropped when the client goes.
class TerminalClient {
 public:
  explicit TerminalClient(TerminalConnection connection, TerminalClientLimits limits = {});
  ~TerminalClient();

  TerminalClient(const TerminalClient&) = delete;
  TerminalClient& operator=(const TerminalClient&) = delete;

  const TerminalClientLimits& limits() const { return _limits; }

  // `path` begins with "/"; a `body` is sent as JSON text.
  QCoro::Task<Json> request(std::string method, std::string path,
                            std::optional<Json> body = std::nullopt);

  // Posts the document to "/v1/jobs" and gives the service's queued answer.
  QCoro::Task<Json> submit(Json document);

  // Looks at the job every poll interval until its "status" is neither "queued" nor "running";
  // gives that last record.
  QCoro::Task<Json> waitForEnd(std::string jobId);

 private:
  TerminalConnection _connection;
  TerminalClientLimits _limits;
  std::unique_ptr<QNetworkAccessManager> _manager;
};

// "--submit": `arguments` is what is left after option extraction, exactly ["--submit", job file]
// or ["--submit", job file, "--wait"] (anything else: "invalid_arguments"); `options` may hold
// "--connection". Writes the last answer (the queued answer, or with "--wait" the job's final
// record) as one line of JSON to `out` and gives 0 when its "status" is "completed" or "queued",
// else 2. Failures are thrown as they are; the caller prints them.
QCoro::Task<int> terminalSubmit(std::vector<std::string> arguments,
                                std::map<std::string, std::string> options, TerminalConfig config,
                                std::ostream& out, TerminalClientLimits limits = {});

}  // namespace vantle
