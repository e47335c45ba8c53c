/*
 * Runs the submitting client in this process against a TerminalService whose job work is done by
 * StandInRunner, and against CannedServer where a test needs an exact, odd or missing answer.
 * submit() drives the whole "--submit" command and gathers exit status, printed text and failure
 * code in an Outcome, while request() goes straight to TerminalClient. The canned servers live on
 * the test's own thread, so they answer only while runToEnd() keeps the event loop turning. A test
 * that waits for a job's end must first see to it that the runner is not held for good.
 */
#include "local/terminal/terminal_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoro/QCoroSignal>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "local/channel/run_to_end.h"
#include "local/store/store_failure_code.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_service.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used for the service and in the connection files written here alike, so a request is authorized
// unless a test alters the token.
const std::string kToken = std::string(40, 'k') + "_-7";

// Creates missing parent folders and replaces what the file held. The temporary stream is closed
// at the end of its statement, so the text is on file when this returns.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Wakes a held job.
class Gate : public QObject {
  Q_OBJECT

 public:
  Q_SIGNAL void opened();
};

// Stands in for the job runner behind the real service: ends each job with the manifest status
// it is told, or throws, and holds jobs while asked to.
class StandInRunner : public TerminalJobRunner {
 public:
  // The document is recorded before the hold, so a test can see a job that has started but not
  // ended. `throwCode` and `status` are read only after the hold and may still be changed while
  // the job waits.
  QCoro::Task<Json> run(TerminalJob job, std::string jobId,
                        std::function<std::string(int)> downloadUrl) override {
    documents.push_back(job.document);
    while (hold && !stopped) co_await qCoro(&gate, &Gate::opened);
    if (throwCode) throw TerminalFailure(*throwCode);
    Json entry = Json{{"index", 0}, {"status", "completed"}, {"download_url", downloadUrl(0)}};
    co_return Json{{"schema_version", 1},
                   {"job_id", jobId},
                   {"status", status},
                   {"videos", Json::array({entry})}};
  }

  void requestStop() override {
    // The flag goes first because a waiting run() tests it on waking; with the signal first it
    // could find nothing changed and wait again. release() keeps the same order.
    stopped = true;
    emit gate.opened();
  }

  void release() {
    hold = false;
    emit gate.opened();
  }

  std::string status = "completed";
  // When set, run() fails with this TerminalFailure code instead of giving a manifest.
  std::optional<std::string> throwCode;
  bool hold = false;
  bool stopped = false;
  // One entry for each run that began, in order, so the size tells how many jobs reached the
  // runner.
  std::vector<Json> documents;
  Gate gate;
};

// A tiny HTTP server that answers every request with one canned answer and keeps what it was
// sent. It closes the connection after the answer, or holds it open (and with no answer, it is a
// service that never answers).
class CannedServer {
 public:
  enum class Ending { close, hold };

  explicit CannedServer(std::string answer, Ending ending = Ending::close)
      : _answer(std::move(answer)), _ending(ending) {
    // Port 0 lets the system pick a free port, which origin() then names.
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      // One signal may stand for several waiting connections, so they are taken until none is
      // left.
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        ++connections;
        // Each connection has a buffer of its own, kept alive by its handler, because a request
        // may arrive in several pieces and must not mix with another connection's.
        auto buffer = std::make_shared<std::string>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll().toStdString();
          // The blank line marks a complete head. The body is not waited for, so a kept request
          // surely holds its head but perhaps not its whole body.
          if (buffer->find("\r\n\r\n") == std::string::npos) return;
          requests.push_back(*buffer);
          buffer->clear();
          socket->write(_answer.data(), static_cast<qint64>(_answer.size()));
          // disconnectFromHost() still sends what is waiting to be written before it closes, so
          // the answer is not cut short.
          if (_ending == Ending::close) socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(_server.serverPort()); }

