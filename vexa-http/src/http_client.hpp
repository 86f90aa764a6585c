#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"

namespace vexa::http {

// Header fields in the order given; names compare without regard to ASCII case.
class HttpHeaders {
 public:
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // The value of the first field called `name`, if any.
  std::optional<std::string_view> find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The head and, unless it was streamed to a sink, the body of an answer.
struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final answer (after followed redirects)
  std::string body;
};

enum class HttpProxies {
  kNone,         // straight to the host, whatever the environment says
  kEnvironment,  // http_proxy, https_proxy, all_proxy and no_proxy, as libcurl reads them
};

// Receives the body piece by piece as it arrives, on the thread that runs the
// request; `head` holds the status and headers (its body stays empty).
// Returning false ends the transfer early; the request then still succeeds.
using HttpBodySink = std::function<bool(const HttpResponse& head, std::string_view chunk)>;

inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{16} << 20;

// One outgoing request with its options. The defaults are the safe ones: no
// proxy, no redirect followed, the system's certificate roots, 30 s in all,
// at most 16 MiB of body.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Sent as given; when no Content-Type header is given, none is sent.
  std::optional<std::string> body;

  // From the start of connecting until the whole body has been read.
  std::chrono::milliseconds timeout{30000};
  // The most body bytes kept; a longer body fails with kTooLarge.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // The failure text of kTooLarge, worded by the caller (its read-failure
  // text); a generic text when empty.
  std::string too_large_text;
  HttpProxies proxies = HttpProxies::kNone;
  // 0: a redirect is answered as it came (status 3xx and its Location
  // header); N: up to N redirects are followed, more core::fail.
  unsigned max_redirects = 0;
  // A PEM file of trusted roots; empty: the system set (ca-certificates).
  std::string ca_file;
  // True: for a status outside 200..299 the body is not read (the answer's
  // body stays empty).
  bool skip_error_body = false;
  // When set, the body goes here instead of into the response; the
  // max_body_bytes limit then does not apply.
  HttpBodySink on_body;
};

enum class HttpFailureKind {
  kConnect,   // no connection: refused, unreachable, name not resolved
  kTimeout,   // the request's time-out expired, or the system timed out the connection
  kTls,       // handshake or certificate failure
  kTooLarge,  // the body passed max_body_bytes
  kOther,     // anything else (bad URL, too many redirects, broken answer, ...)
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::kOther;
  // The HTTP library's description (for kTooLarge the caller's text), for
  // callers to quote in their own messages.
  std::string text;
  // The status of the answer whose head had arrived when the failure
  // happened (so the body failed); 0 when no head arrived.
  int status = 0;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// The one outgoing HTTP client of the system. Requests of one client may run
// at the same time from any thread; idle connections are kept for reuse.
// Share one client by shared_ptr among copies of a caller's handle; the
// client must outlive every request it runs. A request cannot be cancelled:
// it ends at the latest when its time-out expires.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Runs the request on the blocking pool and resumes on the caller's
  // executor. The request stays owned by the coroutine frame.
  virtual asio::awaitable<HttpResult> send(HttpRequest request) = 0;

  // Runs the request on the calling thread, which blocks until it ends (at
  // most the request's time-out); never call it on an I/O thread.
  virtual HttpResult send_blocking(const HttpRequest& request) = 0;
};

// A client whose asynchronous requests run on `pool`. Fails only when the
// HTTP library cannot be initialised.
core::Result<std::unique_ptr<HttpClient>> make_http_client(core::BlockingPool pool);

}  // namespace vexa::http
