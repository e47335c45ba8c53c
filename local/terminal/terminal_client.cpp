#include "local/terminal/terminal_client.h"

#include <QByteArray>
#include <QCoro/QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <utility>

#include "local/services/timed_reply.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_input_files.h"
#include "local/terminal/terminal_main.h"
#include "local/terminal/terminal_paths.h"

namespace vantle {

namespace fs = std::filesystem;

namespace {

// The scheme of a source that parses as a URI, lower-cased; "" for a plain path.
std::string uriScheme(const std::string& source) {
  const QUrl url(QString::fromStdString(source), QUrl::StrictMode);
  return url.isValid() ? url.scheme().toLower().toStdString() : std::string();
}

[[noreturn]] void refuseConnection() { throw TerminalFailure("invalid_connection"); }

// The origin of a connection file: an "http" URL naming 127.0.0.1 and nothing else (no user, no
// path), so the token can only ever reach a service on this machine.
void checkOrigin(const std::string& origin) {
  const QUrl url(QString::fromStdString(origin), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != "http" || url.host() != "127.0.0.1" ||
      !url.userInfo().isEmpty() || !url.path().isEmpty()) {
    refuseConnection();
  }
}

const std::string* valueOf(const std::map<std::string, std::string>& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// A whole number in decimal digits, leading zeros allowed, sign allowed.
std::optional<long long> wholeNumber(const std::string& text) {
  const std::size_t start = !text.empty() && (text.front() == '-' || text.front() == '+') ? 1 : 0;
  const std::string digits = text.substr(start);
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const long long value = std::stoll(digits);
  return text.front() == '-' ? -value : value;
}

// The code of a refused answer: the service's own "error" text, else "service_error".
std::string refusalCode(const std::optional<Json>& answer) {
  if (answer && answer->is_object()) {
    const auto error = answer->find("error");
    if (error != answer->end() && error->is_string()) return error->get<std::string>();
  }
  return "service_error";
}

bool unfinished(const Json& record) {
  const auto status = record.find("status");
  return status != record.end() && (*status == "queued" || *status == "running");
}

}  // namespace

std::string terminalConnectionFile(const std::map<std::string, std::string>& options,
                                   const TerminalConfig& config) {
  if (const auto* given = valueOf(options, "--connection")) return *given;
  const auto* portValue = valueOf(config.values, "VT_API_PORT");
  const std::optional<long long> port = wholeNumber(portValue ? *portValue : kTerminalDefaultPort);
  if (!port) {
    throw fs::filesystem_error("no connection file for this port", fs::path(*portValue),
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return config.output() + "/.vantle-api/connection-" + std::to_string(*port) + ".json";
}

QCoro::Task<TerminalConnection> readTerminalConnection(std::string path) {
  const Json value = co_await terminalJsonFile(std::move(path));
  if (!value.is_object()) refuseConnection();
  const auto origin = value.find("origin");
  const auto token = value.find("token");
  if (origin == value.end() || !origin->is_string()) refuseConnection();
  if (token == value.end() || !token->is_string()) refuseConnection();
  TerminalConnection connection{origin->get<std::string>(), token->get<std::string>()};
  checkOrigin(connection.origin);
  if (!fitsInHeader(connection.token)) refuseConnection();
  co_return connection;
}

Json terminalSubmittedDocument(const TerminalJob& job) {
  Json document = job.document;
  for (auto& video : document["videos"]) {
    const std::string source = video["source"].get<std::string>();
    const std::string scheme = uriScheme(source);
    if (scheme != "http" && scheme != "https") {
      video["source"] = terminalPath(source, job.baseFolder);
    }
  }
  for (const auto& [key, field] :
       {std::pair{"watermark", "path"}, std::pair{"output", "directory"}}) {
    const auto object = document.find(key);
    if (object == document.end() || !object->is_object()) continue;
    const auto path = object->find(field);
    if (path == object->end() || !path->is_string()) continue;
    *path = terminalPath(path->get<std::string>(), job.baseFolder);
  }
  return document;
}

TerminalClient::TerminalClient(TerminalConnection connection, TerminalClientLimits limits)
    : _connection(std::move(connection)),
      _limits(limits),
      _manager(std::make_unique<QNetworkAccessManager>()) {
  // Straight to the loopback service, whatever proxy the environment names: the token must not
  // pass through anybody else.
  _manager->setProxy(QNetworkProxy::NoProxy);
}

TerminalClient::~TerminalClient() { _manager->clearConnectionCache(); }

QCoro::Task<Json> TerminalClient::request(std::string method, std::string path,
                                          std::optional<Json> body) {
  QNetworkRequest request(QUrl(QString::fromStdString(_connection.origin + path)));
  // The token must never travel to another origin, so a redirect is an answer, not a hop.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + _connection.token));
  QByteArray payload;
  if (body) {
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    payload = QByteArray::fromStdString(body->dump());
  }

  // Until the request has gone out the connect limit applies, then the head limit from the start;
  // the body as terminal mode reads every body (1 MiB, no pause longer than the idle limit, strict
  // UTF-8 JSON). The reply is aborted on every failure when it goes.
  const ReplyLimits replyLimits{_limits.connect, _limits.connect, _limits.head,
                                false,           _limits.idle,    kTerminalBodyLimit};
  TimedReply reply(_manager->sendCustomRequest(request, QByteArray::fromStdString(method), payload),
                   replyLimits, body.has_value());
  // Ended without a head (refused, reset or dropped before the service answered), or too late.
  const bool head = co_await reply.head();
  if (!head) throw TerminalFailure("operation_failed");
  const ReplyBody read = co_await reply.body();
  if (read == ReplyBody::late) throw TerminalFailure("operation_failed");
  if (read == ReplyBody::tooLarge) throw TerminalFailure("request_too_large");
  TerminalBodyBuffer received;
  received.append(reply.received());

  const int status = reply.status();
  if (status >= 300) {
    // A refusal that is no JSON object (a redirect's page, say) still is a refusal.
    std::optional<Json> refusal;
    try {
      refusal = received.decode();
    } catch (const TerminalFailure&) {
    }
    throw TerminalFailure(refusalCode(refusal));
  }
  // Cut off before its end.
  if (reply.reply().error() != QNetworkReply::NoError) throw TerminalFailure("operation_failed");
  Json answer = received.decode();
  if (!answer.is_object()) throw TerminalFailure("service_error");
  co_return answer;
}

QCoro::Task<Json> TerminalClient::submit(Json document) {
  Json answer = co_await request("POST", "/v1/jobs", std::move(document));
  co_return answer;
}

QCoro::Task<Json> TerminalClient::waitForEnd(std::string jobId) {
  for (;;) {
    co_await QCoro::sleepFor(_limits.poll);
    Json record = co_await request("GET", "/v1/jobs/" + jobId);
    if (!unfinished(record)) co_return record;
  }
}

QCoro::Task<int> terminalSubmit(std::vector<std::string> arguments,
                                std::map<std::string, std::string> options, TerminalConfig config,
                                std::ostream& out, TerminalClientLimits limits) {
  const bool shape = (arguments.size() == 2 || arguments.size() == 3) &&
                     arguments[0] == "--submit" &&
                     (arguments.size() == 2 || arguments[2] == "--wait");
  if (!shape) throw TerminalFailure("invalid_arguments");
  const bool wait = arguments.size() == 3;

  TerminalJob job = co_await terminalJobFile(arguments[1]);
  const std::string connectionFile = terminalConnectionFile(options, config);
  TerminalConnection connection = co_await readTerminalConnection(connectionFile);
  Json document = terminalSubmittedDocument(job);

  TerminalClient client(std::move(connection), limits);
  Json answer = co_await client.submit(std::move(document));
  if (wait) {
    const auto id = answer.find("job_id");
    if (id == answer.end() || !id->is_string()) throw TerminalFailure("service_error");
    const std::string jobId = id->get<std::string>();
    answer = co_await client.waitForEnd(jobId);
  }
  out << answer.dump() << '\n';
  out.flush();
  const auto status = answer.find("status");
  const bool good = status != answer.end() && (*status == "completed" || *status == "queued");
  co_return good ? kTerminalSuccess : kTerminalJobIncomplete;
}

}  // namespace vantle