  // Counted when a connection is taken, before any byte is read, so it also shows a client that
  // connects and sends nothing.
  int connections = 0;
  std::vector<std::string> requests;

 private:
  std::string _answer;
  Ending _ending;
  // Declared last and so destroyed first: its handlers use the members above, and its sockets go
  // with it as its children.
  QTcpServer _server;
};

// The length is counted from `body`, so the client can tell a whole answer from a cut one.
// `headers` must end with a line break, since the next header is appended directly behind it.
std::string httpAnswer(const std::string& statusLine, const std::string& body,
                       const std::string& headers = "Content-Type: application/json\r\n") {
  return "HTTP/1.1 " + statusLine + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Puts whatever `action` throws through storeFailureCode(), so a TerminalFailure and a file-system
// error can be compared as the same kind of text. An empty result means that nothing was thrown.
std::string failureCode(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return storeFailureCode(std::current_exception());
  }
  return "";
}

class TerminalClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_folder.isValid());
    service = std::make_unique<TerminalService>(runner, 0, kToken, root() + "/out");
    service->start();
  }

  void TearDown() override {
    // close() is a coroutine and has to be run to its end while the runner and the folder still
    // exist. The pointer is null when SetUp gave up on an invalid folder, as TearDown runs even
    // then.
    if (service) runToEnd(service->close());
  }

  std::string root() const { return _folder.path().toStdString(); }

  // A job file in its own folder, with one relative local source unless told otherwise.
  std::string jobFile(const std::string& text = R"({"schema_version": 1,
      "videos": [{"source": "clips/a.mp4"}]})") {
    // The path is the same on each call, so a new job text overwrites the one before. Relative
    // sources resolve against root() + "/jobs".
    const std::string path = root() + "/jobs/job.json";
    writeFile(path, text);
    return path;
  }

  struct Outcome {
    // Stays -1 when terminalSubmit() throws; the client itself gives only 0 or 2.
    int status = -1;
    std::string out;
    std::string code;  // the failure's code, empty when none
  };

  Outcome submit(std::vector<std::string> arguments,
                 std::map<std::string, std::string> options = {}) {
    // A test that names no connection file gets the running service's own, so the lookup by port
    // is not involved here.
    if (!options.contains("--connection")) options["--connection"] = service->connectionFile();
    std::ostringstream out;
    Outcome outcome;
    TerminalClientLimits limits;
    // The default interval is a second; at 20 ms the client looks several times at a job that is
    // held for 100 ms.
    limits.poll = 20ms;
    outcome.code = failureCode([&] {
      outcome.status = runToEnd(terminalSubmit(arguments, options, TerminalConfig{}, out, limits));
    });
    // Taken after a failure as well, so a test can check that nothing was printed.
    outcome.out = out.str();
    return outcome;
  }

  Json request(const std::string& origin, const std::string& token, const std::string& method,
               const std::string& path, TerminalClientLimits limits = {}) {
    // A new client for each call, so no open connection is carried over from one request to the
    // next.
    TerminalClient client({origin, token}, limits);
    return runToEnd(client.request(method, path));
  }

  // Declared before the service, which is given this runner, and therefore destroyed after it.
  StandInRunner runner;
  std::unique_ptr<TerminalService> service;

 private:
  QTemporaryDir _folder;
};

TEST_F(TerminalClientTest, SubmitsAndPrintsTheQueuedAnswer) {
  // Nothing releases this job in the test: without "--wait" the client has to return although the
  // job has not ended.
  runner.hold = true;
  const Outcome outcome = submit({"--submit", jobFile()});
  ASSERT_EQ(outcome.code, "");
  EXPECT_EQ(outcome.status, 0);
  ASSERT_FALSE(outcome.out.empty());
  EXPECT_EQ(outcome.out.back(), '\n');
  EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << "one line";
  const Json answer = Json::parse(outcome.out);
  ASSERT_TRUE(answer["job_id"].is_string());
  const std::string id = answer["job_id"];
  // The id is not known beforehand, so it is taken from the answer itself. Comparing whole objects
  // also catches a member too many.
  EXPECT_EQ(answer, (Json{{"job_id", id},
                          {"status", "queued"},
                          {"status_url", service->origin() + "/v1/jobs/" + id}}));
  // Dumping the parsed answer gives the printed text again, so the line is the compact form
  // without extra blanks.
  EXPECT_EQ(answer.dump() + "\n", outcome.out);
}

