#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/kit/src/session.hpp"

// Serving a driver session with the calls of different channels at once.
// The host may send a request before the answer to the one before has come
// (JSON-RPC ids tell the answers apart); a slow device must then hold up
// only the calls of its own channel.
namespace vexa::driver_kit {

struct ServeLimits {
  // Threads serving calls; calls of more channels than this wait for one.
  // The program announces this many calls at once to the host.
  std::size_t workers = 16;
  // Calls read but not yet answered; at this many the input is not read
  // further until one is answered.
  std::size_t queued = 256;
};

// The channel of one input line: for a tools/call, its arguments' "params"
// as compact JSON (the same for the same parameters in any member order),
// "" when it has none; none for every other line, which needs no device.
std::optional<std::string> channel_of(std::string_view line);

// Serves `in` line by line until its end, as Session::serve() does, but a
// tools/call goes to the queue of its channel (channel_of()): the calls of
// one channel are answered one after the other in the order they came, the
// calls of different channels at once on up to `limits.workers` threads.
// Other lines are answered at once. Each answer is written whole as one
// line and flushed. Returns 0 once every call read has been answered.
int serve_concurrently(Session& session, std::istream& in, std::ostream& out, ServeLimits limits = {});

}  // namespace vexa::driver_kit
