#pragma once

// What the copying benchmarks measure themselves against: `cp` of the same file, with or without
// a sync of the copy; and the bytes their large files are made of.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <vector>

#include "bench/figures.h"
#include "local/process/child_process.h"

namespace vantle::bench {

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

// `megabytes` MiB of bytes that do not repeat within a MiB, each MiB marked by its number.
inline void writeFiller(std::ostream& out, std::int64_t megabytes) {
  std::vector<char> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) ^ (i >> 7));
  for (std::int64_t i = 0; i < megabytes; ++i) {
    chunk[0] = static_cast<char>(i);
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

}  // namespace vantle::bench