TEST_F(TerminalClientTest, WaitsForTheEndAndGivesItsExitCode) {
  struct Row {
    std::string status;  // the manifest's status; empty: the run throws
    int exitCode;
    std::string recorded;  // the status the client prints
  };
  // Of these final states only "completed" gives 0. A finished job that is partial or failed gives
  // 2 and is still printed as a record, not thrown as a failure.
  const std::vector<Row> rows = {
      {"completed", 0, "completed"},
      {"partial", 2, "partial"},
      {"failed", 2, "failed"},
      {"", 2, "failed"},
  };
  for (const auto& row : rows) {
    runner.status = row.status;
    // Set anew for each row, because one runner serves them all and a code left over would make a
    // later run throw.
    runner.throwCode =
        row.status.empty() ? std::optional<std::string>("input_not_found") : std::nullopt;
    // Held first, so the client has to look more than once.
    runner.hold = true;
    // The timer fires in the event loop that turns while submit() waits. A plain call placed after
    // submit() would come too late, since submit() returns only when the job has ended.
    QTimer::singleShot(100, [this] { runner.release(); });
    const Outcome outcome = submit({"--submit", jobFile(), "--wait"});
    ASSERT_EQ(outcome.code, "") << row.status;
    EXPECT_EQ(outcome.status, row.exitCode) << row.status;
    EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << "one line";
    const Json record = Json::parse(outcome.out);
    EXPECT_EQ(record["status"], row.recorded);
    // A run that throws leaves no manifest, so the record is compared whole: id, status and error,
    // without "videos".
    if (row.status.empty()) {
      EXPECT_EQ(
          record,
          (Json{{"job_id", record["job_id"]}, {"status", "failed"}, {"error", "input_not_found"}}));
    } else {
      // The runner got this address from the callback it was handed, called with index 0; the test
      // checks that origin, job id and index are all in it.
      EXPECT_EQ(record["videos"][0]["download_url"],
                service->origin() + "/v1/jobs/" + record["job_id"].get<std::string>() + "/files/0");
    }
  }
}

TEST_F(TerminalClientTest, SendsEveryLocalPathAbsolute) {
  const std::string folder = root() + "/jobs";
  const std::string job = jobFile(R"({"schema_version": 1, "name": "paths",
      "videos": [{"source": "clips/a.mp4", "id": "a"},
                 {"source": "https://example.com/watch?v=1"},
                 {"source": "HTTP://example.com/b.mp4"},
                 {"source": "file:///srv/media/c.mp4"},
                 {"source": "../d.mp4"}],
      "watermark": {"path": "brand/logo.png"},
      "output": {"directory": "movies"}})");
  runner.hold = true;
  const Outcome outcome = submit({"--submit", job});
  ASSERT_EQ(outcome.code, "");
  ASSERT_EQ(runner.documents.size(), 1u);
  const Json& sent = runner.documents[0];
  EXPECT_EQ(sent["name"], "paths");
  EXPECT_EQ(sent["videos"], (Json::array({Json{{"source", folder + "/clips/a.mp4"}, {"id", "a"}},
                                          Json{{"source", "https://example.com/watch?v=1"}},
                                          Json{{"source", "HTTP://example.com/b.mp4"}},
                                          Json{{"source", "/srv/media/c.mp4"}},
                                          Json{{"source", root() + "/d.mp4"}}})));
  EXPECT_EQ(sent["watermark"], (Json{{"path", folder + "/brand/logo.png"}}));
  EXPECT_EQ(sent["output"], (Json{{"directory", folder + "/movies"}}));

  // A watermark switched off stays switched off.
  runner.release();
  const std::string plain = jobFile(R"({"schema_version": 1, "watermark": null,
      "videos": [{"source": "/abs/e.mp4"}]})");
  // Waiting for the end makes sure that the second document has been recorded. It works only
  // because the runner was released above; a held job would keep "--wait" looking without end.
  ASSERT_EQ(submit({"--submit", plain, "--wait"}).code, "");
  ASSERT_EQ(runner.documents.size(), 2u);
  // terminalSubmittedDocument() rewrites the path only when "watermark" is an object, so null
  // passes through as it is.
  EXPECT_TRUE(runner.documents[1]["watermark"].is_null());
  EXPECT_EQ(runner.documents[1]["videos"][0]["source"], "/abs/e.mp4");
}

