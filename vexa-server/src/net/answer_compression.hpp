#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server {

// compress_large_json() (compress.hpp) for the sessions: the same headers and
// bytes, with the compression run on `pool`, never on the calling I/O
// thread (on the calling thread only when `pool` names no pool). An answer
// whose bytes equal those of one of the last few compressed (the same
// listing of an unchanged project and values) reuses their gzip stream;
// they are found by the SHA-256 of the plain bytes. Any thread; calls may
// overlap.
asio::awaitable<void> compress_large_json_off_thread(Response& res, bool client_accepts_gzip, core::BlockingPool pool);

}  // namespace vexa::server
