#pragma once

#include <sys/types.h>

#include <optional>

namespace vantle {

// Which run of a program did something: its process id and the time that process started, in
// clock ticks since boot as /proc gives it (0: unknown). The start time tells a process id that
// the system has given to another process since apart from the run that held it.
struct RunIdentity {
  pid_t pid = 0;
  unsigned long long startTime = 0;

  bool operator==(const RunIdentity&) const = default;
};

// The start time of a process (field 22 of /proc/<pid>/stat); none when the process does not
// exist, 0 when it exists but the time could not be read.
std::optional<unsigned long long> processStartTime(pid_t pid);

// This process.
RunIdentity thisRun();

// Only a positive finding ends a run: its process is gone, or the process now under its id
// started at another time. A time that cannot be read on either side keeps the run alive.
bool hasEnded(const RunIdentity& run);

}  // namespace vantle