TEST_F(TerminalClientTest, RefusesBadCommandLinesAndJobFiles) {
  const std::string job = jobFile();
  struct Row {
    std::vector<std::string> arguments;
    std::string code;
  };
  // The first three are refused for their shape before any file is opened. The last two have a
  // valid shape and fail when the job file is read: one does not exist, the other is a folder.
  const std::vector<Row> rows = {
      {{"--submit"}, "invalid_arguments"},
      {{"--submit", job, "--wait", "--wait"}, "invalid_arguments"},
      {{"--submit", job, "--watch"}, "invalid_arguments"},
      {{"--submit", root() + "/jobs/none.json"}, "file_access_failed"},
      {{"--submit", root() + "/jobs"}, "file_access_failed"},
  };
  for (const auto& row : rows) {
    const Outcome outcome = submit(row.arguments);
    EXPECT_EQ(outcome.code, row.code) << row.arguments.size();
    EXPECT_EQ(outcome.out, "");
  }
  struct Document {
    std::string text;
    std::string code;
  };
  const std::vector<Document> documents = {
      {"{\"schema_version\": 1, ", "invalid_json"},
      {R"({"schema_version": 2, "videos": [{"source": "a.mp4"}]})", "invalid_job"},
  };
  for (const auto& document : documents) {
    EXPECT_EQ(submit({"--submit", jobFile(document.text)}).code, document.code) << document.text;
  }
  // The connection file used here works, so an empty list shows that a job file is checked before
  // anything is sent.
  EXPECT_TRUE(runner.documents.empty());
}

