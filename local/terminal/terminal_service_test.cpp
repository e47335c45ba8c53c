#include "local/terminal/terminal_service.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/terminal/terminal_config.h"
#include "local/terminal/terminal_failure.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 43 characters, as long as a generated token, with both punctuation marks and a digit that
// validToken() allows.
const std::string kToken = std::string(40, 'a') + "_-9";
const std::string kJob = R"({"schema_version": 1, "videos": [{"source": "/videos/a.mp4"}]})";

// Wakes a held job.
class Gate : public QObject {
  Q_OBJECT

 public:
  // Carries no state: a woken job looks at the runner's flags again to see whether it may go on.
  Q_SIGNAL void opened();
};

// Stands in for the job runner: finishes each job with a manifest naming one movie (or throws),
// and holds jobs while asked to, so the tests can fill the queue.
class StandInRunner : public TerminalJobRunner {
 public:
  QCoro::Task<Json> run(TerminalJob job, std::string jobId,
                        std::function<std::string(int)> downloadUrl) override {
    // Noted before the hold, so a test can see that a job has begun while it is still held.
    started.push_back(jobId);
    documents.push_back(job.document);
    while (hold && !stopRequested) co_await qCoro(&gate, &Gate::opened);
    if (stopRequested) {
      // A real job notices the stop only at its next check.
      QTimer late;
      // The timer lives in the coroutine's frame and so survives the wait. A stop is handled
      // before throwCode, so a stopped job ends as "interrupted" even when a failure is set.
      late.setSingleShot(true);
      late.start(stopDelay);
      co_await qCoro(&late, &QTimer::timeout);
      co_return Json{{"job_id", jobId}, {"status", "failed"}, {"error", "interrupted"}};
    }
    // Surfaces at the service's co_await, where it becomes a failed record.
    if (throwCode) throw TerminalFailure(*throwCode);
    // The manifest has one movie with a file and, at index 1, a failed entry without one, so the
    // tests can ask for both kinds.
    Json entry = Json{{"index", 0}, {"status", "completed"}, {"path", moviePath}};
    entry["download_url"] = downloadUrl(0);
    co_return Json{{"schema_version", 1},
                   {"job_id", jobId},
                   {"status", "completed"},
                   {"videos", Json::array({entry, Json{{"index", 1}, {"status", "failed"}}})}};
  }

  void requestStop() override {
    // The flag goes up before the signal, because the job it wakes tests the flag. It is never
    // taken back, so jobs run later are interrupted too.
    stopRequested = true;
    emit gate.opened();
  }

  void release() {
    // Lowered before the signal for the same reason: a job woken with hold still set would go back
    // to waiting.
    hold = false;
    emit gate.opened();
  }

  bool hold = false;
  bool stopRequested = false;
  // How long a stopped job goes on before it ends; it gives a test time to look at a service that
  // is draining.
  std::chrono::milliseconds stopDelay{0};
  std::optional<std::string> throwCode;
  std::string moviePath;
  // Job ids in the order the runs began, which is also how the tests check that jobs are not run
  // side by side.
  std::vector<std::string> started;
  std::vector<Json> documents;
  Gate gate;
};

// Runs the event loop until `done` holds or the time is up.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  // Runs the event loop in slices of about 5 ms and asks `done` between them. A condition that
  // already holds returns without a slice. `done` may itself send a request and run a nested loop;
  // the limit is checked only between rounds, so a slow check can overrun it.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

struct HttpAnswer {
  int status = 0;
  // A repeated header keeps only its last value.
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool closed = false;  // the service closed the connection

