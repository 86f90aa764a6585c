#pragma once

#include <iosfwd>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/process/command_line.hpp"

// The access commands of the server's own machine: the switch, users and
// API tokens, written straight into the data directory's access settings
// and store (a running server takes them in within a second). Each runs on
// the main thread, without the async runtime. Errors: those of the start
// settings, of the access store and of the operation.
namespace vexa::server::process {

// `access enable|disable|status`: switches access and prints the state.
core::Result<void> access_command(const Cli& cli, const AccessCommand& cmd, std::ostream& out);

// `user ...`: passwords are read from `in`: on a terminal without echo
// (asked twice), else one line with --password-stdin; never from the
// command line. Prompts go to `err`.
core::Result<void> user_command(const Cli& cli, const UserCommand& cmd, std::istream& in, std::ostream& out,
                                std::ostream& err);

// `token ...`: a new token's secret is printed once.
core::Result<void> token_command(const Cli& cli, const TokenCommand& cmd, std::ostream& out);

}  // namespace vexa::server::process
