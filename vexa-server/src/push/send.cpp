#include "vexa-server/src/push/send.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-http/src/http_client.hpp"
#include "vexa-http/src/status_line.hpp"
#include "vexa-server/src/push/signing.hpp"

namespace vexa::server::push {

namespace {

namespace json = core::json;

constexpr std::chrono::seconds kConnectTimeout{5};
constexpr std::size_t kNonceBytes = 16;

core::Error peer_error(std::string message) { return core::Error(std::move(message), core::ErrorKind::kPeer); }

http::HttpRequest signed_request(const SignedCall& call) {
  http::HttpRequest request;
  const bool get = call.method == "GET";
  request.method = get ? "GET" : "POST";
  request.url = call.url + call.path;
  const std::string ts = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string nonce = core::hex_encode(core::random_bytes(kNonceBytes));
  const std::string body = get ? std::string() : call.body;
  // The names are made by fmt: g++ 12 at -O3 reports a false -Warray-bounds
  // for a std::string of a short view moved into the header list.
  request.headers.add(fmt::format("{}", kTsHeader), ts);
  request.headers.add(fmt::format("{}", kNonceHeader), nonce);
  request.headers.add(fmt::format("{}", kSigHeader),
                      sign_request(call.key, request.method, call.path, ts, nonce, body));
  if (!get) {
    request.headers.add("content-type", call.content_type);
    request.body = body;
  }
  request.connect_timeout = std::min<std::chrono::milliseconds>(kConnectTimeout, call.timeout);
  request.timeout = call.timeout;
  request.proxies = http::HttpProxies::kNone;
  request.max_redirects = 0;
  return request;
}

core::Result<json::Value> outcome(const std::string& url, const http::HttpResult& result) {
  if (!result && result.error().status == 0) {
    if (result.error().kind == http::HttpFailureKind::kTimeout) {
      return core::fail(peer_error(fmt::format("{} 没在限定时间内回话", url)));
    }
    return core::fail(peer_error(fmt::format("连不上 {}：对方没开机、服务没在跑，或地址 / 端口不对", url)));
  }
  // An answer whose body broke off is judged by its status with no body.
  const int status = result ? result->status : result.error().status;
  std::optional<json::Value> parsed;
  if (result) {
    if (auto read = json::parse_value(result->body, json::Form::kBytes)) parsed = std::move(*read);
  }
  if (http::success_status(status)) return parsed ? std::move(*parsed) : json::Value(json::Object());
  if (status == http::status::kNotFound) {
    return core::fail(peer_error(fmt::format("{} 不支持接收下发（对方版本太旧，先升级）", url)));
  }
  if (parsed) {
    const json::Value* error = parsed->find("error");
    if (error && error->kind() == json::Kind::kString && !error->as_string().empty()) {
      return core::fail(peer_error(error->as_string()));
    }
  }
  return core::fail(peer_error(fmt::format("{} 回 HTTP {}", url, http::status_line(status))));
}

}  // namespace

http::HttpClient* http_client() {
  // Requests run through send_blocking() on the caller's lane, so the client
  // needs no pool of its own, and one client outlives every runtime.
  static const std::unique_ptr<http::HttpClient> client = [] {
    auto made = http::make_http_client(core::BlockingPool{});
    return made ? std::move(*made) : nullptr;
  }();
  return client.get();
}

asio::awaitable<core::Result<json::Value>> send_signed(core::BlockingPool outward, SignedCall call) {
  http::HttpClient* client = http_client();
  if (!client) co_return core::fail(peer_error("本机网络客户端起不来"));
  const http::HttpRequest request = signed_request(call);
  auto send = [client, &request] { return client->send_blocking(request); };
  const http::HttpResult result = co_await outward.run(send);
  co_return outcome(call.url, result);
}

}  // namespace vexa::server::push
