#include "vexa-server/src/update/release_client.hpp"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/version.hpp"

namespace vexa::server::update {

namespace registry = vexa::plugins::registry;

namespace {

std::string too_large(std::string_view url, std::optional<std::uint64_t> /*declared*/, std::size_t limit) {
  return fmt::format("{} 太大（上限 {} 字节）", url, limit);
}

// A refused redirect is told by the refusal itself (the policy's text).
// An unknown host and an untrusted certificate are told as every connection
// that could not be made: "连接失败".
std::string describe(const http::HttpFailure& failure) {
  switch (failure.kind) {
    case http::HttpFailureKind::kRedirect: return failure.text;
    case http::HttpFailureKind::kNameNotFound:
    case http::HttpFailureKind::kCertificate: return "连接失败";
    default: return registry::describe_http_error(failure);
  }
}

constexpr registry::FetchWording kUpdateWording{too_large, describe};

// The redirect policy of one request: it counts the addresses of that
// request's chain, so each request gets its own.
http::RedirectPolicy chain_policy() {
  auto requested = std::make_shared<std::size_t>(1);
  return [requested](const http::RedirectHop& hop) -> core::Result<http::HttpHeaders> {
    auto allowed = redirect_policy(hop.to, (*requested)++);
    if (!allowed) return core::fail(std::move(allowed.error()));
    return hop.original_headers;
  };
}

}  // namespace

core::Result<registry::Client> http_client(core::BlockingPool pool, std::chrono::seconds timeout) {
  auto client = registry::http_client(std::move(pool), timeout);
  if (!client) return client;
  client->user_agent = fmt::format("orvanta/{}", core::kVersion);
  client->connect_timeout = kConnectTimeout;
  // One more than followed: the fifth redirect reaches the policy, which
  // refuses it in its own words.
  client->max_redirects = kMaxRedirects + 1;
  client->wording = &kUpdateWording;
  return client;
}

core::Result<void> redirect_policy(std::string_view target, std::size_t requested) {
  if (requested > kMaxRedirects) return core::fail("重定向太多次", core::ErrorKind::kPeer);
  if (!registry::check_url(target)) return core::fail("重定向到了不允许的地址（公网要 https）", core::ErrorKind::kPeer);
  return {};
}

asio::awaitable<core::Result<std::string>> fetch_bytes(registry::Client client, registry::CheckedUrl url,
                                                       std::size_t limit) {
  client.redirect_policy = chain_policy();
  co_return co_await registry::fetch_bytes(std::move(client), std::move(url), limit);
}

}  // namespace vexa::server::update
