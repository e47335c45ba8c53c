#include "host/browser.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoro/QCoroTimer>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "local/channel/host_channel.h"
#include "local/process/child_process.h"
#include "local/process/file_descriptor.h"

namespace vantle {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProfileName = "youtube-profile";
constexpr std::chrono::milliseconds kPollStep{50};
// What is left of a browser after SIGKILL is gone within this time.
constexpr std::chrono::milliseconds kKillWait{2000};
// A browser writes a few lines of warnings now and then; one that writes this much is broken.
constexpr std::size_t kBrowserOutputCap = 8 * 1024 * 1024;
// Helpers of a closed browser may still write into the profile for a moment.
constexpr int kRemoveAttempts = 10;
constexpr std::chrono::milliseconds kRemoveStep{100};

// --- processes -----------------------------------------------------------------------------

bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::optional<pid_t> pidFrom(const std::string& text) {
  if (!allDigits(text) || text.size() > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when one of the process's arguments is exactly `argument` (a zombie has none).
bool runsWithArgument(pid_t pid, const std::string& argument) {
  const std::string line = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find('\0', start);
    if (end == std::string::npos) end = line.size();
    if (line.compare(start, end - start, argument) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The parent and process group of a process, from /proc/<pid>/stat (after the command name,
// which may itself hold spaces and parentheses).
std::optional<std::pair<pid_t, pid_t>> parentAndGroup(pid_t pid) {
  const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  pid_t group = 0;
  if (!(fields >> state >> parent >> group)) return std::nullopt;
  return std::pair{parent, group};
}

// The child we just started: our own child, leader of its own group (every child of ours gets
// one), started on our profile. It is not reaped yet, so its id cannot name anyone else.
std::optional<pid_t> startedChild(const std::string& profileArgument) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    auto pid = pidFrom(entry.path().filename().string());
    if (!pid) continue;
    auto family = parentAndGroup(*pid);
    if (!family || family->first != ::getpid() || family->second != *pid) continue;
    if (runsWithArgument(*pid, profileArgument)) return pid;
  }
  return std::nullopt;
}

std::string hostName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// The browser that holds the profile, from the lock the browser keeps in it ("<host>-<pid>").
// A lock left by a browser that crashed names a process that is gone or runs something else.
std::optional<pid_t> profileHolder(const fs::path& profile, const std::string& profileArgument) {
  std::error_code ec;
  const std::string lock = fs::read_symlink(profile / "SingletonLock", ec).string();
  const std::size_t dash = lock.rfind('-');
  if (ec || dash == std::string::npos || lock.substr(0, dash) != hostName()) return std::nullopt;
  auto pid = pidFrom(lock.substr(dash + 1));
  if (!pid || !runsWithArgument(*pid, profileArgument)) return std::nullopt;
  return pid;
}

// A browser this host started. Signals go through the process descriptor, which names that one
// process for good: after its end they fail instead of reaching whoever got its id.
struct StartedBrowser {
  pid_t pid;
  FileDescriptor process;

  bool exited() const {
    pollfd watch{process.get(), POLLIN, 0};
    return ::poll(&watch, 1, 0) != 0;
  }
  void signal(int number) const {
    ::syscall(SYS_pidfd_send_signal, process.get(), number, nullptr, 0);
  }
  // The whole group: the browser's helpers go with it. Only while the browser itself has not
  // ended, so the group id is still its own.
  void killAll() const {
    if (!exited()) ::kill(-pid, SIGKILL);
  }
  // Whether any process of its group is left. While one is, the group's id names nobody else.
  bool helpersLeft() const { return ::kill(-pid, 0) == 0; }
  void killHelpers() const {
    if (helpersLeft()) ::kill(-pid, SIGKILL);
  }
};

template <typename Done>
QCoro::Task<bool> waitUntil(Done done, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) co_return false;
    co_await QCoro::sleepFor(kPollStep);
  }
  co_return true;
}

QCoro::Task<void> endBrowser(std::shared_ptr<StartedBrowser> browser,
                             std::chrono::milliseconds closeWait) {
  auto gone = [browser] { return browser->exited(); };
  if (gone()) co_return;
  // Asked first, so it closes its profile cleanly.
  browser->signal(SIGTERM);
  const bool closed = co_await waitUntil(gone, closeWait);
  if (closed) co_return;
  browser->killAll();
  co_await waitUntil(gone, kKillWait);
}

// The browser's helpers end by themselves soon after it; only then is the profile left alone.
QCoro::Task<void> endHelpers(std::shared_ptr<StartedBrowser> browser) {
  // Named, not a temporary: GCC 12 destroys a temporary argument of a coroutine called inside
  // co_await once too often, which here released the browser while still in use.
  auto helpersGone = [browser] { return !browser->helpersLeft(); };
  const bool ended = co_await waitUntil(helpersGone, kKillWait);
  if (!ended) browser->killHelpers();
}

// The run is awaited to its end so the browser is reaped; what it wrote is of no use to anyone.
QCoro::Task<void> reap(QCoro::Task<ProcessResult> run) { co_await std::move(run); }

// --- profile and browser files -------------------------------------------------------------

std::string profileArgument(const fs::path& profile) {
  return "--user-data-dir=" + profile.string();
}

struct ActivePort {
  int port = 0;
  std::string endpoint;
};

// The browser writes its port (line 1) and its debugging path (line 2) once it listens.
std::optional<ActivePort> activePort(const fs::path& profile) {
  std::ifstream in(profile / "DevToolsActivePort");
  std::string port;
  std::string endpoint;
  if (!std::getline(in, port) || !std::getline(in, endpoint)) return std::nullopt;
  if (!allDigits(port) || port.size() > 5 || endpoint.empty()) return std::nullopt;
  const int number = std::stoi(port);
  if (number < 1 || number > 65535) return std::nullopt;
  return ActivePort{number, endpoint};
}

std::optional<std::string> installedBrowser(const std::vector<std::string>& programs) {
  for (const auto& name : programs) {
    const QString found = QStandardPaths::findExecutable(QString::fromStdString(name));
    if (!found.isEmpty()) return found.toStdString();
  }
  return std::nullopt;
}

// The profile holds the user's Google sign-in: only the user may read it.
void ensureProfile(const fs::path& profile) {
  std::error_code ec;
  fs::create_directories(profile, ec);
  if (!ec) fs::permissions(profile, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) throw HostError("youtube_profile_unavailable", ec.message());
}

QCoro::Task<void> removeProfile(fs::path profile) {
  std::error_code ec;
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    fs::remove_all(profile, ec);
    if (!ec && !fs::exists(profile)) co_return;
    co_await QCoro::sleepFor(kRemoveStep);
  }
  throw HostError("youtube_profile_delete_failed", ec ? ec.message() : "the folder stays");
}

std::vector<std::string> browserArguments(const BrowserSetup& setup, const fs::path& profile) {
  std::vector<std::string> arguments = {
      profileArgument(profile),
      // A fresh port each launch, on the loopback address.
      "--remote-debugging-port=0", "--no-first-run", "--no-default-browser-check",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"};
  // Chromium refuses to start as root without it.
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");
  arguments.insert(arguments.end(), setup.extraArguments.begin(), setup.extraArguments.end());
  arguments.push_back(setup.startPage);
  return arguments;
}

std::string operationOf(const Json& arguments) {
  if (!arguments.is_object() || !arguments.contains("op") || !arguments["op"].is_string()) {
    throw HostError("invalid_spec", "the call needs an \"op\" text");
  }
  return arguments["op"].get<std::string>();
}

}  // namespace

struct YouTubeBrowser::State {
  BrowserSetup setup;
  std::shared_ptr<StartedBrowser> started;

