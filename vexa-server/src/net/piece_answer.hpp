#pragma once

#include <chrono>

#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/watchdog.hpp"

namespace vexa::server::net {

// Network sources only. Writes the answer `res`, whose `pieces` is set: the
// head with `content-length: piece_length` (where the answer's headers name
// content-length, in that place and with that value), then (unless `head_only`) the
// pieces its source produces, each write with `write_timeout` as its
// deadline (`watchdog` is the connection's; its expiry cancels the socket).
// Calls the source's `finish` in every case before it returns. True when the
// connection may carry another request: the head and every announced byte
// went out.
asio::awaitable<bool> write_piece_answer(Socket& socket, Watchdog& watchdog, std::chrono::milliseconds write_timeout,
                                         Response& res, unsigned version, bool keep_alive, bool head_only,
                                         ArenaAllocator alloc);

}  // namespace vexa::server::net