  // An absent header reads as empty text, so a test can expect "" for a header that must not be
  // there.
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
  Json json() const { return Json::parse(body); }
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Parses one answer from the front of `bytes`; false while it is not complete.
bool parseAnswer(const std::string& bytes, bool head, bool closed, HttpAnswer& answer) {
  // Starts from the front on each call, so the caller can simply append bytes and try again. Until
  // the blank line has arrived there is nothing to parse.
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  answer = HttpAnswer();
  std::istringstream lines(bytes.substr(0, end));
  std::string line;
  std::getline(lines, line);
  // In "HTTP/1.1 200 OK" the status is the three characters from offset 9, so a line under 12
  // characters cannot hold one.
  if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return false;
  answer.status = std::stoi(line.substr(9, 3));
  while (std::getline(lines, line)) {
    // getline splits at '\n' and leaves the '\r' of the line end behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    answer.headers[lower(line.substr(0, colon))] =
        line.substr(line.find_first_not_of(' ', colon + 1));
  }
  const std::string rest = bytes.substr(end + 4);
  // An answer to HEAD states the length of a body that never follows; waiting for it would run
  // into the time limit.
  if (head) return true;
  if (answer.headers.count("content-length")) {
    const auto length = std::stoul(answer.headers["content-length"]);
    if (rest.size() < length) return false;
    answer.body = rest.substr(0, length);
    return true;
  }
  // Without a declared length only the end of the connection marks the end of the body.
  answer.body = rest;
  return closed;
}

// Sends raw request bytes over loopback, as any outside client would, and reads one answer.
HttpAnswer exchange(int port, const std::string& request, bool head = false,
                    std::chrono::milliseconds limit = 5s) {
  // Driven by signals and a local loop: the service answers on this same thread, so a blocking
  // read would keep it from ever answering.
  QTcpSocket socket;
  std::string received;
  HttpAnswer answer;
  bool complete = false;
  QEventLoop loop;
  QObject::connect(&socket, &QTcpSocket::connected,
                   [&] { socket.write(request.data(), static_cast<qint64>(request.size())); });
  // An answer may come in several pieces, so each one is added and the whole is parsed again.
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
    received += socket.readAll().toStdString();
    if (parseAnswer(received, head, false, answer)) {
      complete = true;
      loop.quit();
    }
  });
  // Takes the bytes still unread and parses once more with `closed` set, which completes a body
  // that has no length.
  QObject::connect(&socket, &QTcpSocket::disconnected, [&] {
    if (socket.isOpen()) received += socket.readAll().toStdString();
    complete = parseAnswer(received, head, true, answer);
    answer.closed = true;
    loop.quit();
  });
  QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  socket.connectToHost("127.0.0.1", static_cast<quint16>(port));
  loop.exec();
  // Closing the socket at the end reports a disconnection: nobody may listen by then.
  QObject::disconnect(&socket, nullptr, nullptr, nullptr);
  // EXPECT and not ASSERT, because the function returns a value. After a failure the caller goes
  // on with whatever was parsed, by default status 0.
  EXPECT_TRUE(complete) << "no complete answer to:\n" << request << "\ngot:\n" << received;
  return answer;
}

class TerminalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(output.isValid());
    movie = output.filePath("movie.mp4").toStdString();
    // Each byte's digit equals its offset, so a served range can be read off its content.
    std::ofstream(movie) << "0123456789";
    runner.moviePath = movie;
  }

  void TearDown() override {
    // Runs the loop until the close has finished, while the runner is still alive. Tests that make
    // their own services leave this pointer null.
    if (service) runToEnd(service->close());
  }

  void startService(TerminalServiceLimits limits = {}) {
    // Port 0 takes any free port, so test runs side by side do not collide.
    service = std::make_unique<TerminalService>(runner, 0, kToken, out(), limits);
    service->start();
  }

  // Not created here; the service has to make the folder itself, and a refused start must not.
  std::string out() const { return output.path().toStdString() + "/out"; }
  std::string host() const { return "127.0.0.1:" + std::to_string(service->port()); }

  std::string request(const std::string& method, const std::string& path,
                      const std::vector<std::string>& headers = {}, const std::string& body = "",
                      bool withToken = true) const {
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    bool namesHost = false;
    // A test that passes its own "Host" line gets no second one, which the gate would refuse.
    for (const auto& line : headers) namesHost |= lower(line).rfind("host:", 0) == 0;
    if (!namesHost) text += "Host: " + host() + "\r\n";
    if (withToken) text += "Authorization: Bearer " + kToken + "\r\n";
    for (const auto& line : headers) text += line + "\r\n";
    // A POST states its length even when the body is empty, so the empty body is seen as complete.
    if (!body.empty() || method == "POST") {
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
  }

  HttpAnswer send(const std::string& method, const std::string& path,
                  const std::vector<std::string>& headers = {}, const std::string& body = "",
                  bool withToken = true) {
    return exchange(service->port(), request(method, path, headers, body, withToken),
                    method == "HEAD");
  }

  HttpAnswer post(const std::string& body = kJob) {
    return send("POST", "/v1/jobs", {"Content-Type: application/json; charset=utf-8"}, body);
  }

  // Posts a job and waits until the stand-in has finished it.
  std::string finishedJob() {
    // Finished covers failed as well: the wait ends at any status other than queued or running, so
    // this also serves the test of a throwing runner.
    const HttpAnswer answer = post();
    EXPECT_EQ(answer.status, 202) << answer.body;
    const std::string id = answer.json().value("job_id", "");
    EXPECT_TRUE(waitUntil([&] {
      const Json status = send("GET", "/v1/jobs/" + id).json()["status"];
      return status != "queued" && status != "running";
    }));
    return id;
  }

  QTemporaryDir output;
  std::string movie;
  StandInRunner runner;
  // Declared after the runner and so destroyed before it, since the service holds a reference to
  // the runner.
  std::unique_ptr<TerminalService> service;
};

