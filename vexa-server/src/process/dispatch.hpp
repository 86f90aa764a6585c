#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/process/command_line.hpp"
#include "vexa-server/src/process/config.hpp"

namespace vexa::server {

// The process entry: chooses the face (command-line client or server),
// parses the server command line, runs the chosen action and returns the
// process exit code (0 success, 1 error, 2 refused command line, or the
// client's own code).
int main_dispatch(int argc, char** argv);

// The same with the full argument list (program path first) and the output
// streams made explicit.
int main_dispatch(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

namespace main {

// The start of the console server, `receive` and `import-prototype`: the
// configuration (whose keys it makes the trusted ones of the process), the
// --listen override and the effective data directory, created. Error: "创建数据目录失败：{}" with the system error as cause, or
// the configuration's own error.
core::Result<ServerConfig> prepare_settings(const Cli& cli);

}  // namespace main

// The console server: settings, logging with echo, then the server until
// Ctrl-C or SIGTERM.
core::Result<void> console_start(const Cli& cli);

}  // namespace vexa::server
