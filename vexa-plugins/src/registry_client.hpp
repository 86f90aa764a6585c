#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-http/src/http_client.hpp"
#include "vexa-plugins/src/address_rule.hpp"

// Every transfer of the registry (index files, their signatures, packages):
// one kind of client with a fixed user agent, bounded time-outs, a bounded
// redirect chain checked hop by hop, a byte limit, and short failure texts.
namespace vexa::plugins::registry {

inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
inline constexpr unsigned kMaxRedirects = 4;

// How a fetch words two of its failures; the defaults are the registry's
// (below). Other signed downloads of the program (release manifests) word
// them their own way through the same client.
struct FetchWording {
  // The text of a body past `limit`; `declared` is the length the answer
  // announced when that length passed the limit.
  std::string (*too_large)(std::string_view url, std::optional<std::uint64_t> declared, std::size_t limit);
  // The short words of a transfer that got no answer.
  std::string (*describe)(const http::HttpFailure& failure);
};

// The HTTP client of the system with the options of every registry request.
// Cheap to copy; copies share the HTTP client, which runs any number of
// requests at once. Holds no other state.
struct Client {
  std::shared_ptr<http::HttpClient> http;
  // From the start of connecting until the whole body has been read.
  std::chrono::milliseconds timeout{8000};
  // Where the proxies are read (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY,
  // each also in lower case); empty: the process's environment.
  http::EnvLookup environment;
  // The options that another use of this client kind sets its own way;
  // empty or none: the registry's ("orvanta-plugins/<version>",
  // kConnectTimeout, kMaxRedirects, redirect_policy, the registry's words).
  std::string user_agent{};
  std::optional<std::chrono::milliseconds> connect_timeout{};
  std::optional<unsigned> max_redirects{};
  http::RedirectPolicy redirect_policy{};
  const FetchWording* wording = nullptr;
};

// A client whose transfers run on `pool`, each bounded by `timeout` in all.
// Fails with "建 HTTP 客户端失败" (the HTTP library's failure as its cause)
// when the HTTP library cannot be set up.
core::Result<Client> http_client(core::BlockingPool pool, std::chrono::milliseconds timeout);

// The redirect policy of registry transfers: a redirect is followed, with the
// request's own headers, only to an address that check_url admits; else it is
// refused with "重定向到了不允许的地址（公网要 https）". The length of the
// chain is bounded by the request's max_redirects (kMaxRedirects).
core::Result<http::HttpHeaders> redirect_policy(const http::RedirectHop& hop);

// The short words for a failed transfer: "超时"; "找不到这个主机名" for a
// host name that does not resolve; "证书校验失败" for a server certificate
// not trusted; "连接失败" for a connection refused or unreachable and any
// other failed TLS handshake; "重定向被拦下（公网要 https）" for a redirect
// refused or one too many; else the transfer's own text cut to 160
// characters.
std::string describe_http_error(const http::HttpFailure& failure);

// One GET of `url` through `client` (with the client's options above); the whole body, at most `limit` bytes
// (a body of exactly `limit` bytes is accepted). A failure is an error of
// kind kPeer, `url` quoted in its normalised text:
//   "连不上 {url}：{words}"           no answer came (describe_http_error);
//   "{url} 返回 {status}"             a status outside 200..299 ("404 Not Found");
//   "{url} 太大（{n} 字节，上限 {limit}）"  the declared length passed the limit,
//                                     refused before any of the body was read;
//   "{url} 太大（超过 {limit} 字节）"   the body passed the limit while it was read;
//   "下载 {url} 中断：{words}"         the body broke off.
// The transfer's own description of a failure behind the short words goes
// to the log (a warning).
// Resumes on the caller's executor; the transfer runs on the client's pool.
asio::awaitable<core::Result<std::string>> fetch_bytes(Client client, CheckedUrl url, std::size_t limit);

// Takes the body of a streamed fetch piece by piece, on the thread of the
// transfer (it may block on a file); an error ends the transfer and becomes
// the fetch's.
using FetchSink = std::function<core::Result<void>(std::string_view piece)>;

// fetch_bytes() with the body handed to `sink` as it arrives instead of
// kept whole: the same limit and the same failures, besides the sink's own
// error. The sink never sees a byte past the limit; a declared length past
// it is refused when the first piece of the body comes, before the sink has
// it. The number of bytes the sink took.
asio::awaitable<core::Result<std::uint64_t>> fetch_into(Client client, CheckedUrl url, std::size_t limit,
                                                        FetchSink sink);

}  // namespace vexa::plugins::registry