TEST_F(TerminalServiceTest, StartWritesAPrivateConnectionFileForTheBoundPort) {
  startService();
  ASSERT_GT(service->port(), 0);
  EXPECT_EQ(service->origin(), "http://127.0.0.1:" + std::to_string(service->port()));
  const std::string folder = out() + "/.vantle-api";
  const std::string file = folder + "/connection-" + std::to_string(service->port()) + ".json";
  EXPECT_EQ(service->connectionFile(), file);
  struct stat facts {};
  ASSERT_EQ(::stat(folder.c_str(), &facts), 0);
  // The mask leaves only the permission bits: the folder is open to its owner alone, and so is the
  // file below.
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Json connection = Json::parse(text);
  // Compares the text itself, not just its meaning: two-space indentation and one newline at the
  // end.
  EXPECT_EQ(text, connection.dump(2) + "\n");
  EXPECT_EQ(connection, (Json{{"schema_version", 1},
                              {"pid", static_cast<int>(::getpid())},
                              {"origin", service->origin()},
                              {"token", kToken}}));
  // No sibling from the writing step may be left next to the finished file.
  EXPECT_FALSE(fs::exists(file + ".writing"));
}

TEST_F(TerminalServiceTest, MakesAFreshTokenWhenNoneIsGiven) {
  // Two services share a runner and a folder; their files stay apart because the ports in the
  // names differ. Neither is closed, so their destructors remove the files.
  TerminalService first(runner, 0, std::nullopt, out());
  TerminalService second(runner, 0, std::nullopt, out());
  first.start();
  second.start();
  // 43 characters are the 32 random bytes in unpadded base64url.
  EXPECT_TRUE(std::regex_match(first.token(), std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_NE(first.token(), second.token());
  const Json connection = Json::parse(std::ifstream(first.connectionFile()));
  EXPECT_EQ(connection["token"], first.token());
}

TEST_F(TerminalServiceTest, StartRefusesBadSettings) {
  struct Case {
    int port;
    std::optional<std::string> token;
    std::string code;
  };
  // The token lengths 31 and 257 lie just outside the range. The token ending in "+/=" has a
  // permitted length of 43, so only its characters can refuse it.
  const std::vector<Case> cases = {
      {-1, kToken, "invalid_port"},
      {65536, kToken, "invalid_port"},
      {0, std::string(31, 'a'), "invalid_api_token"},
      {0, std::string(257, 'a'), "invalid_api_token"},
      {0, std::string(40, 'a') + "+/=", "invalid_api_token"},
      {0, std::string(""), "invalid_api_token"},
  };
  for (const auto& c : cases) {
    TerminalService refused(runner, c.port, c.token, out());
    try {
      refused.start();
      ADD_FAILURE() << "accepted port " << c.port;
    } catch (const TerminalFailure& failure) {
      EXPECT_EQ(failure.code(), c.code) << "port " << c.port;
    }
  }
  // Each refusal came before anything was written, so not even the output folder exists.
  EXPECT_FALSE(fs::exists(out()));
  // The upper bound itself, 256 characters, is still accepted.
  TerminalService longest(runner, 0, std::string(256, 'Z'), out());
  EXPECT_NO_THROW(longest.start());
}

TEST_F(TerminalServiceTest, RefusesALinkedConnectionFolderAndABusyPort) {
  fs::create_directories(out());
  fs::create_directories(output.path().toStdString() + "/elsewhere");
  // The link leads to a real, writable folder, so only the check for links can stop the start.
  fs::create_symlink(output.path().toStdString() + "/elsewhere", out() + "/.vantle-api");
  TerminalService linked(runner, 0, kToken, out());
  try {
    linked.start();
    ADD_FAILURE() << "a linked folder was used";
  } catch (const TerminalFailure& failure) {
    EXPECT_EQ(failure.code(), "invalid_connection_directory");
  }
  // Nothing may have been written through the link.
  EXPECT_TRUE(fs::is_empty(output.path().toStdString() + "/elsewhere"));

  // Removes the link and not the folder behind it, so the next start can make a real one.
  fs::remove(out() + "/.vantle-api");
  startService();
  // Asks for the very port the first service holds, so the bind has to fail.
  TerminalService second(runner, service->port(), kToken, out());
  EXPECT_THROW(second.start(), std::runtime_error);
  // The failed start must not take the running service's file away.
  EXPECT_TRUE(fs::exists(service->connectionFile()));
}

TEST_F(TerminalServiceTest, AnswersEveryRoute) {
  startService();
  // Sent without the token: the health check is the one route that answers then.
  const HttpAnswer health = send("GET", "/health", {}, "", false);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.json(), (Json{{"status", "ok"}}));
  EXPECT_EQ(health.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(health.header("cache-control"), "private, no-store");
  // The connection stays open after an answer, ready for another request.
  EXPECT_FALSE(health.closed);

  const HttpAnswer accepted = post();
  ASSERT_EQ(accepted.status, 202) << accepted.body;
  const Json queued = accepted.json();
  const std::string id = queued["job_id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f-]{36}")));
  EXPECT_EQ(queued, (Json{{"job_id", id},
                          {"status", "queued"},
                          {"status_url", service->origin() + "/v1/jobs/" + id}}));
  EXPECT_EQ(accepted.header("cache-control"), "private, no-store");
  ASSERT_TRUE(
      waitUntil([&] { return send("GET", "/v1/jobs/" + id).json()["status"] == "completed"; }));
  const HttpAnswer record = send("GET", "/v1/jobs/" + id);
  EXPECT_EQ(record.status, 200);
  EXPECT_EQ(record.json()["videos"][0]["download_url"],
            service->origin() + "/v1/jobs/" + id + "/files/0");
  EXPECT_EQ(runner.documents.at(0)["videos"][0]["source"], "/videos/a.mp4");

  const std::string files = "/v1/jobs/" + id + "/files/";
  struct Row {
    std::string method;
    std::string path;
    int status;
    std::string error;
  };
  // An unknown job is reported as such even when more path follows. Of the file rows, 1 is the
  // failed entry, 7 lies past the list, and "x" and "-1" are no index at all; all four give the
  // same error.
  const std::vector<Row> rows = {
      {"GET", files + "0", 200, ""},
      {"GET", "/", 404, "not_found"},
      {"GET", "/v1", 404, "not_found"},
      {"GET", "/v1/jobs", 404, "not_found"},
      {"DELETE", "/v1/jobs", 404, "not_found"},
      {"HEAD", "/health", 404, "not_found"},
      {"GET", "/v1/jobs/no-such-job", 404, "job_not_found"},
      {"GET", "/v1/jobs/no-such-job/files/0", 404, "job_not_found"},
      {"POST", "/v1/jobs/" + id, 404, "not_found"},
      {"GET", "/v1/jobs/" + id + "/movies/0", 404, "not_found"},
      {"GET", "/v1/jobs/" + id + "/files/0/more", 404, "not_found"},
      {"POST", files + "0", 404, "not_found"},
      {"GET", files + "1", 404, "file_not_found"},
      {"GET", files + "7", 404, "file_not_found"},
      {"GET", files + "x", 404, "file_not_found"},
      {"GET", files + "-1", 404, "file_not_found"},
  };
  for (const auto& row : rows) {
    const HttpAnswer answer = send(row.method, row.path);
    EXPECT_EQ(answer.status, row.status) << row.method << " " << row.path;
    // An answer to HEAD has no body to parse, so only its status is compared.
    if (row.error.empty() || row.method == "HEAD") continue;
    EXPECT_EQ(answer.json(), (Json{{"error", row.error}})) << row.method << " " << row.path;
    EXPECT_EQ(answer.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer.header("cache-control"), "private, no-store");
  }

  // The record still names the movie, so a file that has gone is told apart from one that never
  // was: 410 and not 404.
  fs::remove(movie);
  EXPECT_EQ(send("GET", files + "0").json(), (Json{{"error", "file_missing"}}));
  EXPECT_EQ(send("GET", files + "0").status, 410);
}

