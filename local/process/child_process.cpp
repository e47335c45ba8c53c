#include "local/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <coroutine>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "local/process/file_descriptor.h"

extern char** environ;

namespace vantle {
namespace {

using Clock = std::chrono::steady_clock;

// A process that outlives its SIGTERM by this long gets SIGKILL.
constexpr std::chrono::milliseconds kKillGrace{2000};
constexpr std::size_t kReadChunk = 64 * 1024;
// After the exit, whatever is still in the pipes is read; a grandchild that keeps writing must
// not keep us reading forever.
constexpr int kDrainReads = 32;

std::string systemMessage(int error) { return std::strerror(error); }

// Through the system call: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
int openProcessDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool removedFromEnvironment(std::string_view entry, const ProcessRequest& request) {
  const std::string_view name = entry.substr(0, entry.find('='));
  auto matches = [&](const std::string& removed) { return removed == name; };
  return std::any_of(secretEnvironmentVariables().begin(), secretEnvironmentVariables().end(),
                     matches) ||
         std::any_of(request.removeEnvironment.begin(), request.removeEnvironment.end(), matches);
}

std::vector<std::string> childEnvironment(const ProcessRequest& request) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!removedFromEnvironment(*entry, request)) entries.emplace_back(*entry);
  }
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Where a program named by a bare name may be, in search-path order, as execvp looks (an empty
// entry is the working folder); a name with a "/" is used as it is.
std::vector<std::string> programCandidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string_view entries = path ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (std::size_t from = 0; from <= entries.size();) {
    const std::size_t to = std::min(entries.find(':', from), entries.size());
    const std::string_view folder = entries.substr(from, to - from);
    candidates.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    from = to + 1;
  }
  return candidates;
}

// Everything the new process needs between fork and exec, made before the fork: in the child of
// a process with threads only async-signal-safe calls are allowed (no allocation, no lock).
struct StartPlan {
  std::vector<std::string> candidates;
  std::vector<char*> candidatePointers;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* workingFolder = nullptr;  // none: stay where we are
  int outWrite = -1;
  int errWrite = -1;
  int report = -1;  // the errno of a failed start goes here; exec closes it
  pid_t parent = -1;
  sigset_t noSignals;
};

// Tells the parent why the start failed and ends the child without running anything of ours.
[[noreturn]] void failStart(int report) {
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

bool moveDescriptor(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// Runs in the child, between fork and exec. The child dies with us (SIGKILL when the thread that
// started it goes: the one that waits for it, see Child), leads its own process group (so the
// whole tree can be signalled at once), has no signal blocked or handled whatever we do with
// them, standard input from /dev/null, the two pipes as standard output and error and no other
// descriptor of ours.
[[noreturn]] void becomeProgram(const StartPlan& plan) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failStart(plan.report);
  // We may have gone before the line above: the child was then handed to another parent.
  if (::getppid() != plan.parent) ::_exit(127);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &standard, nullptr);
  }
  if (::sigprocmask(SIG_SETMASK, &plan.noSignals, nullptr) != 0) failStart(plan.report);
  if (::setpgid(0, 0) != 0) failStart(plan.report);
  if (plan.workingFolder && ::chdir(plan.workingFolder) != 0) failStart(plan.report);
  const int input = ::open("/dev/null", O_RDONLY);
  if (input < 0 || !moveDescriptor(input, 0)) failStart(plan.report);
  if (input != 0) ::close(input);
  if (!moveDescriptor(plan.outWrite, 1) || !moveDescriptor(plan.errWrite, 2)) {
    failStart(plan.report);
  }
  if (plan.report > 3) ::close_range(3, static_cast<unsigned>(plan.report) - 1, 0);
  ::close_range(static_cast<unsigned>(plan.report) + 1, ~0U, 0);
  // As execvp: a candidate that is not there (or not a program we may run) sends us to the next;
  // any other failure is the answer.
  bool denied = false;
  for (char* const* candidate = plan.candidatePointers.data(); *candidate; ++candidate) {
    ::execve(*candidate, plan.argv.data(), plan.envp.data());
    if (errno == EACCES) {
      denied = true;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
               errno != ETIMEDOUT) {
      failStart(plan.report);
    }
  }
  if (denied) errno = EACCES;
  failStart(plan.report);
}

// Forks with every signal blocked in this thread, so no handler of ours runs in the child before
// it has put them back to the default; the mask is restored here at once.
pid_t forkBlocked() {
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  const int error = errno;
  if (pid == 0) return 0;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
}

