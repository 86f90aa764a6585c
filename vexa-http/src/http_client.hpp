#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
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
  kNone,  // straight to the host, whatever the environment says
  // HTTP_PROXY for http addresses, HTTPS_PROXY for https ones, else
  // ALL_PROXY, with the exceptions of NO_PROXY; each name in lower case
  // first, then upper case; an empty value counts as unset.
  kEnvironment,
};

// One variable of an environment; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
EnvLookup process_environment();

// One redirect about to be followed: the address first asked for with its
// headers, the address that answered with the redirect and its target.
struct RedirectHop {
  const std::string& original_url;
  const HttpHeaders& original_headers;
  const std::string& from;
  const std::string& to;  // absolute
  int status;
};

// Decides each redirect: the headers to send to `to`, or the refusal (the
// request then fails with its message, kind kRedirect). It runs on the
// thread of the request.
using RedirectPolicy = std::function<core::Result<HttpHeaders>(const RedirectHop& hop)>;

// Receives the body piece by piece as it arrives, on the thread that runs the
// request; `head` holds the status and headers (its body stays empty).
// Returning false ends the transfer early; the request then still succeeds.
using HttpBodySink = std::function<bool(const HttpResponse& head, std::string_view chunk)>;

inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{16} << 20;

// One outgoing request with its options. The defaults are the safe ones: no
// proxy, no redirect followed, the system's certificate roots, 30 s in all
// (connecting included), no idle limit, at most 16 MiB of body.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Sent as given; when no Content-Type header is given, none is sent.
  std::optional<std::string> body;

  // From the start of connecting until the whole body has been read; 0: no
  // limit on the whole request.
  std::chrono::milliseconds timeout{30000};
  // Connecting (TLS included); unset: `timeout`.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The longest wait for the next sign of life: from sending until the head,
  // then between two pieces of the body. A stream that keeps sending is never
  // cut by it. Unset: none. Checked about once a second.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // The most body bytes kept; a longer body fails with kTooLarge, and so
  // does an answer whose Content-Length says it is longer, before any of
  // its body is read.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // The failure text of kTooLarge, worded by the caller (its read-failure
  // text); a generic text when empty.
  std::string too_large_text;
  HttpProxies proxies = HttpProxies::kNone;
  // Where kEnvironment reads its variables; empty: process_environment().
  EnvLookup environment;
  // 0: a redirect is answered as it came (status 3xx and its Location
  // header); N: up to N redirects are followed, more fail (kRedirect). A
  // POST answered with 301, 302 or 303 goes on as a GET without body; 307
  // and 308 repeat the method and body.
  unsigned max_redirects = 0;
  // Asked before each redirect is followed; empty: every redirect is followed
  // with the request's own headers.
  RedirectPolicy redirect_policy;
  // A PEM file of trusted roots; empty: the system set (ca-certificates).
  std::string ca_file;
  // True: for a status outside 200..299 the body is not read (the answer's
  // body stays empty).
  bool skip_error_body = false;
  // When set, the body goes here instead of into the response; the
  // max_body_bytes limit then does not apply.
  HttpBodySink on_body;
  // When set, the request is abandoned soon after the flag turns true (it is
  // looked at about once a second, also while connecting or waiting for the
  // head); it then fails with kind kCancelled. The flag must outlive the
  // request.
  const std::atomic<bool>* cancel = nullptr;
};

enum class HttpFailureKind {
  kConnect,       // no connection: refused or unreachable
  kNameNotFound,  // the host name (or the proxy's) did not resolve
  kTimeout,       // a time-out of the request expired, or the system timed out the connection
  kCertificate,   // the server's certificate was not trusted (issuer, name, expiry, pinned key, status)
  kTls,           // any other failure of the TLS handshake
  kTooLarge,      // the body passed max_body_bytes, or its declared length did
  kRedirect,      // more redirects than max_redirects, or one the redirect policy refused
  kCancelled,     // the request's cancel flag was set
  kOther,         // anything else (bad URL, broken answer, ...)
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::kOther;
  // The HTTP library's description (for kTooLarge the caller's text), for
  // callers to quote in their own messages.
  std::string text;
  // The status of the answer whose head had arrived when the failure
  // happened (so the body failed); 0 when no head arrived.
  int status = 0;
  HttpHeaders headers{};  // of that answer
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// The one outgoing HTTP client of the system. Requests of one client may run
// at the same time from any thread; idle connections are kept for reuse.
// Share one client by shared_ptr among copies of a caller's handle; the
// client must outlive every request it runs. A request cannot be cancelled
// from outside: it ends when its sink says so or a time-out expires.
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

// A client whose asynchronous requests run on `pool`. The HTTP library is
// opened by the first request; when it cannot be, every request fails with
// the reason (kOther).
core::Result<std::unique_ptr<HttpClient>> make_http_client(core::BlockingPool pool);

}  // namespace vexa::http
