// Starting outside programs by name through the search path, always with an argument list.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace core::child {

// Runs the program with its standard output captured (standard input empty, standard error
// dropped) and returns that output once it has ended; nullopt when it cannot be started.
std::optional<std::string> capture(const std::vector<std::string>& argv);

// Runs the program on the tool's own standard input, output and error; true when it started and
// exited normally with status 0.
bool run_inherited(const std::vector<std::string>& argv);

}  // namespace core::child
