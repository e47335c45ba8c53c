#pragma once

// The one place where the application starts outside programs. A program always gets an argument
// list (never a shell), /dev/null as standard input, its own process group, and an environment
// without the application's secrets. It is always reaped. When it is stopped (time limit, output
// cap) its group and the process get SIGTERM and, 2 seconds later if the process is still there,
// SIGKILL; when the process goes after a SIGTERM, whatever is left of its group gets SIGKILL then.
// When the application itself dies (even by SIGKILL), the program gets SIGKILL from the system.
//
// Failures are values: a ProcessResult says how the run ended, and failing to start is one of the
// ends, never an exception.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {

// Environment variables that no child ever inherits, whatever the request says.
inline const std::vector<std::string>& secretEnvironmentVariables() {
  static const std::vector<std::string> names = {"VT_TOGETHER_API_KEY", "TOGETHER_API_KEY",
                                                 "VT_API_TOKEN"};
  return names;
}

struct ProcessRequest {
  // A path, or a bare name looked up on the search path.
  std::string program;
  std::vector<std::string> arguments;
  // Wall-clock limit from the start; none: wait for the exit however long it takes.
  std::optional<std::chrono::milliseconds> timeLimit;
  // Bytes kept of each stream; going over a cap stops the run (ProcessEnd::outputTooLarge).
  // None: keep everything.
  std::optional<std::size_t> outputCap;
  std::optional<std::size_t> errorCap;
  // Variables removed from the application's environment for this child (the secret ones always
  // are).
  std::vector<std::string> removeEnvironment;
  // Folder the child starts in; empty: the application's working folder. A relative program path
  // is taken from inside this folder.
  std::string workingFolder;
};

enum class ProcessEnd {
  exited,          // the program exited by itself; exitStatus holds its status
  signalled,       // a signal it did not get from us ended it; signal holds its number
  timedOut,        // stopped at the time limit
  outputTooLarge,  // stopped because a stream went over its cap
  failedToStart,   // never ran; failure holds the system's message
};

enum class ProcessStream { none, output, error };

struct ProcessResult {
  ProcessEnd end = ProcessEnd::failedToStart;
  int exitStatus = -1;                          // the exit status when end is exited, else -1
  int signal = 0;                               // the ending signal when end is signalled, else 0
  std::string standardOutput;                   // raw bytes, at most outputCap of them
  std::string standardError;                    // raw bytes, at most errorCap of them
  ProcessStream overCap = ProcessStream::none;  // the stream that passed its cap
  std::string failure;                          // why it failed to start; empty otherwise

  bool exitedNormally() const { return end == ProcessEnd::exited; }
  bool succeeded() const { return end == ProcessEnd::exited && exitStatus == 0; }
  bool timedOut() const { return end == ProcessEnd::timedOut; }
  bool wentOverCap() const { return end == ProcessEnd::outputTooLarge; }
  bool failedToStart() const { return end == ProcessEnd::failedToStart; }
};

// Runs the program on the event loop, which stays free: the streams are read and the exit is
// awaited through socket notifiers. The request is taken by value so the coroutine owns it.
QCoro::Task<ProcessResult> runProcess(ProcessRequest request);

// Runs the program and blocks the calling thread until it has ended (for the short questions that
// are meant to block: core tool, signature check, text rendering). Same rules as runProcess.
ProcessResult runProcessSync(const ProcessRequest& request);

// How many short helper runs (probes) to start side by side: one per core, at least two, so a
// batch of a hundred clips does not start a hundred programs at once.
std::size_t programsAtOnce();

// One line for logs and error messages: how the run ended ("exit status 1", "timed out after
// 300 ms", "standard output over 4194304 bytes", "failed to start: No such file or directory").
std::string describeEnd(const ProcessRequest& request, const ProcessResult& result);

// A program that exists but could not be started at all (not executable, a broken interpreter
// line, no memory). That is the platform's failure, not an answer of the program, so the steps
// whose rules say so pass it on instead of falling back. The message is
// "<program>: failed to start: <the system's message>".
class ProcessStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ProcessStartError when `result` says the program of `request` never ran.
inline void throwIfNotStarted(const ProcessRequest& request, const ProcessResult& result) {
  if (result.failedToStart()) {
    throw ProcessStartError(request.program + ": " + describeEnd(request, result));
  }
}

}  // namespace vantle
