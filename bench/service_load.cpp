// The local job service under load from a second process on loopback while a job renders. It
// starts the built `vantle_api --serve` beside this program (port 0, private home and settings),
// submits one job whose render takes several seconds, and while it renders keeps a few requests in
// flight against GET "/v1/jobs/<id>" and GET "/health", alternating, until 2000 requests are
// answered or 10 seconds have passed. It prints requests per second and the 50th and 99th
// percentile latency of each route, then ends the service with SIGTERM.

#include <signal.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kInFlight = 4;         // concurrent requests (and so connections)
constexpr int kMaxRequests = 2000;   // answered requests in all
// The limit holds for starting requests; those already in flight are still waited for, so a run
// can last a little longer.
constexpr qint64 kMaxMs = 10000;     // or this long, whichever comes first
constexpr int kWaitMs = 120000;      // a limit on a hung child
constexpr double kClipSeconds = 40;  // the source of the job that renders meanwhile

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "service_load: %s\n", what.c_str());
  std::exit(1);
}

// True only when the program ended by itself within kWaitMs with exit code 0. One that cannot be
// started gives false, and one still running at the limit is killed when the QProcess goes out of
// scope.
bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

// Tallies for one kind of request. Only successful answers leave a latency; the others are just
// counted in failures.
struct Route {
  std::string name;
  QByteArray path;
  std::vector<double> latenciesMs;
  int failures = 0;
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

// Sends the requests and writes their results into the caller's routes, which it holds by
// reference: they must outlive it, and the vector must not grow during hammer. Everything runs on
// one thread's event loop, so the counters need no lock. They are not reset, so one object serves
// for one hammer run.
class Load {
 public:
  Load(QString origin, QByteArray token, std::vector<Route>& routes)
      : _origin(std::move(origin)), _token(std::move(token)), _routes(routes) {
    // Connects directly, whatever proxy the system has set.
    _manager.setProxy(QNetworkProxy::NoProxy);
  }

  QNetworkRequest request(const QByteArray& path) const {
    QNetworkRequest request(QUrl(_origin + QString::fromLatin1(path)));
    // Over HTTP/2 the requests could share one connection; without it each concurrent request
    // needs its own.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A redirect is not followed, so it counts as a failure and not as a slow success.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + _token);
    return request;
  }

  // One blocking exchange, for the set-up.
  QJsonObject exchange(const QByteArray& method, const QByteArray& path,
                       const QByteArray& body = {}) {
    QNetworkRequest r = request(path);
    if (!body.isEmpty()) r.setRawHeader("Content-Type", "application/json; charset=utf-8");
    QNetworkReply* reply = _manager.sendCustomRequest(r, method, body);
    // The loop ends when the reply finishes or after kWaitMs, whichever comes first. The timer is
    // bound to the loop and cannot fire once that is gone.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    // The HTTP status is not looked at. An answer that is no JSON object becomes an empty one,
    // whose fields read as empty strings, and the set-up in main takes those as failure.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
  }

  // Keeps kInFlight requests going, alternating the routes, until the bounds are reached.
  qint64 hammer(std::map<std::string, int>& jobStatuses) {
    // The clock must run before the first _next, which reads it.
    _clock.start();
    QEventLoop loop;
    // This refers to the local loop, which is sound because _done is called when no request is
    // left in flight and so none can call it later.
    _done = [&loop] { loop.quit(); };
    _statuses = &jobStatuses;
    // Each finished request starts at most one successor, so these first calls set how many are in
    // flight.
    for (int i = 0; i < kInFlight; ++i) _next();
    loop.exec();
    return _clock.elapsed();
  }