TEST_F(TerminalServiceTest, RefusesBadJobPosts) {
  startService();
  struct Row {
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string error;
  };
  const std::string json = "Content-Type: application/json";
  // "application/jsonx" shows that the whole type is compared and not its beginning, and the
  // upper-case row that case, blanks and parameters do not matter. The byte 0xff never occurs in
  // UTF-8, so that body fails before its JSON counts. "[]" is valid JSON but no job, hence the
  // other code.
  const std::vector<Row> rows = {
      {{}, kJob, 415, "json_required"},
      {{"Content-Type: text/plain"}, kJob, 415, "json_required"},
      {{"Content-Type: application/jsonx"}, kJob, 415, "json_required"},
      {{"Content-Type: APPLICATION/JSON ; charset=utf-8"}, kJob, 202, ""},
      {{json}, "{\"schema_version\": 1,", 400, "invalid_json"},
      {{json}, "", 400, "invalid_json"},
      {{json}, "{\"name\": \"\xff\"}", 400, "invalid_json"},
      {{json}, R"({"schema_version": 2, "videos": [{"source": "a.mp4"}]})", 400, "invalid_job"},
      {{json}, "[]", 400, "invalid_job"},
  };
  for (const auto& row : rows) {
    const HttpAnswer answer = send("POST", "/v1/jobs", row.headers, row.body);
    EXPECT_EQ(answer.status, row.status) << row.body;
    if (!row.error.empty()) {
      EXPECT_EQ(answer.json(), (Json{{"error", row.error}})) << row.body;
    }
  }
  // Empty path segments do not change the route.
  EXPECT_EQ(send("POST", "//v1//jobs/", {json}, kJob).status, 202);

  // A declared length over the limit is refused from the head alone, before any body is sent.
  const HttpAnswer tooLarge = exchange(
      service->port(), "POST /v1/jobs HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                           kToken + "\r\n" + json + "\r\nContent-Length: 1048577\r\n\r\n");
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_EQ(tooLarge.json(), (Json{{"error", "request_too_large"}}));
  // Exactly the limit is read and judged on its content.
  std::string padded = kJob;
  // Blanks after a JSON value are allowed, so the padded text is still a valid job and only its
  // size is put to the test.
  padded.append(kTerminalBodyLimit - padded.size(), ' ');
  EXPECT_EQ(send("POST", "/v1/jobs", {json}, padded).status, 202);
}

TEST_F(TerminalServiceTest, GateRefusesForeignRequests) {
  startService();
  const std::string port = std::to_string(service->port());
  struct Row {
    std::string request;
    int status;
    std::string error;
  };
  const std::string bearer = "Authorization: Bearer " + kToken + "\r\n";
  // The host rows cover a foreign name, a missing port, a port with an extra digit in front, no
  // header and two headers. An "Origin" is refused even when it names the service itself or comes
  // with a good token. The token rows cover a lower-case scheme, one character too many, one too
  // few and another scheme.
  const std::vector<Row> rows = {
      {"GET /health HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 200, ""},
      {"GET /health HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 403,
       "local_clients_only"},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403, "local_clients_only"},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:1" + port + "\r\n\r\n", 403, "local_clients_only"},
      {"GET /health HTTP/1.0\r\n\r\n", 403, "local_clients_only"},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port +
           "\r\n\r\n",
       403, "local_clients_only"},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port +
           "\r\n\r\n",
       403, "local_clients_only"},
      {"GET /v1/jobs/x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + bearer +
           "Origin: null\r\n\r\n",
       403, "local_clients_only"},
      {"GET /v1/jobs/x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 401, "unauthorized"},
      {"GET /v1/jobs/x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + bearer, 404,
       "job_not_found"},
      {"GET /v1/jobs/x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: bearer " +
           kToken + "\r\n\r\n",
       401, "unauthorized"},
      {"GET /v1/jobs/x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Bearer " +
           kToken + "x\r\n\r\n",
       401, "unauthorized"},
      {"GET /v1/jobs/x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Bearer " +
           kToken.substr(1) + "\r\n\r\n",
       401, "unauthorized"},
      {"GET /v1/jobs/x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Basic " + kToken +
           "\r\n\r\n",
       401, "unauthorized"},
      // A refused job post is answered before its body is read.
      {"POST /v1/jobs HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n",
       401, "unauthorized"},
  };
  for (const auto& row : rows) {
    // A row that ends with a header line still lacks the blank line that closes the head; it is
    // added here, while rows that have it are sent as they are.
    const std::string text =
        row.request.size() > 4 && row.request.substr(row.request.size() - 4) == "\r\n\r\n"
            ? row.request
            : row.request + "\r\n";
    const HttpAnswer answer = exchange(service->port(), text);
    EXPECT_EQ(answer.status, row.status) << text;
    if (!row.error.empty()) {
      EXPECT_EQ(answer.json(), (Json{{"error", row.error}})) << text;
    }
  }
  // No request of the table may have reached the runner.
  EXPECT_TRUE(runner.started.empty());
}

