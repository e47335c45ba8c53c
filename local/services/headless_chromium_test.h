#pragma once

// A real headless Chromium for the tests of the debugging client and the YouTube session: a new
// empty profile, its own debugging port on 127.0.0.1, and flags that keep it off the network
// (every host name resolves to nothing). It always ends with the test: its whole process group is
// killed by its own id and its profile folder removed.

#include <signal.h>
#include <unistd.h>

#include <QCoro/QCoroTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "local/channel/json.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"

namespace vantle::testing {

class HeadlessChromium {
 public:
  HeadlessChromium() : _profile("vantle-chromium-profile-") {
    ProcessRequest request;
    request.program = "/usr/bin/chromium";
    request.arguments = {"--headless=new",
                         "--remote-debugging-port=0",
                         "--user-data-dir=" + _profile.path().string(),
                         "--no-first-run",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--disable-sync",
                         "--disable-gpu",
                         "--host-resolver-rules=MAP * ~NOTFOUND"};
    if (::geteuid() == 0) request.arguments.push_back("--no-sandbox");
    request.arguments.push_back("about:blank");
    // A safety net only: the browser is killed long before this when the test ends.
    request.timeLimit = std::chrono::seconds(120);
    _run.emplace(runProcess(std::move(request)));
    _waitForPort();
  }

  ~HeadlessChromium() { kill(); }
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  bool ready() const { return _port > 0 && _pid > 0; }
  int port() const { return _port; }
  const std::string& endpoint() const { return _endpoint; }

  // What the host reports in "youtubeSession" {"op": "status"} while it has this browser open.
  Json status() const {
    return {{"connected", false}, {"browserOpen", true}, {"hasProfile", true},
            {"available", true},  {"port", _port},       {"endpoint", _endpoint}};
  }

  // Ends the browser now (its whole process group) and waits until it is reaped.
  void kill() {
    if (!_run) return;
    if (_pid > 0) ::kill(-_pid, SIGKILL);
    runToEnd(std::move(*_run));
    _run.reset();
  }

 private:
  void _waitForPort() {
    namespace fs = std::filesystem;
    const fs::path portFile = _profile.path() / "DevToolsActivePort";
    const fs::path lock = _profile.path() / "SingletonLock";
    for (int tries = 0; tries < 300 && !ready(); ++tries) {
      runToEnd(QCoro::sleepFor(std::chrono::milliseconds(50)));
      std::ifstream in(portFile);
      std::string port;
      std::string endpoint;
      std::error_code error;
      const std::string owner = fs::read_symlink(lock, error).string();  // "host-pid"
      if (std::getline(in, port) && std::getline(in, endpoint) && !error &&
          owner.rfind('-') != std::string::npos) {
        _port = std::stoi(port);
        _endpoint = endpoint;
        _pid = std::stoi(owner.substr(owner.rfind('-') + 1));
      }
    }
  }

  PrivateTempDir _profile;
  std::optional<QCoro::Task<ProcessResult>> _run;
  int _port = 0;
  std::string _endpoint;
  pid_t _pid = 0;
};

}  // namespace vantle::testing