 private:
  // Starts one request, or none once a bound is reached. From then on the requests in flight run
  // out, and the last one to finish ends the loop through _done.
  void _next() {
    if (_issued >= kMaxRequests || _clock.elapsed() >= kMaxMs) {
      if (_inFlight == 0) _done();
      return;
    }
    // The order of issue decides, not the order of answers: with two routes, even numbers ask for
    // the job and odd ones for the health, 1000 each in a full run.
    Route& route = _routes[static_cast<std::size_t>(_issued % static_cast<int>(_routes.size()))];
    // Failed requests count towards the limit too, so a service that refuses everything still
    // brings the run to an end.
    ++_issued;
    ++_inFlight;
    // On the heap because it must outlive this call; the handler deletes it.
    QElapsedTimer* started = new QElapsedTimer;
    started->start();
    QNetworkReply* reply = _manager.get(request(route.path));
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, started, &route] {
      // Taken before the body is parsed, so the bench's own JSON work stays out of this request's
      // latency.
      const double ms = static_cast<double>(started->nsecsElapsed()) / 1e6;
      delete started;
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
      // Failures leave no latency, so quick refusals cannot make the percentiles look better.
      if (status == 200 && reply->error() == QNetworkReply::NoError) {
        route.latenciesMs.push_back(ms);
        if (route.path.startsWith("/v1/jobs/")) {
          ++(*_statuses)[answer.value("status").toString().toStdString()];
        }
      } else {
        ++route.failures;
      }
      // The reply is still emitting the signal handled here, so it must not be deleted at once.
      reply->deleteLater();
      // This has to come before _next, which ends the run only when it finds the count at zero.
      --_inFlight;
      _next();
    });
  }

  QString _origin;
  QByteArray _token;
  std::vector<Route>& _routes;
  QNetworkAccessManager _manager;
  QElapsedTimer _clock;
  std::function<void()> _done;
  std::map<std::string, int>* _statuses = nullptr;
  int _issued = 0;
  int _inFlight = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString program = QCoreApplication::applicationDirPath() + "/vantle_api";
  if (!QFile::exists(program)) fail("no vantle_api beside this program");

  QTemporaryDir root;
  if (!root.isValid()) fail("no temporary folder");
  for (const char* folder : {"home", "data", "runtime", "work", "out"}) {
    QDir().mkpath(root.filePath(folder));
  }
  // The runtime folder must be open to its owner alone, as the XDG rules for XDG_RUNTIME_DIR ask.
  QFile::setPermissions(root.filePath("runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString clip = root.filePath("clip.mp4");
  const QString length = QString::number(kClipSeconds);
  // A test pattern of 1280 x 720 at 30 frames a second with a 440 Hz tone: 40 s make 1200 frames.
  // The fast preset keeps the set-up short.
  if (!run("ffmpeg", {"-v",
                      "error",
                      "-y",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc2=s=1280x720:r=30:d=" + length,
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=f=440:r=48000:d=" + length,
                      "-c:a",
                      "aac",
                      "-c:v",
                      "libx264",
                      "-preset",
                      "ultrafast",
                      "-pix_fmt",
                      "yuv420p",
                      clip})) {
    fail("ffmpeg could not make the clip");
  }
  QFile env(root.filePath("settings.env"));
  if (!env.open(QIODevice::WriteOnly)) fail("cannot write the settings");
  env.write(("VT_OUTPUT_DIR=" + root.filePath("out") + "\nVT_TEXT_MODE=factual\n").toUtf8());
  // Closing flushes the settings, so they are on file before the service starts.
  env.close();

  // The child keeps the rest of the caller's environment, such as PATH, but none of its VT_
  // variables, which could change what is measured. The loop runs over a copy of the names, so
  // removing while iterating is fine.
  QProcessEnvironment vars = QProcessEnvironment::systemEnvironment();
  for (const QString& name : vars.keys()) {
    if (name.startsWith("VT_")) vars.remove(name);
  }
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "TOGETHER_API_KEY"}) {
    vars.remove(name);
  }
  // Home, data, configuration, cache and runtime folders all point into the temporary root, away
  // from the user's own.
  vars.insert("HOME", root.filePath("home"));
  vars.insert("VANTLE_DATA_DIR", root.filePath("data"));
  vars.insert("XDG_DATA_HOME", root.filePath("home/.local/share"));
  vars.insert("XDG_CONFIG_HOME", root.filePath("home/.config"));
  vars.insert("XDG_CACHE_HOME", root.filePath("home/.cache"));
  vars.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));

  QProcess service;
  service.setProcessEnvironment(vars);
  service.setWorkingDirectory(root.filePath("work"));
  service.start(program, {"--serve", "--port", "0", "--env", env.fileName()});
  QByteArray line;
  const QDeadlineTimer deadline(kWaitMs);
  // Output may arrive in pieces, so it is gathered until a whole line is there. The short waits
  // let the loop notice soon when the service has ended early.
  while (!line.contains('\n') && !deadline.hasExpired() &&
         service.state() != QProcess::NotRunning) {
    service.waitForReadyRead(100);
    line += service.readAllStandardOutput();
  }
  const QJsonObject listening = QJsonDocument::fromJson(line).object();
  if (listening.value("status").toString() != "listening") {
    fail("the service did not start: " + line.toStdString() +
         service.readAllStandardError().toStdString());
  }
  const QString origin = listening.value("origin").toString();
  // The line on standard output names only the origin and this file; the token every request
  // carries is read from the file.
  QFile connection(listening.value("connection_file").toString());
  if (!connection.open(QIODevice::ReadOnly)) fail("no connection file");
  const QByteArray token =
      QJsonDocument::fromJson(connection.readAll()).object().value("token").toString().toUtf8();

  // The job's path stays empty until the service has given an id. Load refers to this vector, so
  // it sees the path filled in below.
  std::vector<Route> routes = {{"GET /v1/jobs/<id>", {}, {}, 0}, {"GET /health", "/health", {}, 0}};
  Load load(origin, token, routes);
  const QByteArray job =
      QJsonDocument(QJsonObject{
                        {"schema_version", 1},
                        {"videos", QJsonArray{QJsonObject{{"source", clip}}}},
                        {"render", QJsonObject{{"aspect", "r9x16"}, {"quality", "high"}}},
                    })
          .toJson(QJsonDocument::Compact);
  const QJsonObject queued = load.exchange("POST", "/v1/jobs", job);
  const QString id = queued.value("job_id").toString();
  if (id.isEmpty()) fail("the job was not taken");
  routes[0].path = "/v1/jobs/" + id.toUtf8();

  // Wait until the job renders, so the load meets a busy service.
  QElapsedTimer waiting;
  waiting.start();
  // Asks about every 50 ms while the job is queued. Any other status than "running" is an error,
  // even a finished job, since the load would then meet an idle service. Pausing in an event loop
  // and not in a sleep keeps the network manager served.
  for (;;) {
    const QString status = load.exchange("GET", routes[0].path).value("status").toString();
    if (status == "running") break;
    if (status != "queued" || waiting.elapsed() > kWaitMs) fail("the job did not start");
    QEventLoop pause;
    QTimer::singleShot(50, &pause, &QEventLoop::quit);
    pause.exec();
  }
  // Intake and the start of the render.
  QEventLoop settle;
  QTimer::singleShot(500, &settle, &QEventLoop::quit);
  settle.exec();

  std::map<std::string, int> jobStatuses;
  const qint64 elapsedMs = load.hammer(jobStatuses);
  // If the job still runs here, the render outlasted the load and the figures hold for a busy
  // service throughout.
  const QString after = load.exchange("GET", routes[0].path).value("status").toString();

  std::printf("service load: %d requests in flight, %lld ms, job %s afterwards\n", kInFlight,
              static_cast<long long>(elapsedMs), after.toStdString().c_str());
  for (const auto& route : routes) {
    const auto answered = route.latenciesMs.size();
    // Both routes are divided by the same elapsed time, so their rates add up to the total: 1000
    // answers in 4000 ms are 250 a second.
    std::printf("  %-18s %5zu answered, %d failed, %8.1f req/s, p50 %6.3f ms, p99 %6.3f ms\n",
                route.name.c_str(), answered, route.failures,
                static_cast<double>(answered) * 1000.0 / static_cast<double>(elapsedMs),
                percentile(route.latenciesMs, 0.50), percentile(route.latenciesMs, 0.99));
  }
  std::printf("  job status seen during the load:");
  for (const auto& [status, count] : jobStatuses) std::printf(" %s x%d", status.c_str(), count);
  std::printf("\n");

  QElapsedTimer stopping;
  stopping.start();
  ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
  // The limit has to cover what is left of the render, which the service completes before it ends.
  if (!service.waitForFinished(kWaitMs)) fail("the service did not end after SIGTERM");
  std::printf("  SIGTERM: exit code %d after %lld ms (the running render finishes first)\n",
              service.exitCode(), static_cast<long long>(stopping.elapsed()));
  std::fflush(stdout);
  // A service killed by the signal, not ending by itself, is no NormalExit and gives 1. Failed
  // requests are only printed and do not change the exit code.
  return service.exitStatus() == QProcess::NormalExit && service.exitCode() == 0 ? 0 : 1;
}