  Keyring keyring() const { return Keyring(setup.keyringService); }

  bool ownBrowserRuns() const { return started && !started->exited(); }

  bool browserOpen(const std::optional<fs::path>& profile) const {
    if (ownBrowserRuns()) return true;
    return profile && profileHolder(*profile, profileArgument(*profile)).has_value();
  }

  // A browser on the profile that this host did not start (or started in an earlier run).
  bool otherBrowserHolds(const fs::path& profile) const {
    auto holder = profileHolder(profile, profileArgument(profile));
    return holder && !(ownBrowserRuns() && *holder == started->pid);
  }
};

namespace {

using State = YouTubeBrowser::State;

QCoro::Task<std::optional<fs::path>> profileFolder(std::shared_ptr<State> state) {
  if (!state->setup.dataFolder) co_return std::nullopt;
  const Json folder = co_await state->setup.dataFolder(nullptr);
  if (!folder.is_string() || folder.get<std::string>().empty()) co_return std::nullopt;
  co_return fs::path(folder.get<std::string>()) / kProfileName;
}

QCoro::Task<fs::path> requiredProfile(std::shared_ptr<State> state) {
  auto profile = co_await profileFolder(state);
  if (!profile) throw HostError("youtube_profile_unavailable", "there is no data folder");
  co_return *profile;
}

QCoro::Task<Json> status(std::shared_ptr<State> state) {
  const auto profile = co_await profileFolder(state);
  const Keyring keyring = state->keyring();
  const auto saved = co_await keyring.read(kYouTubeSessionItem);
  const bool open = state->browserOpen(profile);
  std::error_code ec;
  const auto port = open && profile ? activePort(*profile) : std::nullopt;
  co_return Json{{"connected", saved.has_value() && !saved->empty()},
                 {"browserOpen", open},
                 {"hasProfile", profile.has_value() && fs::is_directory(*profile, ec)},
                 {"available", installedBrowser(state->setup.programs).has_value()},
                 {"port", port ? Json(port->port) : Json(nullptr)},
                 {"endpoint", port ? Json(port->endpoint) : Json(nullptr)}};
}

// Starts the browser and keeps its process descriptor; the run itself goes on unwatched until
// the browser ends, and is reaped then.
std::shared_ptr<StartedBrowser> launch(const BrowserSetup& setup, const std::string& program,
                                       const fs::path& profile) {
  ProcessRequest request;
  request.program = program;
  request.arguments = browserArguments(setup, profile);
  request.outputCap = kBrowserOutputCap;
  request.errorCap = kBrowserOutputCap;
  QCoro::Task<ProcessResult> run = runProcess(std::move(request));
  std::optional<pid_t> pid = run.isReady() ? std::nullopt : startedChild(profileArgument(profile));
  std::shared_ptr<StartedBrowser> browser;
  if (pid) {
    FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    if (process.get() >= 0) {
      browser = std::make_shared<StartedBrowser>(StartedBrowser{*pid, std::move(process)});
    }
  }
  reap(std::move(run));
  if (!browser) throw HostError("youtube_connect_failed", "the browser did not start");
  return browser;
}

QCoro::Task<Json> open(std::shared_ptr<State> state) {
  const fs::path profile = co_await requiredProfile(state);
  if (state->browserOpen(profile)) co_return co_await status(state);
  const auto program = installedBrowser(state->setup.programs);
  if (!program) throw HostError("youtube_chrome_missing");
  ensureProfile(profile);
  std::error_code ec;
  // A port file left by an earlier browser would name a port nobody listens on.
  fs::remove(profile / "DevToolsActivePort", ec);
  auto browser = launch(state->setup, *program, profile);
  state->started = browser;
  co_await waitUntil([&] { return browser->exited() || activePort(profile).has_value(); },
                     state->setup.launchWait);
  if (browser->exited()) {
    if (state->started == browser) state->started.reset();
    throw HostError("youtube_connect_failed", "the browser ended before it opened its port");
  }
  co_return co_await status(state);
}

QCoro::Task<Json> save(std::shared_ptr<State> state, Json arguments) {
  if (!arguments.contains("value") || !arguments["value"].is_string()) {
    throw HostError("invalid_spec", "\"save\" needs a \"value\" text");
  }
  std::string value = arguments["value"].get<std::string>();
  // The words never quote the value: it holds the user's cookies.
  const Json session = readJson(value).value_or(Json());
  if (!session.is_object() || !session.contains("cookies") || !session["cookies"].is_array()) {
    throw HostError("invalid_spec", "the session is not an object with a \"cookies\" list");
  }
  // A window where nobody visited YouTube, let alone signed in, has nothing worth keeping.
  if (session["cookies"].empty()) throw HostError("youtube_login_required");
  const Keyring keyring = state->keyring();
  co_await keyring.write(kYouTubeSessionItem, std::move(value));
  co_return Json(nullptr);
}

QCoro::Task<Json> read(std::shared_ptr<State> state) {
  const Keyring keyring = state->keyring();
  auto saved = co_await keyring.read(kYouTubeSessionItem);
  co_return saved && !saved->empty() ? Json(*saved) : Json(nullptr);
}

// True when no saved session is left: deleted, never there, or not readable either.
QCoro::Task<bool> forgetSession(std::shared_ptr<State> state) {
  const Keyring keyring = state->keyring();
  const bool removed = co_await keyring.remove(kYouTubeSessionItem);
  if (removed) co_return true;
  const auto left = co_await keyring.read(kYouTubeSessionItem);
  co_return !left.has_value();
}

QCoro::Task<Json> disconnect(std::shared_ptr<State> state) {
  const auto profile = co_await profileFolder(state);
  if (auto browser = state->started) {
    co_await endBrowser(browser, state->setup.closeWait);
    co_await endHelpers(browser);
    if (state->started == browser) state->started.reset();
  }
  const bool forgotten = co_await forgetSession(state);
  if (profile && state->otherBrowserHolds(*profile)) {
    if (!forgotten) throw HostError("store_unavailable");
    // Deleting the folder under a running browser would leave it writing half a profile.
    throw HostError("youtube_close_chrome");
  }
  if (profile) co_await removeProfile(*profile);
  if (!forgotten) throw HostError("store_unavailable");
  co_return Json(nullptr);
}

QCoro::Task<Json> ensure(std::shared_ptr<State> state) {
  const fs::path profile = co_await requiredProfile(state);
  ensureProfile(profile);
  co_return Json(nullptr);
}

QCoro::Task<Json> youtubeSessionCall(std::shared_ptr<State> state, Json arguments) {
  const std::string op = operationOf(arguments);
  if (op == "status") co_return co_await status(state);
  if (op == "ensure") co_return co_await ensure(state);
  if (op == "open") co_return co_await open(state);
  if (op == "read") co_return co_await read(state);
  if (op == "save") co_return co_await save(state, std::move(arguments));
  if (op == "disconnect") co_return co_await disconnect(state);
  throw HostError("invalid_spec", "unknown op \"" + op + "\"");
}

}  // namespace

YouTubeBrowser::YouTubeBrowser(BrowserSetup setup)
    : _state(std::make_shared<State>(State{std::move(setup), nullptr})) {}

YouTubeBrowser::~YouTubeBrowser() {
  if (_state->ownBrowserRuns()) _state->started->signal(SIGTERM);
}

QCoro::Task<Json> YouTubeBrowser::youtubeSession(Json arguments) {
  return youtubeSessionCall(_state, std::move(arguments));
}

void addBrowserMethods(HostMethods& methods, const HostLaunch&) {
  BrowserSetup setup;
  // Looked up at each call: the table is complete by then, whatever order the groups came in.
  setup.dataFolder = [&methods](Json) -> QCoro::Task<Json> {
    const HostMethod* folder = methods.find("databaseDirectory");
    if (folder == nullptr) co_return Json(nullptr);
    co_return co_await (*folder)(nullptr);
  };
  auto browser = std::make_shared<YouTubeBrowser>(std::move(setup));
  methods.add("youtubeSession",
              [browser](Json arguments) { return browser->youtubeSession(std::move(arguments)); });
}

}  // namespace vantle
