// JSON nested far deeper than any of our formats, given to the built vantle_api as a job file and
// as a request body of its job service: refused as unreadable, and the service keeps running.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QUrl>
#include <string>
#include <vector>

#include "launcher/program_test_support.h"
#include "local/channel/json.h"

namespace vantle {
namespace {

using namespace program_test;

// Each level adds one opening and one closing bracket, so a deep job carries 2 * 50000 = 100000
// bytes of brackets.
constexpr std::size_t kLevels = 50000;

// A job whose one video has a manual caption whose text is `kLevels` arrays, one inside the
// other: about 100 kB, well under the body limit.
std::string deepJob(const std::string& source) {
  const std::string good = jobOf({source});
  // This must match the text jobOf writes byte for byte, as it is searched for literally: for
  // a.mp4 it is "source":"a.mp4" with no space after the colon. The source is not escaped here, so
  // it must be a name that needs no JSON escaping.
  const std::string marker = "\"source\":\"" + source + "\"";
  // Pasted in as characters, so the test builds no value 50000 levels deep itself. The brackets
  // balance, which leaves the depth, not a syntax error, as the reason to refuse the text.
  const std::string caption =
      ",\"caption\":{\"mode\":\"manual\",\"text\":" + std::string(kLevels, '[') +
      std::string(kLevels, ']') + "}";
  std::string text = good;
  text.insert(text.find(marker) + marker.size(), caption);
  return text;
}

// A status of 0 means that no complete answer came: the connection failed or the headers did not
// end.
struct HttpAnswer {
  int status = 0;
  Json body;
};

// One request on a connection of its own, which the service closes after its answer.
HttpAnswer exchange(const std::string& origin, const std::string& method, const std::string& path,
                    const std::string& token = {}, const std::string& body = {}) {
  // Just the port is taken from the origin; the connection itself goes to the loopback address.
  const QUrl url(QString::fromStdString(origin));
  std::string request = method + " " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(url.port()) +
                        "\r\nConnection: close\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  if (method == "POST") {
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;

  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(url.port()));
  if (!socket.waitForConnected(kWaitMs)) return {};
  // write() merely queues the bytes. No event loop runs here, so the waiting calls are what moves
  // them, and a deep body can need several rounds.
  socket.write(request.data(), static_cast<qint64>(request.size()));
  while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kWaitMs)) {
  }
  // Reading ends when the service closes the connection, which "Connection: close" asks for;
  // without that, the last wait would last the full kWaitMs.
  std::string received;
  while (socket.waitForReadyRead(kWaitMs)) received += socket.readAll().toStdString();
  received += socket.readAll().toStdString();

  HttpAnswer answer;
  // In "HTTP/1.1 202 ..." the first space is at index 8, so the three characters from index 9 are
  // the status.
  const auto space = received.find(' ');
  const auto bodyStart = received.find("\r\n\r\n");
  if (space == std::string::npos || bodyStart == std::string::npos) return answer;
  answer.status = std::stoi(received.substr(space + 1, 3));
  // With exceptions off, a body that is no JSON becomes a discarded value, so callers check
  // is_object() before they look up a member.
  answer.body = Json::parse(received.substr(bodyStart + 4), nullptr, false);
  return answer;
}

class VantleApiNestingTest : public ServiceProgramTest {
 protected:
  void SetUp() override {
    ServiceProgramTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so it has to be looked
    // for here.
    if (HasFatalFailure()) return;
    makeClip(jobs() + "/a.mp4", "160x120", 0.5, true);
  }

  Outcome run(const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(path("work"));
    process.start(kProgram, arguments);
    return finish(process);
  }
};

TEST_F(VantleApiNestingTest, AJobFileNestedFiftyThousandDeepIsInvalidJson) {
  const std::string text = deepJob("a.mp4");
  // Shows that the brackets really are in the text before its refusal is taken as proof of
  // anything.
  ASSERT_GT(text.size(), 2 * kLevels);
  writeFile(jobs() + "/deep.json", text);
  const Outcome outcome = run({jobs() + "/deep.json", "--env", env()});
  EXPECT_EQ(outcome.exitCode, 64) << outcome.err;
  // The whole output is compared, so nothing may be printed besides this one line.
  EXPECT_EQ(outcome.out, Json({{"status", "failed"}, {"error", "invalid_json"}}).dump() + "\n");
  EXPECT_FALSE(QFileInfo::exists(out()));
}

TEST_F(VantleApiNestingTest, TheServiceRefusesADeepBodyAndKeepsItsJobs) {
  const Json listening = serve();
  const std::string origin = listening.value("origin", "");
  const QString connection = QString::fromStdString(listening.value("connection_file", ""));
  ASSERT_FALSE(origin.empty()) << _service.readAllStandardError().toStdString();
  const Json file = Json::parse(readFile(connection), nullptr, false);
  const std::string token = file.is_object() ? file.value("token", "") : "";
  ASSERT_FALSE(token.empty());

  // Relative sources are the service's current folder's.
  const std::string source = jobs().toStdString() + "/a.mp4";
  // Both jobs are accepted before the deep body arrives, so their ids can show afterwards that the
  // service still knows them.
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    const HttpAnswer queued = exchange(origin, "POST", "/v1/jobs", token, jobOf({source}));
    ASSERT_EQ(queued.status, 202) << queued.body.dump();
    ids.push_back(queued.body.value("job_id", ""));
  }

  const HttpAnswer deep = exchange(origin, "POST", "/v1/jobs", token, deepJob(source));
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(deep.body, Json({{"error", "invalid_json"}}));

  // A service brought down by the deep body could not answer this, and exchange would give status
  // 0.
  EXPECT_EQ(exchange(origin, "GET", "/health").status, 200);
  for (const auto& id : ids) {
    const HttpAnswer job = exchange(origin, "GET", "/v1/jobs/" + id, token);
    EXPECT_EQ(job.status, 200);
    EXPECT_EQ(job.body.is_object() ? job.body.value("job_id", "") : "", id);
  }

  ::kill(static_cast<pid_t>(_service.processId()), SIGTERM);
  ASSERT_TRUE(_service.waitForFinished(kWaitMs));
  // A process ended by the signal itself would count as CrashExit; a normal exit means the service
  // handled SIGTERM.
  EXPECT_EQ(_service.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(_service.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(connection));
}

}  // namespace
}  // namespace vantle