TEST_F(TerminalServiceTest, ServesRangesOfAMovie) {
  startService();
  const std::string file = "/v1/jobs/" + finishedJob() + "/files/0";
  struct Row {
    std::string range;  // empty: no Range header
    int status;
    std::string contentRange;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"", 200, "", "0123456789"},
      {"bytes=0-", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=2-4", 206, "bytes 2-4/10", "234"},
      {"bytes=9-9", 206, "bytes 9-9/10", "9"},
      {"bytes=3-2", 416, "bytes */10", ""},
      {"bytes=5-20", 416, "bytes */10", ""},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=99999999999999999999999-", 416, "bytes */10", ""},
      {"bytes=-5", 416, "", ""},
      {"bytes=0-1,3-4", 416, "", ""},
      {"items=0-1", 416, "", ""},
  };
  for (const auto& row : rows) {
    const std::vector<std::string> headers =
        row.range.empty() ? std::vector<std::string>{} : std::vector{"Range: " + row.range};
    const HttpAnswer answer = send("GET", file, headers);
    EXPECT_EQ(answer.status, row.status) << row.range;
    EXPECT_EQ(answer.header("content-range"), row.contentRange) << row.range;
    EXPECT_EQ(answer.body, row.body) << row.range;
    // Checked for the refusals too, where the empty body has to be declared as 0.
    EXPECT_EQ(answer.header("content-length"), std::to_string(row.body.size())) << row.range;
    // The headers below belong to an answer that carries the movie, so a refusal is not held to
    // them.
    if (answer.status == 416) continue;
    EXPECT_EQ(answer.header("accept-ranges"), "bytes");
    EXPECT_EQ(answer.header("cache-control"), "private, no-store");
    EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(answer.header("content-type"), "video/mp4");
    EXPECT_EQ(answer.header("content-disposition"), "attachment; filename=\"video-1.mp4\"");
  }
}

