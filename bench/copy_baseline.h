#pragma once

// What the copying benchmarks measure themselves against: `cp` of the same file, with or without
// a sync of the copy, and the median of their rounds.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "local/process/child_process.h"

namespace vantle::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline void syncFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fdatasync(fd);
    ::close(fd);
  }
}

// Seconds `cp` takes to copy `from` to `to`, and the copy's sync when asked; the copy goes after.
inline double timeCp(const std::filesystem::path& from, const std::filesystem::path& to,
                     bool sync) {
  const auto start = Clock::now();
  ProcessRequest request;
  request.program = "cp";
  request.arguments = {from.string(), to.string()};
  if (!runProcessSync(request).succeeded()) std::fprintf(stderr, "cp failed\n");
  if (sync) syncFile(to);
  const double taken = seconds(Clock::now() - start);
  std::filesystem::remove(to);
  return taken;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace vantle::bench