// The child's id, or the errno of why it did not start (as a negative number). A start that
// failed in the child has been reaped here.
pid_t startProgram(StartPlan& plan) {
  int reportPipe[2] = {-1, -1};
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) return -errno;
  FileDescriptor reportRead(reportPipe[0]);
  FileDescriptor reportWrite(reportPipe[1]);
  plan.report = reportWrite.get();
  plan.parent = ::getpid();
  const pid_t pid = forkBlocked();
  if (pid == 0) becomeProgram(plan);
  if (pid < 0) return -errno;
  reportWrite.reset();
  int error = 0;
  ssize_t got = -1;
  while ((got = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == 0) return pid;  // the report pipe closed on exec
  const int readError = errno;
  const bool reported = got == static_cast<ssize_t>(sizeof error) && error > 0;
  // Without a whole report we cannot tell whether it runs: it must not run unwatched.
  if (!reported) ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (reported) return -error;
  return got < 0 ? -readError : -EIO;
}

// One started child: its descriptors, what it wrote, and how it ended. Both the synchronous and
// the asynchronous driver move it along; it never outlives its process unreaped.
// The child's death signal follows the thread that forked it, not the process. That thread is
// always the one that waits for the child: runProcessSync blocks it until the reap, and runProcess
// watches the child from that thread's event loop. So a worker thread (a thread pool's, which
// may end when idle) is busy for as long as the child it started runs.
class Child {
 public:
  explicit Child(const ProcessRequest& request)
      : _outputCap(request.outputCap), _errorCap(request.errorCap), _limit(request.timeLimit) {
    _start(request);
  }
  ~Child() {
    if (_pid <= 0) return;
    // Dropped while running: nothing will wait for it any more, so it goes now.
    ::kill(-_pid, SIGKILL);
    ::kill(_pid, SIGKILL);
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return _pid > 0; }
  int exitDescriptor() const { return _exit.get(); }
  int streamDescriptor(ProcessStream stream) const { return _stream(stream).get(); }
  std::optional<std::chrono::milliseconds> limit() const { return _limit; }
  std::optional<Clock::time_point> terminatedAt() const { return _terminatedAt; }

  // Reads once from the stream. False at its end: the caller stops watching the descriptor and
  // then closes it with closeStream.
  bool read(ProcessStream stream) {
    FileDescriptor& fd = _stream(stream);
    if (!fd.open()) return false;
    std::array<char, kReadChunk> buffer;
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got > 0) {
      _keep(stream, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      return true;
    }
    return got < 0 && (errno == EAGAIN || errno == EINTR);
  }

  void closeStream(ProcessStream stream) { _stream(stream).reset(); }

  // SIGTERM to the group and the process, once; the first reason to stop is the one reported.
  void stop(ProcessEnd why) {
    if (_terminatedAt || !running()) return;
    _result.end = why;
    _terminatedAt = Clock::now();
    ::kill(-_pid, SIGTERM);
    ::kill(_pid, SIGTERM);
  }

  void forceKill() {
    if (!running()) return;
    ::kill(-_pid, SIGKILL);
    ::kill(_pid, SIGKILL);
  }

