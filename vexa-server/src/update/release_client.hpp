#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-plugins/src/registry_client.hpp"

// The transfers of the self-update (the release manifest, its signature, the
// package): the registry's client kind with the update's own user agent,
// time-outs, redirect rule and failure words.
namespace vexa::server::update {

inline constexpr std::chrono::seconds kConnectTimeout{8};
inline constexpr std::chrono::seconds kManifestTimeout{20};
inline constexpr std::chrono::seconds kPackageTimeout{600};
// Redirects followed per request; the next one is refused.
inline constexpr std::size_t kMaxRedirects = 4;

// A client whose transfers run on `pool` (the outward lane), with the user
// agent "orvanta/<version>", 8 s to connect and `timeout` for the whole
// request, the proxies of the environment and the system's roots. Fails with
// "建 HTTP 客户端失败" (the library's failure as its cause).
core::Result<vexa::plugins::registry::Client> http_client(core::BlockingPool pool, std::chrono::seconds timeout);

// Whether a request follows a redirect to `target` after `requested`
// addresses of its chain (the first one counted): refused with "重定向太多次"
// from the fifth address on, with "重定向到了不允许的地址（公网要 https）"
// when the address rule refuses `target`. Pure; any thread.
core::Result<void> redirect_policy(std::string_view target, std::size_t requested);

// One GET of `url`, its whole body of at most `limit` bytes. Errors (kind
// kPeer, plain messages): "连不上 {url}：{short cause}" ("超时", "连接失败",
// the refusal of a redirect, else the client's text), "{url} 返回 {status}",
// "{url} 太大（上限 {limit} 字节）" (also before any of the body is read when
// the declared length passes it), "下载 {url} 中断：{short cause}". Resumes
// on the caller's executor.
asio::awaitable<core::Result<std::string>> fetch_bytes(vexa::plugins::registry::Client client,
                                                       vexa::plugins::registry::CheckedUrl url, std::size_t limit);

}  // namespace vexa::server::update
