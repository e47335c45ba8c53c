// vantle-core answers one question per run; the subcommands live in core/cli.h.
#include <cstdio>
#include <string>
#include <vector>

#include "core/cli.h"

namespace {

// Collects blocks until fread returns 0, which it does at the end of input and on an error alike.
std::string read_standard_input() {
  std::string content;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) content.append(buffer, n);
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The reader is handed over uncalled, so standard input is touched only if core::run calls it.
  const auto outcome = core::run(args, read_standard_input);
  std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
  std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
  return outcome.status;
}
