#pragma once

#include <iosfwd>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/process/command_line.hpp"

namespace vexa::server::process {

// The `receive` sub-command: switches receiving pushed projects on
// (`--enable`) or off (`--disable`), then makes a new receive key
// (`--rotate`), then prints the data directory, the state, the key in
// groups of four with its creation time, and the newest ten entries of the
// receive log to `out`. Errors: those of the start settings and of saving
// push-receive.json. Runs on the main thread, without the async runtime.
core::Result<void> receive_command(const Cli& cli, const ReceiveCommand& cmd, std::ostream& out);

}  // namespace vexa::server::process