TEST_F(TerminalClientTest, ReadsOnlyAWellFormedConnectionFile) {
  const std::string folder = root() + "/connections";
  fs::create_directories(folder);
  const std::string good = Json{
      {"schema_version", 1},
      {"pid", 1},
      {"origin", service->origin()},
      {"token", kToken}}.dump(2);
  // Gives the good file with one member replaced, or removed when `value` is the discarded marker.
  // Null would not do as the marker, since it is a value that a file can really hold.
  auto with = [&](const char* key, Json value) {
    Json connection = Json::parse(good);
    if (value.is_discarded()) {
      connection.erase(key);
    } else {
      connection[key] = std::move(value);
    }
    return connection.dump();
  };
  const Json missing = Json(Json::value_t::discarded);
  struct Row {
    std::string name;
    std::optional<std::string> text;  // none: no such file
    std::string code;                 // empty: read and used
  };
  // The localhost row names the service's real port, so the host name alone gets it refused. A
  // single "/" already is a path, and port 99999 lies above 65535, which makes the URL invalid.
  // The token with a line break would begin a header line of its own.
  const std::vector<Row> rows = {
      {"missing", std::nullopt, "file_access_failed"},
      {"bad-json", "{\"origin\": ", "invalid_json"},
      {"not-utf8", "{\"origin\": \"\xff\"}", "invalid_json"},
      {"array", "[1]", "invalid_connection"},
      {"no-origin", with("origin", missing), "invalid_connection"},
      {"number-origin", with("origin", 1), "invalid_connection"},
      {"https", with("origin", "https://127.0.0.1:1"), "invalid_connection"},
      {"localhost", with("origin", "http://localhost:" + std::to_string(service->port())),
       "invalid_connection"},
      {"other-host", with("origin", "http://127.0.0.2:1"), "invalid_connection"},
      {"user", with("origin", "http://me@127.0.0.1:1"), "invalid_connection"},
      {"slash", with("origin", service->origin() + "/"), "invalid_connection"},
      {"path", with("origin", service->origin() + "/v1"), "invalid_connection"},
      {"not-a-url", with("origin", "http://127.0.0.1:99999"), "invalid_connection"},
      {"no-token", with("token", missing), "invalid_connection"},
      {"number-token", with("token", 7), "invalid_connection"},
      {"header-token", with("token", kToken + "\r\nX-Extra: 1"), "invalid_connection"},
      {"good", good, ""},
  };
  for (const auto& row : rows) {
    const std::string path = folder + "/" + row.name + ".json";
    if (row.text) writeFile(path, *row.text);
    // Each row is tried twice, by the reader alone and through the whole command, which must pass
    // on the same code unchanged.
    const std::string code = failureCode([&] { runToEnd(readTerminalConnection(path)); });
    EXPECT_EQ(code, row.code) << row.name;
    runner.hold = true;
    const Outcome outcome = submit({"--submit", jobFile()}, {{"--connection", path}});
    EXPECT_EQ(outcome.code, row.code) << row.name;
  }
  // Exactly the one good file got a job through.
  EXPECT_EQ(runner.documents.size(), 1u);

  const std::string folderCode = failureCode([&] { runToEnd(readTerminalConnection(folder)); });
  EXPECT_EQ(folderCode, "file_access_failed");
  // The link itself exists but its target does not, so opening it fails as for a missing file.
  fs::create_symlink(folder + "/gone.json", folder + "/dangling.json");
  EXPECT_EQ(failureCode([&] { runToEnd(readTerminalConnection(folder + "/dangling.json")); }),
            "file_access_failed");

  // The file is taken as it stands: the service keeps it private in its own folder of mode 700,
  // and a link or wider mode bits of the file itself change nothing about what it says.
  fs::create_symlink(folder + "/good.json", folder + "/linked.json");
  ::chmod((folder + "/good.json").c_str(), 0644);
  const TerminalConnection linked = runToEnd(readTerminalConnection(folder + "/linked.json"));
  EXPECT_EQ(linked.origin, service->origin());
  EXPECT_EQ(linked.token, kToken);
}

TEST_F(TerminalClientTest, NamesTheDefaultConnectionFileAfterThePort) {
  TerminalConfig config;
  config.baseFolder = root();
  config.values["VT_OUTPUT_DIR"] = "movies";
  const std::string folder = root() + "/movies/.vantle-api/";
  // Without "VT_API_PORT" the default port is used, and the relative output folder is resolved
  // against `baseFolder`.
  EXPECT_EQ(terminalConnectionFile({}, config), folder + "connection-48196.json");
  // The name is built from the number, not from the text, so "0049000" gives 49000.
  config.values["VT_API_PORT"] = "0049000";
  EXPECT_EQ(terminalConnectionFile({}, config), folder + "connection-49000.json");
  EXPECT_EQ(terminalConnectionFile({{"--connection", "/x/c.json"}}, config), "/x/c.json");
  // An empty value is not the same as an unset one: it names no port and fails. The last text has
  // 20 digits, more than the 18 that wholeNumber() accepts, so it is refused before std::stoll
  // could overflow.
  for (const char* port : {"", "49 000", "4.5", "port", "99999999999999999999"}) {
    config.values["VT_API_PORT"] = port;
    EXPECT_EQ(failureCode([&] { terminalConnectionFile({}, config); }), "file_access_failed")
        << port;
  }
  // The service's own file for its bound port is what the default names for that port.
  config.values["VT_OUTPUT_DIR"] = root() + "/out";
  config.values["VT_API_PORT"] = std::to_string(service->port());
  EXPECT_EQ(terminalConnectionFile({}, config), service->connectionFile());
}