  // Called once the process has exited (its exit descriptor is readable): takes the rest of its
  // output and reaps it.
  void finish() {
    for (int i = 0; i < kDrainReads && _stream(ProcessStream::output).open(); ++i) {
      if (!_readMore(ProcessStream::output)) break;
    }
    for (int i = 0; i < kDrainReads && _stream(ProcessStream::error).open(); ++i) {
      if (!_readMore(ProcessStream::error)) break;
    }
    // The exited process is not reaped yet, so its id cannot have been reused and still names
    // its group: what is left of a group we asked to stop goes now.
    if (_terminatedAt) ::kill(-_pid, SIGKILL);
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = ::waitpid(_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    _pid = -1;
    _exit.reset();
    _out.reset();
    _err.reset();
    if (_terminatedAt || reaped < 0) {
      if (!_terminatedAt) _result.end = ProcessEnd::signalled;
      return;
    }
    if (WIFEXITED(status)) {
      _result.end = ProcessEnd::exited;
      _result.exitStatus = WEXITSTATUS(status);
    } else {
      _result.end = ProcessEnd::signalled;
      _result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
  }

  ProcessResult take() { return std::move(_result); }

 private:
  void _start(const ProcessRequest& request) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
      const int error = errno;
      for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
        if (fd >= 0) ::close(fd);
      }
      return _failed(error);
    }
    _out = FileDescriptor(outPipe[0]);
    _err = FileDescriptor(errPipe[0]);
    FileDescriptor outWrite(outPipe[1]);
    FileDescriptor errWrite(errPipe[1]);
    ::fcntl(_out.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(_err.get(), F_SETFL, O_NONBLOCK);

    std::vector<std::string> argv{request.program};
    argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> env = childEnvironment(request);
    StartPlan plan;
    plan.candidates = programCandidates(request.program);
    plan.candidatePointers = pointersTo(plan.candidates);
    plan.argv = pointersTo(argv);
    plan.envp = pointersTo(env);
    if (!request.workingFolder.empty()) plan.workingFolder = request.workingFolder.c_str();
    plan.outWrite = outWrite.get();
    plan.errWrite = errWrite.get();
    sigemptyset(&plan.noSignals);
    const pid_t pid = startProgram(plan);
    if (pid < 0) return _failed(-pid);
    _pid = pid;
    _exit = FileDescriptor(openProcessDescriptor(pid));
    if (!_exit.open()) {
      const int watchError = errno;
      forceKill();
      ::waitpid(pid, nullptr, 0);
      _pid = -1;
      _failed(watchError);
    }
  }

  void _failed(int error) {
    _result.end = ProcessEnd::failedToStart;
    _result.failure = systemMessage(error);
    _out.reset();
    _err.reset();
  }

  // One read that got bytes: true; nothing more for now or the end: false.
  bool _readMore(ProcessStream stream) {
    const std::size_t before = _collected(stream).size();
    return read(stream) && _collected(stream).size() != before;
  }

  void _keep(ProcessStream stream, std::string_view bytes) {
    std::string& collected = _collected(stream);
    const std::optional<std::size_t> cap = stream == ProcessStream::output ? _outputCap : _errorCap;
    if (!cap || collected.size() + bytes.size() <= *cap) {
      collected.append(bytes);
      return;
    }
    collected.append(bytes.substr(0, *cap - std::min(*cap, collected.size())));
    if (_result.overCap == ProcessStream::none && !_terminatedAt) {
      _result.overCap = stream;
      stop(ProcessEnd::outputTooLarge);
    }
  }

  FileDescriptor& _stream(ProcessStream stream) {
    return stream == ProcessStream::output ? _out : _err;
  }
  const FileDescriptor& _stream(ProcessStream stream) const {
    return stream == ProcessStream::output ? _out : _err;
  }
  std::string& _collected(ProcessStream stream) {
    return stream == ProcessStream::output ? _result.standardOutput : _result.standardError;
  }

  std::optional<std::size_t> _outputCap;
  std::optional<std::size_t> _errorCap;
  std::optional<std::chrono::milliseconds> _limit;
  pid_t _pid = -1;
  FileDescriptor _exit;
  FileDescriptor _out;
  FileDescriptor _err;
  std::optional<Clock::time_point> _terminatedAt;
  ProcessResult _result;
};

// --- synchronous driver -------------------------------------------------------------------

int millisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

