/*
 * Runs a program found through PATH with this process's environment and waits for it to end.
 * capture collects its standard output through a pipe, while run_inherited leaves it on the
 * caller's streams and reports success. Both need a non-empty argv, whose first entry names the
 * program.
 */
#include "core/child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace core::child {
namespace {

std::vector<char*> c_arguments(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  // The pointers borrow from argv, which must stay unchanged until the spawn returns.
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Exit status 0 after a normal exit; waits through interruptions.
bool wait_success(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Closes a descriptor when it goes out of scope, on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::optional<std::string> capture(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the program; only the copy made on descriptor 1
  // survives.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto args = c_arguments(argv);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return std::nullopt;
  // While this copy stays open, read never reports the end of the output. The -1 then keeps the
  // destructor from closing the number again.
  close(write_end.fd);
  write_end.fd = -1;
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(read_end.fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Waiting comes after reading, since a child blocked on a full pipe would never exit. The status
  // is dropped, so a failing program still returns its output.
  wait_success(pid);
  return out;
}

bool run_inherited(const std::vector<std::string>& argv) {
  auto args = c_arguments(argv);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  return wait_success(pid);
}

}  // namespace core::child