TEST_F(TerminalClientTest, CarriesTheServicesRefusals) {
  // No job has this id either, yet the refusal is about the token, so the token is checked before
  // the job is looked up.
  EXPECT_EQ(failureCode([&] { request(service->origin(), kToken + "x", "GET", "/v1/jobs/1"); }),
            "unauthorized");
  EXPECT_EQ(failureCode([&] { request(service->origin(), kToken, "GET", "/v1/jobs/none"); }),
            "job_not_found");
  EXPECT_EQ(request(service->origin(), kToken, "GET", "/health"), (Json{{"status", "ok"}}));

  // Sixteen jobs held: the seventeenth is refused.
  runner.hold = true;
  for (std::size_t i = 0; i < TerminalService::kMaxPending; ++i) {
    ASSERT_EQ(submit({"--submit", jobFile()}).code, "") << i;
  }
  const Outcome refused = submit({"--submit", jobFile()});
  // The code is the "error" text of the service's answer, passed through by the client.
  EXPECT_EQ(refused.code, "queue_full");
  EXPECT_EQ(refused.out, "");
}

TEST_F(TerminalClientTest, NeverFollowsARedirect) {
  // Where the redirect points: nothing may arrive there, least of all the token.
  CannedServer elsewhere(httpAnswer("202 Accepted", R"({"job_id": "x", "status": "queued"})"));
  // The server elsewhere gives an acceptable queued answer, so a redirect that was followed would
  // show up as success. Several statuses are tried because HTTP clients treat them differently:
  // 303 turns a POST into a GET, while 307 and 308 repeat the method.
  for (const char* statusLine : {"301 Moved Permanently", "302 Found", "303 See Other",
                                 "307 Temporary Redirect", "308 Permanent Redirect"}) {
    CannedServer redirecting(
        httpAnswer(statusLine, "<a href=\"elsewhere\">moved</a>",
                   "Location: " + elsewhere.origin() + "/v1/jobs\r\nContent-Type: text/html\r\n"));
    const std::string file = root() + "/redirect.json";
    writeFile(file, Json{{"origin", redirecting.origin()}, {"token", kToken}}.dump());
    const Outcome outcome = submit({"--submit", jobFile()}, {{"--connection", file}});
    // The page is HTML and cannot be decoded, so there is no "error" text to pass on and
    // refusalCode() falls back to its general code.
    EXPECT_EQ(outcome.code, "service_error") << statusLine;
    EXPECT_EQ(outcome.out, "");
    ASSERT_EQ(redirecting.requests.size(), 1u) << statusLine;
    EXPECT_TRUE(redirecting.requests[0].starts_with("POST /v1/jobs HTTP/1.1\r\n"));
    // The first server does get the token, as it is the origin that the connection file names.
    EXPECT_NE(redirecting.requests[0].find("Authorization: Bearer " + kToken + "\r\n"),
              std::string::npos);
  }
  EXPECT_EQ(elsewhere.connections, 0);
  EXPECT_TRUE(elsewhere.requests.empty());
}