TEST_F(TerminalServiceTest, HeadGivesTheHeadersWithoutTheMovie) {
  startService();
  const std::string file = "/v1/jobs/" + finishedJob() + "/files/0";
  const HttpAnswer get = send("GET", file, {"Range: bytes=1-"});
  const HttpAnswer head = send("HEAD", file, {"Range: bytes=1-"});
  EXPECT_EQ(head.status, 206);
  // The whole header maps are compared, so a HEAD must describe exactly what the same GET would
  // send.
  EXPECT_EQ(head.headers, get.headers);
  // From offset 1 to the end of ten bytes leaves nine.
  EXPECT_EQ(head.header("content-length"), "9");
  EXPECT_TRUE(head.body.empty());

  // Two HEAD requests and a GET on one connection: had a HEAD answer carried the movie, its bytes
  // would show up before the last head.
  const std::string three = request("HEAD", file) + request("HEAD", file) + request("GET", file);
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", static_cast<quint16>(service->port()));
  ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  socket.write(three.data(), static_cast<qint64>(three.size()));
  std::string received;
  // Counts the status lines so far, which tells how many of the three answers have begun.
  auto heads = [&] {
    std::size_t count = 0;
    for (auto at = received.find("HTTP/1.1 200"); at != std::string::npos;
         at = received.find("HTTP/1.1 200", at + 1)) {
      ++count;
    }
    return count;
  };
  // Complete when the third head is there and the bytes end with the movie, which only the GET may
  // send.
  ASSERT_TRUE(waitUntil([&] {
    received += socket.readAll().toStdString();
    return heads() == 3 && received.size() >= 10 &&
           received.compare(received.size() - 10, 10, "0123456789") == 0;
  }));
  // The first place the digits occur is also the last ten bytes, so the movie was sent just once.
  EXPECT_EQ(received.find("0123456789"), received.size() - 10);
}

TEST_F(TerminalServiceTest, RefusesTheSeventeenthJob) {
  startService();
  // Holds the first job, so the others pile up behind it.
  runner.hold = true;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < TerminalService::kMaxPending; ++i) {
    const HttpAnswer answer = post();
    ASSERT_EQ(answer.status, 202) << i;
    ids.push_back(answer.json()["job_id"]);
  }
  // With 16 accepted, one runs and 15 wait; the running one still takes up a place, so the next
  // post is refused.
  ASSERT_TRUE(waitUntil([&] { return runner.started.size() == 1; }));
  EXPECT_EQ(send("GET", "/v1/jobs/" + ids[0]).json()["status"], "running");
  EXPECT_EQ(send("GET", "/v1/jobs/" + ids[1]).json()["status"], "queued");
  const HttpAnswer refused = post();
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json(), (Json{{"error", "queue_full"}}));

  runner.release();
  ASSERT_TRUE(waitUntil([&] { return runner.started.size() == ids.size(); }));
  EXPECT_EQ(runner.started, ids);  // one after another, in the order they came
  ASSERT_TRUE(waitUntil(
      [&] { return send("GET", "/v1/jobs/" + ids.back()).json()["status"] == "completed"; }));
  // Finished jobs have given their places back.
  EXPECT_EQ(post().status, 202);
}

TEST_F(TerminalServiceTest, RecordsAFailedRunAndKeepsAtMostTheNewestRecords) {
  startService();
  runner.throwCode = "output_permissions";
  // The first job fails, and its record is the oldest from here on.
  const std::string failed = finishedJob();
  EXPECT_EQ(send("GET", "/v1/jobs/" + failed).json(),
            (Json{{"job_id", failed}, {"status", "failed"}, {"error", "output_permissions"}}));
  runner.throwCode.reset();
  std::string second;
  // Adds 256 jobs to the failed one, 257 in all and one over the limit, so exactly the oldest
  // record has to go.
  for (std::size_t i = 1; i < TerminalService::kMaxRecords + 1; ++i) {
    const std::string id = post().json()["job_id"];
    if (i == 1) second = id;
    // Waiting for each job to start keeps the queue short, since 16 pending jobs would make the
    // service refuse a post. The failed job counts as a start, hence i + 1.
    ASSERT_TRUE(waitUntil([&] { return runner.started.size() == i + 1; }));
  }
  ASSERT_TRUE(waitUntil([&] {
    return send("GET", "/v1/jobs/" + runner.started.back()).json()["status"] == "completed";
  }));
  // The failed record went, while the one right after it stayed.
  EXPECT_EQ(send("GET", "/v1/jobs/" + failed).json(), (Json{{"error", "job_not_found"}}));
  EXPECT_EQ(send("GET", "/v1/jobs/" + second).status, 200);
}

