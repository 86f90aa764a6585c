#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/process/command_line.hpp"

namespace vexa::server::process {

// The process entry: chooses the face (command-line client or server),
// parses the server command line, runs the chosen action and returns the
// process exit code (0 success, 1 error, 2 refused command line, or the
// client's own code).
int main_dispatch(int argc, char** argv);

// The same with the full argument list (program path first) and the output
// streams made explicit.
int main_dispatch(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

// The console server: settings, logging with echo, then the server until
// Ctrl-C or SIGTERM.
core::Result<void> console_start(const Cli& cli);

}  // namespace vexa::server::process
