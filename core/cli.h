// The command line of vantle-core as one callable function, so the program's main and the fuzz
// target run exactly the same code.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace core {

struct Outcome {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = 0;   // exit status
};

// Supplies all of standard input when a subcommand reads it (only on demand).
using InputReader = std::function<std::string()>;

// Runs one subcommand; `args` are the arguments after the program name.
Outcome run(const std::vector<std::string>& args, const InputReader& read_input);

// A non-empty path's file, or standard input for the empty path, as UTF-8 text; anything that
// cannot be read or is not valid UTF-8 gives the empty text.
std::string read_source(const std::string& path, const InputReader& read_input);

// The encoder runner: each non-blank line of the file is one ffmpeg argument. Exit status 2 when
// there are no lines, 0 when ffmpeg succeeded, else 1.
int encode_cmd(const std::string& path);

}  // namespace core
