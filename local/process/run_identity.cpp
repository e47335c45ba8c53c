/*
 * Tells runs apart by the start time in /proc/<pid>/stat. processStartTime has three outcomes:
 * none for a process that is gone, 0 for a time that could not be read, else the time. hasEnded
 * relies on that difference, since none ends a run and 0 does not.
 */
#include "local/process/run_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "local/process/file_descriptor.h"

namespace vantle {

std::optional<unsigned long long> processStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ESRCH) return std::nullopt;
    return 0;
  }
  std::array<char, 4096> buffer{};
  ssize_t got = -1;
  while ((got = ::read(fd.get(), buffer.data(), buffer.size())) < 0 && errno == EINTR) {
  }
  // The process can end between the open and the read, which then fails with ESRCH.
  if (got < 0) return errno == ESRCH ? std::nullopt : std::optional<unsigned long long>(0);
  const std::string_view line(buffer.data(), static_cast<std::size_t>(got));
  // The command name in parentheses may hold spaces and parentheses of its own: the fields are
  // counted from the last ")", each after one space, the state being the third.
  auto at = line.rfind(')');
  if (at == std::string_view::npos) return 0;
  // The first round finds the space before field 3, the twentieth the one before field 22.
  for (int field = 3; field <= 22; ++field) {
    at = line.find(' ', at + 1);
    if (at == std::string_view::npos) return 0;
  }
  unsigned long long value = 0;
  const char* first = line.data() + at + 1;
  const auto [end, error] = std::from_chars(first, line.data() + line.size(), value);
  if (error != std::errc() || end == first) return 0;
  return value;
}

RunIdentity thisRun() {
  const pid_t self = ::getpid();
  return RunIdentity{self, processStartTime(self).value_or(0)};
}

// A run noted at 500 has ended if its id now shows 900; one noted at 0 has not. An ended child not
// yet reaped keeps its /proc entry and counts as alive.
bool hasEnded(const RunIdentity& run) {
  const auto now = processStartTime(run.pid);
  if (!now) return true;
  return run.startTime != 0 && *now != 0 && *now != run.startTime;
}

}  // namespace vantle