// Reads the process's resident memory from the "VmRSS:" line; stol skips the blanks before the
// number and stops at the unit. Gives -1 when there is no such line.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Streams `total` bytes of chunked body from a plain blocking socket on another thread, so the
// client itself keeps no more than one piece in memory; gives the raw answer.
std::string streamChunkedBody(int port, const std::string& head, std::size_t total) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  // send may take only part of the data, so the rest is sent again from where it stopped.
  // MSG_NOSIGNAL turns a connection closed by the other side into an error result instead of a
  // signal.
  auto sendAll = [fd](const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  };
  // One chunk as HTTP writes it: the size in hexadecimal, 10000 for 65536 bytes, then the data,
  // each followed by a line end.
  std::string piece = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  bool ok = sendAll(head.data(), head.size());
  // 100 MiB in pieces of 64 KiB makes 1600 rounds, all sending the same buffer.
  for (std::size_t sent = 0; ok && sent < total; sent += 0x10000) {
    ok = sendAll(piece.data(), piece.size());
  }
  // A chunk of size zero ends the body; the service gives its refusal only after that.
  if (ok) sendAll("0\r\n\r\n", 5);
  std::string answer;
  char buffer[4096];
  // Ends the reading after ten seconds of silence, so a missing answer fails the test and does not
  // hang it.
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
    // The error object is flat, so its first closing brace is its end. The connection may stay
    // open, so waiting for it to close could take until the time limit.
    if (answer.find("\r\n\r\n") != std::string::npos && answer.find("}") != std::string::npos)
      break;
  }
  ::close(fd);
  return answer;
}

TEST_F(TerminalServiceTest, RefusesAHundredMegabyteBodyWithoutKeepingIt) {
  startService();
  // Chunked, so no length is declared and the head alone gives no ground to refuse.
  const std::string head =
      "POST /v1/jobs HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + kToken +
      "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  const long before = residentKiB();
  long peak = before;
  // Samples every 10 ms on the thread that also runs the service, since a look at the end alone
  // would miss memory already given back.
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKiB()); });
  sampler.start(10);
  std::atomic<bool> done = false;
  std::string answer;
  // Needs a thread of its own: the blocking client would otherwise stop the loop that the service
  // reads from. The answer is written before `done` is set and read only after the join.
  std::thread client([&] {
    answer = streamChunkedBody(service->port(), head, 100u * 1024 * 1024);
    done = true;
  });
  const bool finished = waitUntil([&] { return done.load(); }, 60s);
  // Joined before the assertion, which may leave the function: destroying a thread that is still
  // joinable ends the whole program.
  client.join();
  ASSERT_TRUE(finished);
  EXPECT_NE(answer.find("HTTP/1.1 413"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"({"error":"request_too_large"})"), std::string::npos) << answer;
  // AddressSanitizer keeps freed blocks resident for a while (its quarantine) and adds shadow
  // memory, so a sanitized build gets more room; either is far below the 100 MiB sent.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kRoomKiB = 16 * 1024;
#else
  constexpr long kRoomKiB = 4 * 1024;
#endif
  EXPECT_LT(peak - before, kRoomKiB) << "resident memory grew by " << (peak - before) << " KiB";
  EXPECT_TRUE(runner.started.empty());
  // The service still works after the refused body.
  EXPECT_EQ(send("GET", "/health").status, 200);
}

TEST_F(TerminalServiceTest, DropsASilentClient) {
  // Sets only the idle limit, the first field; the limit for a request head keeps its default.
  startService(TerminalServiceLimits{1s});
  // One client sends nothing at all, the other stops in the middle of a header name.
  for (const std::string& partial : {std::string(), std::string("GET /health HTTP/1.1\r\nHo")}) {
    QTcpSocket silent;
    silent.connectToHost("127.0.0.1", static_cast<quint16>(service->port()));
    ASSERT_TRUE(waitUntil([&] { return silent.state() == QAbstractSocket::ConnectedState; }));
    silent.write(partial.data(), static_cast<qint64>(partial.size()));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }, 5s));
    // Shows that the client was dropped by a time-out and not turned away at once. Half the limit
    // leaves room for a server that counts in whole seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  }
  EXPECT_EQ(send("GET", "/health").status, 200);
}