TEST_F(TerminalClientTest, TurnsOddAnswersIntoCodes) {
  struct Row {
    std::string answer;
    std::string code;  // empty: accepted
  };
  // Below status 300 the body must be a JSON object: an array is "service_error", other text
  // "invalid_json". From 300 on the body only supplies the code, so a number as "error", plain
  // text or nothing falls back to "service_error". The last body is one byte over 1048576; blanks
  // alone would be invalid JSON, so its code shows that the size is refused before decoding.
  const std::vector<Row> rows = {
      {httpAnswer("200 OK", R"({"status": "ok"})"), ""},
      {httpAnswer("200 OK", "[1, 2]"), "service_error"},
      {httpAnswer("200 OK", "not json"), "invalid_json"},
      {httpAnswer("400 Bad Request", R"({"error": "invalid_job"})"), "invalid_job"},
      {httpAnswer("500 Internal Server Error", R"({"error": 5})"), "service_error"},
      {httpAnswer("503 Service Unavailable", "busy"), "service_error"},
      {httpAnswer("404 Not Found", ""), "service_error"},
      {httpAnswer("200 OK", std::string(kTerminalBodyLimit + 1, ' ')), "request_too_large"},
  };
  for (const auto& row : rows) {
    CannedServer server(row.answer);
    EXPECT_EQ(failureCode([&] { request(server.origin(), kToken, "GET", "/health"); }), row.code)
        << row.answer.substr(0, 40);
    // Exactly one, for refused answers too: the client does not try again.
    EXPECT_EQ(server.requests.size(), 1u);
  }
}

TEST_F(TerminalClientTest, GivesUpOnServicesThatAreGoneOrSilent) {
  TerminalClientLimits limits;
  // Each limit is cut from many seconds to 300 ms, as the cases below have to wait until one runs
  // out.
  limits.connect = 300ms;
  limits.head = 300ms;
  limits.idle = 300ms;
  // Nobody listens any more.
  std::string gone;
  {
    // Made only to learn a port that can be bound. It goes at the end of the block, so the request
    // afterwards finds no listener.
    CannedServer closed("");
    gone = closed.origin();
  }
  EXPECT_EQ(failureCode([&] { request(gone, kToken, "GET", "/health", limits); }),
            "operation_failed");
  // Connected, but no answer comes.
  CannedServer silent("", CannedServer::Ending::hold);
  EXPECT_EQ(failureCode([&] { request(silent.origin(), kToken, "GET", "/health", limits); }),
            "operation_failed");
  // The request did arrive, so it was the missing answer and not the connection that ended the
  // call.
  EXPECT_EQ(silent.requests.size(), 1u);
  // The head comes, the body stops half-way.
  CannedServer stalled("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"status\"",
                       CannedServer::Ending::hold);
  // The head promises 100 bytes and 9 come, so the reply does not finish and the idle limit has to
  // end it.
  EXPECT_EQ(failureCode([&] { request(stalled.origin(), kToken, "GET", "/health", limits); }),
            "operation_failed");
}

TEST_F(TerminalClientTest, ReadsAnAnswerThatComesInPieces) {
  // The head at once, then the body in three pieces apart, then the end of the connection.
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const std::string body = R"({"status": "ok", "pieces": [1, 2, 3]})";
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
      socket->readAll();
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(static_cast<int>(body.size())) + "\r\n\r\n");
      for (int piece = 0; piece < 3; ++piece) {
        // The pieces leave after 60, 120 and 180 ms. With the socket as the timer's context, a
        // piece is dropped if the socket is gone by then.
        QTimer::singleShot(60 * (piece + 1), socket, [socket, body, piece] {
          // Rounded up so that three pieces cover the text: 37 bytes give 37 / 3 + 1 = 13, hence
          // pieces of 13, 13 and 11.
          const std::size_t size = body.size() / 3 + 1;
          socket->write(QByteArray::fromStdString(body.substr(piece * size, size)));
          if (piece == 2) socket->disconnectFromHost();
        });
      }
    });
  });
  TerminalClientLimits limits;
  // Far above the 60 ms between two pieces, so a slow machine does not turn the pauses into a
  // timeout.
  limits.idle = 2s;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.serverPort());
  // Each round has its own client and so a new connection, which repeats the whole sequence of
  // head, pieces and close.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(request(origin, kToken, "GET", "/health", limits), Json::parse(body));
  }
}

}  // namespace
}  // namespace vantle

#include "terminal_client_test.moc"
