/*
 * Sends the registry's GET requests and turns their failures into short texts. Both fetches build
 * the request with get_request(), send it and judge the result in the same order: a failed
 * transfer first, then the status. fetch_bytes() leaves the limit and the collecting of the body
 * to the HTTP client, while fetch_into() counts the pieces in a callback and reads the outcome
 * from a shared record once the send is over.
 */
#include "vexa-plugins/src/registry_client.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/version.hpp"
#include "vexa-http/src/status_line.hpp"

namespace vexa::plugins::registry {

namespace {

constexpr std::size_t kErrorTextChars = 160;
constexpr std::string_view kLogTarget = "orvanta::plugins";

core::Error peer(std::string message) { return core::Error(std::move(message), core::ErrorKind::kPeer); }

std::string registry_too_large(std::string_view url, std::optional<std::uint64_t> declared, std::size_t limit) {
  if (declared) return fmt::format("{} 太大（{} 字节，上限 {}）", url, *declared, limit);
  return fmt::format("{} 太大（超过 {} 字节）", url, limit);
}

// Static storage matters: fetch_into() holds a reference to these words across its suspension, and
// a client's own wording must live as long for the same reason.
constexpr FetchWording kRegistryWording{registry_too_large, describe_http_error};

http::HttpRequest get_request(const Client& client, std::string address, std::size_t limit) {
  const FetchWording& words = client.wording ? *client.wording : kRegistryWording;
  http::HttpRequest r;
  r.url = std::move(address);
  r.headers.add("User-Agent",
                client.user_agent.empty() ? fmt::format("orvanta-plugins/{}", core::kVersion) : client.user_agent);
  r.timeout = client.timeout;
  // Only an unset option falls back; an explicit 0, here or for max_redirects, stays 0.
  r.connect_timeout = client.connect_timeout.value_or(kConnectTimeout);
  r.proxies = http::HttpProxies::kEnvironment;
  r.environment = client.environment;
  r.max_redirects = client.max_redirects.value_or(kMaxRedirects);
  // A client's own policy replaces the check_url() test of each hop; it does not add to it.
  r.redirect_policy = client.redirect_policy ? client.redirect_policy : http::RedirectPolicy(redirect_policy);
  r.max_body_bytes = limit;
  // Written before any answer exists, hence without a declared length. `address` has been moved
  // from by now, so the text is made from r.url.
  r.too_large_text = words.too_large(r.url, std::nullopt, limit);
  // The callback in fetch_into() does not look at the status before it feeds the sink.
  r.skip_error_body = true;
  return r;
}

// The length an answer declared, when it is a number.
std::optional<std::uint64_t> declared_length(const http::HttpHeaders& headers) {
  const auto value = headers.find("Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // The whole value must be digits that fit 64 bits: "1200" gives 1200, while "12, 12", "-5" or an
  // empty value gives none and the length counts as undeclared.
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

core::Error transfer_failure(const std::string& address, std::size_t limit, const http::HttpFailure& f,
                             const FetchWording& words) {
  if (f.kind != http::HttpFailureKind::kTooLarge) {
    // The short words hide the transfer's own description; whoever looks
    // into a failure finds it here.
    core::log::warn(kLogTarget, "取 {} 失败：{}", address, f.text);
  }
  // Tested before the kind, so the branches below can speak of an answer that had begun.
  if (f.status == 0) return peer(fmt::format("连不上 {}：{}", address, words.describe(f)));
  if (f.kind == http::HttpFailureKind::kTooLarge) {
    const auto declared = declared_length(f.headers);
    // With a limit of 1000, a Content-Length of 5000 yields the text with both numbers; a missing
    // length, or one of 800, yields the transfer's own text.
    if (declared && *declared > limit) return peer(words.too_large(address, declared, limit));
    return peer(f.text);
  }
  return peer(fmt::format("下载 {} 中断：{}", address, words.describe(f)));
}

}  // namespace

core::Result<Client> http_client(core::BlockingPool pool, std::chrono::milliseconds timeout) {
  auto made = http::make_http_client(std::move(pool));
  if (!made) return core::fail(core::Error("建 HTTP 客户端失败", core::ErrorKind::kInternal).caused_by(made.error()));
  Client client;
  client.http = std::shared_ptr<http::HttpClient>(std::move(*made));
  client.timeout = timeout;
  return client;
}

core::Result<http::HttpHeaders> redirect_policy(const http::RedirectHop& hop) {
  if (!check_url(hop.to)) return core::fail("重定向到了不允许的地址（公网要 https）", core::ErrorKind::kPeer);
  return hop.original_headers;
}

std::string describe_http_error(const http::HttpFailure& failure) {
  switch (failure.kind) {
    case http::HttpFailureKind::kTimeout: return "超时";
    case http::HttpFailureKind::kNameNotFound: return "找不到这个主机名";
    case http::HttpFailureKind::kCertificate: return "证书校验失败";
    case http::HttpFailureKind::kConnect:
    case http::HttpFailureKind::kTls: return "连接失败";
    case http::HttpFailureKind::kRedirect: return "重定向被拦下（公网要 https）";
    default: return std::string(core::first_chars(failure.text, kErrorTextChars));
  }
}

asio::awaitable<core::Result<std::string>> fetch_bytes(Client client, CheckedUrl url, std::size_t limit) {
  const std::string address = url.text();
  http::HttpRequest request = get_request(client, address, limit);
  http::HttpResult result = co_await client.http->send(std::move(request));
  if (!result) {
    co_return core::fail(
        transfer_failure(address, limit, result.error(), client.wording ? *client.wording : kRegistryWording));
  }
  if (!http::success_status(result->status)) {
    co_return core::fail(peer(fmt::format("{} 返回 {}", address, http::status_line(result->status))));
  }
  co_return std::move(result->body);
}

asio::awaitable<core::Result<std::uint64_t>> fetch_into(Client client, CheckedUrl url, std::size_t limit,
                                                        FetchSink sink) {
  const std::string address = url.text();
  const FetchWording& words = client.wording ? *client.wording : kRegistryWording;
  http::HttpRequest request = get_request(client, address, limit);
  // What the sink took, or why the transfer was ended early (the request
  // itself then succeeds).
  struct Taken {
    std::uint64_t bytes = 0;
    std::optional<core::Error> error;
  };
  auto taken = std::make_shared<Taken>();
  // The references point into this coroutine's frame, which has to outlive the transfer; the
  // record is shared, so callback and frame each keep it alive.
  request.on_body = [taken, limit, &sink, &address, &words](const http::HttpResponse& head, std::string_view chunk) {
    if (taken->bytes == 0) {
      const auto declared = declared_length(head.headers);
      if (declared && *declared > limit) {
        taken->error = peer(words.too_large(address, declared, limit));
        return false;
      }
    }
    // The bytes taken never exceed the limit, so this subtraction cannot wrap. With limit 10 and 7
    // taken, a piece of 3 passes and one of 4 is refused whole, before the sink sees it.
    if (chunk.size() > limit - taken->bytes) {
      taken->error = peer(words.too_large(address, std::nullopt, limit));
      return false;
    }
    taken->bytes += chunk.size();
    if (auto stored = sink(chunk); !stored) {
      taken->error = std::move(stored.error());
      return false;
    }
    return true;
  };
  http::HttpResult result = co_await client.http->send(std::move(request));
  if (!result) co_return core::fail(transfer_failure(address, limit, result.error(), words));
  if (!http::success_status(result->status)) {
    co_return core::fail(peer(fmt::format("{} 返回 {}", address, http::status_line(result->status))));
  }
  // Without this test a body cut off by the callback would be returned as a complete one, with the
  // count reached so far.
  if (taken->error) co_return core::fail(std::move(*taken->error));
  co_return taken->bytes;
}

}  // namespace vexa::plugins::registry