void driveSync(Child& child) {
  const Clock::time_point started = Clock::now();
  bool killed = false;
  while (child.running()) {
    std::optional<Clock::time_point> next;
    if (child.limit() && !child.terminatedAt()) next = started + *child.limit();
    if (child.terminatedAt() && !killed) next = *child.terminatedAt() + kKillGrace;
    std::array<pollfd, 3> fds{{{child.exitDescriptor(), POLLIN, 0},
                               {child.streamDescriptor(ProcessStream::output), POLLIN, 0},
                               {child.streamDescriptor(ProcessStream::error), POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), next ? millisecondsUntil(*next) : -1);
    if (ready < 0 && errno != EINTR) {
      child.stop(ProcessEnd::signalled);
      child.forceKill();
      killed = true;
    }
    for (auto [index, stream] : {std::pair{1, ProcessStream::output}, {2, ProcessStream::error}}) {
      if (fds[index].revents && !child.read(stream)) child.closeStream(stream);
    }
    if (fds[0].revents) {
      child.finish();
      break;
    }
    const Clock::time_point now = Clock::now();
    if (child.limit() && !child.terminatedAt() && now >= started + *child.limit()) {
      child.stop(ProcessEnd::timedOut);
    }
    if (child.terminatedAt() && !killed && now >= *child.terminatedAt() + kKillGrace) {
      child.forceKill();
      killed = true;
    }
  }
}

// --- asynchronous driver ------------------------------------------------------------------

// Moves a Child along on the event loop and calls back once when it has been reaped.
class AsyncRun {
 public:
  explicit AsyncRun(const ProcessRequest& request) : _child(request) {}

  bool done() const { return !_child.running(); }
  ProcessResult take() { return _child.take(); }

  void start(std::function<void()> onDone) {
    _onDone = std::move(onDone);
    _watch(ProcessStream::output, _outNotifier);
    _watch(ProcessStream::error, _errNotifier);
    _exitNotifier =
        std::make_unique<QSocketNotifier>(_child.exitDescriptor(), QSocketNotifier::Read);
    QObject::connect(_exitNotifier.get(), &QSocketNotifier::activated, &_context,
                     [this] { _finish(); });
    if (_child.limit()) {
      _limitTimer.setSingleShot(true);
      _limitTimer.setTimerType(Qt::PreciseTimer);
      QObject::connect(&_limitTimer, &QTimer::timeout, &_context, [this] {
        _child.stop(ProcessEnd::timedOut);
        _armKill();
      });
      _limitTimer.start(*_child.limit());
    }
  }

 private:
  void _watch(ProcessStream stream, std::unique_ptr<QSocketNotifier>& notifier) {
    notifier =
        std::make_unique<QSocketNotifier>(_child.streamDescriptor(stream), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &_context,
                     [this, stream, raw = notifier.get()] {
                       if (!_child.read(stream)) {
                         raw->setEnabled(false);
                         _child.closeStream(stream);
                       }
                       _armKill();
                     });
  }

  void _armKill() {
    if (!_child.terminatedAt() || _killArmed) return;
    _killArmed = true;
    _killTimer.setSingleShot(true);
    _killTimer.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5% early
    QObject::connect(&_killTimer, &QTimer::timeout, &_context, [this] { _child.forceKill(); });
    _killTimer.start(kKillGrace);
  }

  void _finish() {
    _exitNotifier->setEnabled(false);
    _outNotifier->setEnabled(false);
    _errNotifier->setEnabled(false);
    _limitTimer.stop();
    _killTimer.stop();
    _child.finish();
    // Resume the waiting coroutine from the loop, not from inside this notifier's signal: the
    // coroutine destroys this object once it has its result.
    QMetaObject::invokeMethod(&_context, _onDone, Qt::QueuedConnection);
  }

  Child _child;
  QObject _context;  // owns every connection; queued calls die with it
  std::unique_ptr<QSocketNotifier> _outNotifier;
  std::unique_ptr<QSocketNotifier> _errNotifier;
  std::unique_ptr<QSocketNotifier> _exitNotifier;
  QTimer _limitTimer;
  QTimer _killTimer;
  bool _killArmed = false;
  std::function<void()> _onDone;
};

struct AsyncRunAwaiter {
  AsyncRun& run;
  bool await_ready() const { return run.done(); }
  void await_suspend(std::coroutine_handle<> waiting) {
    run.start([waiting] { waiting.resume(); });
  }
  void await_resume() const {}
};

std::string streamName(ProcessStream stream) {
  return stream == ProcessStream::output ? "standard output" : "standard error";
}

}  // namespace

QCoro::Task<ProcessResult> runProcess(ProcessRequest request) {
  auto run = std::make_unique<AsyncRun>(request);
  co_await AsyncRunAwaiter{*run};
  co_return run->take();
}

ProcessResult runProcessSync(const ProcessRequest& request) {
  Child child(request);
  driveSync(child);
  return child.take();
}

std::string describeEnd(const ProcessRequest& request, const ProcessResult& result) {
  switch (result.end) {
    case ProcessEnd::exited:
      return "exit status " + std::to_string(result.exitStatus);
    case ProcessEnd::signalled:
      return "ended by signal " + std::to_string(result.signal);
    case ProcessEnd::timedOut:
      return "timed out after " +
             std::to_string(request.timeLimit ? request.timeLimit->count() : 0) + " ms";
    case ProcessEnd::outputTooLarge: {
      const auto cap =
          result.overCap == ProcessStream::output ? request.outputCap : request.errorCap;
      return streamName(result.overCap) + " over " + std::to_string(cap.value_or(0)) + " bytes";
    }
    case ProcessEnd::failedToStart:
      return "failed to start: " + result.failure;
  }
  return "unknown end";
}

std::size_t programsAtOnce() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace vantle
