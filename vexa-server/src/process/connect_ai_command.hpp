#pragma once

#include <iosfwd>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/process/command_line.hpp"

namespace vexa::server::process {

// The `connect-ai` sub-command, against the client home folder
// (clients::client_home_dir) and the MCP address `--url` (normalised):
// without `--client` it prints the address and one line per AI client with
// its state, skill counts and configuration file; with `--client` it
// installs the server entry and the skill packs into that client (removes
// them with `--uninstall`) and prints the message, the configuration file
// and the backup copy made, if any. Only the plug-in skills of a server run
// in this process go with the built-in packs (none from the command line).
// Errors: no home folder, an address the rule refuses, and those of
// clients::apply_client. Runs on the main thread, without the async
// runtime.
core::Result<void> connect_ai_command(const ConnectAiCommand& cmd, std::ostream& out);

}  // namespace vexa::server::process
