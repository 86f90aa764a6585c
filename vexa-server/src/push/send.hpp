#pragma once

#include <chrono>
#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"

namespace vexa::http {
class HttpClient;
}

// The sending side of requests between servers: one signed request to a
// peer's receiving endpoints over the one HTTP client of project push.
namespace vexa::server::push {

// The shared client of every signed request, made on first use (once, even
// when several threads come first together) and kept until the process
// ends; null when the HTTP library cannot be set up. Safe for concurrent
// requests.
http::HttpClient* http_client();

// One signed request.
struct SignedCall {
  std::string url;     // a stored target address: scheme, "://", host, ":", port
  std::string key;     // the target's receive key, in any form that normalises to it
  std::string method;  // "GET" is sent as GET (without body), anything else as POST
  std::string path;    // begins with "/"; a query in it is already percent-encoded
  std::string body;
  std::string content_type;  // POST only
  // From connecting until the whole answer is read (connecting takes at
  // most 5 s of it); tests shorten it.
  std::chrono::milliseconds timeout{120'000};
};

// Sends `call` to url + path with the three signature headers (time stamp
// now, 16 fresh random bytes as nonce), once, without retry, over
// http_client() on `outward` (the server's outward lane; a pool of none runs
// it on the calling thread, for tests). 5 s to connect, `timeout` in all, no
// proxy, no redirect followed (a redirect would carry the signed body on to
// another host; a 3xx is a failed request). The answer of a 2xx status is
// its body as JSON, {} when the body is unreadable or not JSON. Errors
// (kPeer; the callers choose their own status): "{url} 没在限定时间内回话"
// (time-out), "连不上 {url}：对方没开机、服务没在跑，或地址 / 端口不对" (no
// answer), "{url} 不支持接收下发（对方版本太旧，先升级）" (404), the peer's own
// non-empty `error` text, else "{url} 回 HTTP {code} {reason}". Holds no lock
// while it waits. Changes no stored data.
asio::awaitable<core::Result<core::json::Value>> send_signed(core::BlockingPool outward, SignedCall call);

}  // namespace vexa::server::push