TEST_F(TerminalServiceTest, CloseStopsTheRunningJobAndDrainsTheQueue) {
  startService();
  runner.hold = true;
  // Keeps the stopped jobs going a little, so the checks below meet a service that is still
  // draining.
  runner.stopDelay = 100ms;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(post().json()["job_id"]);
  ASSERT_TRUE(waitUntil([&] { return runner.started.size() == 1; }));
  // The port and the path are copied now, because close() empties the service's own path.
  const int port = service->port();
  const std::string file = service->connectionFile();

  bool closed = false;
  // The lambda lives as long as its coroutine, which reaches the captures through it.
  auto closer = [&]() -> QCoro::Task<> {
    co_await service->close();
    closed = true;
  };
  // The coroutine runs at once up to its first wait, so the stop has been requested by the next
  // line although the close is not finished.
  auto closing = closer();
  EXPECT_TRUE(runner.stopRequested);
  EXPECT_FALSE(closed);
  // While it drains, the service still answers but takes no new job.
  EXPECT_EQ(post().status, 429);
  EXPECT_EQ(send("GET", "/v1/jobs/" + ids[2]).json()["status"], "queued");
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  // The waiting jobs are not thrown away: each is still handed to the runner and ends there as
  // interrupted.
  EXPECT_EQ(runner.started, ids);
  EXPECT_FALSE(fs::exists(file));

  QTcpSocket late;
  late.connectToHost("127.0.0.1", static_cast<quint16>(port));
  EXPECT_TRUE(waitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
  // The error shows that the attempt really failed; a socket that never tried is unconnected too.
  EXPECT_NE(late.error(), QAbstractSocket::UnknownSocketError);
  runToEnd(service->close());  // a second close does nothing more
}

// ---- the body reader ----

TEST(TerminalBody, ReadsJsonUpToTheLimit) {
  QTemporaryDir folder;
  struct Row {
    std::string bytes;
    std::string code;  // empty: accepted
  };
  std::string largest = "[1]";
  // Newlines after the value are plain JSON whitespace, so this text is valid at exactly the
  // limit, and one more blank in the rows below makes it too large.
  largest.append(kTerminalBodyLimit - largest.size(), '\n');
  // 0xc3 begins a two-byte character that is never finished, and ED A0 80 would be the surrogate
  // U+D800, which UTF-8 does not allow. "1 2" holds two values where one is allowed.
  const std::vector<Row> rows = {
      {R"({"a": [1, "é"]})", ""},
      {largest, ""},
      {largest + " ", "request_too_large"},
      {"{\"a\": \"\xc3\"}", "invalid_json"},
      {"\xed\xa0\x80", "invalid_json"},
      {"{\"a\": 1", "invalid_json"},
      {"", "invalid_json"},
      {"1 2", "invalid_json"},
  };
  for (const auto& row : rows) {
    QFile file(folder.filePath("body.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(row.bytes.data(), static_cast<qint64>(row.bytes.size()));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    try {
      // Reached only when the reader accepts the bytes, so a row that names a code fails here.
      const Json value = runToEnd(terminalBody(file));
      EXPECT_TRUE(row.code.empty()) << row.bytes.substr(0, 20);
      EXPECT_EQ(value, Json::parse(row.bytes));
    } catch (const TerminalFailure& failure) {
      EXPECT_EQ(failure.code(), row.code) << row.bytes.substr(0, 20);
      // A refusal also closes the device it was reading from.
      EXPECT_FALSE(file.isOpen());
    }
  }
}

TEST(TerminalBody, GivesUpOnAStreamThatGoesQuiet) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server.serverPort());
  ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
  QTcpSocket* peer = server.nextPendingConnection();
  ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
  // Data that keeps coming in pieces is fine, then the stream ends.
  peer->write("{\"a\": ");
  // Pieces come at 0, 150 and 300 ms. The whole takes longer than the 250 ms limit but no pause
  // does, so the limit has to count silence and not the total time.
  QTimer::singleShot(150, peer, [peer] { peer->write("[1,"); });
  QTimer::singleShot(300, peer, [peer] {
    peer->write("2]}");
    peer->disconnectFromHost();
  });
  EXPECT_EQ(runToEnd(terminalBody(client, 250ms)), (Json{{"a", {1, 2}}}));

  // The server accepts this connection but nothing is ever written to it.
  QTcpSocket quiet;
  quiet.connectToHost(QHostAddress::LocalHost, server.serverPort());
  ASSERT_TRUE(waitUntil([&] { return quiet.state() == QAbstractSocket::ConnectedState; }));
  const auto start = std::chrono::steady_clock::now();
  try {
    runToEnd(terminalBody(quiet, 200ms));
    ADD_FAILURE() << "a silent stream was read";
  } catch (const TerminalFailure& failure) {
    EXPECT_EQ(failure.code(), "operation_failed");
  }
  // The reader must have waited out its limit before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_FALSE(quiet.isOpen());
}

TEST(TerminalTokenEquals, ComparesWholeTexts) {
  EXPECT_TRUE(terminalTokenEquals("", ""));
  EXPECT_TRUE(terminalTokenEquals(kToken, kToken));
  EXPECT_FALSE(terminalTokenEquals(kToken, kToken + "a"));
  EXPECT_FALSE(terminalTokenEquals(kToken + "a", kToken));
  // Same length with only the last character changed from 9 to 8, so the comparison has to reach
  // the end.
  EXPECT_FALSE(terminalTokenEquals(kToken, kToken.substr(0, kToken.size() - 1) + "8"));
  EXPECT_FALSE(terminalTokenEquals("", "a"));
  // Past the shorter text the longer one is compared with zero bytes, which the lengths still tell
  // apart.
  EXPECT_FALSE(terminalTokenEquals(std::string("a\0", 2), "a"));
}

}  // namespace
}  // namespace vantle

#include "terminal_service_test.moc"
