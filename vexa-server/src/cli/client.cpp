#include "vexa-server/src/cli/client.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-http/src/status_line.hpp"
#include "vexa-server/src/net/direct_http.hpp"

namespace vexa::server::cli {

namespace json = core::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kConnectTimeout = 5s;
constexpr auto kShortTimeout = 10s;
// Snapshots come back as base64 pictures inside the answer; a longer answer
// is refused with its size rather than held in memory.
constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

std::chrono::milliseconds call_timeout(std::uint64_t secs) {
  // Beyond what milliseconds can hold the call simply has no limit.
  constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1000;
  return secs >= kMaxSecs ? 0ms : std::chrono::milliseconds(static_cast<std::int64_t>(secs) * 1000);
}

// An answer's size for the message that it is too large: in MiB to one
// decimal (cut, never rounded up) when that figure is over the limit, else
// in bytes beside the limit's bytes, since "64.0 MiB" would read as the limit.
std::string size_over_limit(std::uint64_t length, const std::string& limit) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // Whole MiB and the tenths of the rest apart, so that no declared length overflows.
  const std::uint64_t tenths = length / kMiB * 10 + length % kMiB * 10 / kMiB;
  if (tenths > (kMaxAnswerBytes >> 20) * 10) {
    return fmt::format("{}.{} MiB，命令行最多能收 {}", tenths / 10, tenths % 10, limit);
  }
  return fmt::format("{} 字节，命令行最多能收 {}（{} 字节）", length, limit, kMaxAnswerBytes);
}

// The failure of an answer whose body passed kMaxAnswerBytes, naming its
// size when the answer declared it; none for any other answer.
std::optional<CliError> too_large(const http::HttpResult& answer, const std::string& url) {
  if (answer || answer.error().kind != http::HttpFailureKind::kTooLarge) return std::nullopt;
  const std::string limit = fmt::format("{} MiB", kMaxAnswerBytes >> 20);
  const auto declared = answer.error().headers.find("Content-Length");
  std::uint64_t length = 0;
  const bool known = declared && !declared->empty() &&
                     std::from_chars(declared->data(), declared->data() + declared->size(), length).ptr ==
                         declared->data() + declared->size();
  if (!known) return CliError{fmt::format("{} 回的应答太大：超过命令行最多能收的 {}", url, limit)};
  return CliError{fmt::format("{} 回的应答太大：{}", url, size_over_limit(length, limit))};
}

// The body of an answer as JSON; none when it did not arrive whole or is no
// JSON.
std::optional<json::Value> json_body(const http::HttpResult& answer) {
  if (!answer) return std::nullopt;
  auto parsed = json::parse_value(answer->body, json::Form::kBytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

CliClient::CliClient(std::unique_ptr<http::HttpClient> http, const CliOptions& options)
    : http_(std::move(http)),
      server_(options.server),
      token_(options.token),
      call_timeout_(call_timeout(options.timeout_secs)) {}

http::HttpRequest CliClient::request(std::string method, std::string url, std::chrono::milliseconds timeout) const {
  http::HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.timeout = timeout;
  req.connect_timeout = kConnectTimeout;
  req.max_body_bytes = kMaxAnswerBytes;
  if (!token_.empty()) req.headers.add("Authorization", "Bearer " + token_);
  return req;
}

CliError CliClient::no_answer(const http::HttpFailure& failure) const {
  if (failure.kind == http::HttpFailureKind::kTimeout) {
    return {fmt::format("{} 没在限定时间内回话（--timeout 调长）", server_), false};
  }
  return {fmt::format("连不上 VEXA 服务 {}：服务没在跑，或地址不对（--server 指定）", server_), true};
}

CliResult<json::Value> CliClient::rpc(std::string_view method, json::Value params) {
  json::Object body;
  body.insert_or_assign("id", 1);
  body.insert_or_assign("jsonrpc", "2.0");
  body.insert_or_assign("method", std::string(method));
  body.insert_or_assign("params", std::move(params));
  const std::string url = server_ + "/mcp";
  http::HttpRequest req = request("POST", url, method == "tools/call" ? call_timeout_ : kShortTimeout);
  req.headers.add("Content-Type", "application/json");
  req.body = json::to_compact(json::Value(std::move(body)));

  const http::HttpResult answer = http_->send_blocking(req);
  if (!answer && answer.error().status == 0) return std::unexpected(no_answer(answer.error()));
  if (auto large = too_large(answer, url)) return std::unexpected(std::move(*large));
  const int status = answer ? answer->status : answer.error().status;
  auto parsed = json_body(answer);
  if (!parsed) {
    return std::unexpected(CliError{fmt::format("{} 回的不是 MCP 应答（HTTP {}）", url, http::status_line(status))});
  }
  if (const json::Value* error = parsed->find("error")) {
    // The access check's refusal: 401 or 403 {"error": text}, before any
    // JSON-RPC.
    if (error->kind() == json::Kind::kString &&
        (status == http::status::kUnauthorized || status == http::status::kForbidden)) {
      const bool no_token = status == http::status::kUnauthorized && token_.empty();
      return std::unexpected(
          CliError{no_token ? error->as_string() + "（用环境变量 VEXA_TOKEN 给出 API 令牌）" : error->as_string()});
    }
    const json::Value* message = error->find("message");
    return std::unexpected(CliError{message != nullptr && message->kind() == json::Kind::kString
                                        ? message->as_string()
                                        : std::string("服务端报错")});
  }
  if (const json::Value* result = parsed->find("result")) return *result;
  return json::Value();
}

CliResult<json::Value> CliClient::health(const std::string& url) {
  http::HttpRequest req = request("GET", url, kShortTimeout);
  req.skip_error_body = true;
  const http::HttpResult answer = http_->send_blocking(req);
  if (!answer && answer.error().status == 0) return std::unexpected(no_answer(answer.error()));
  const int status = answer ? answer->status : answer.error().status;
  if (!http::success_status(status)) {
    return std::unexpected(CliError{fmt::format("{} 回 HTTP {}", url, http::status_line(status))});
  }
  if (auto large = too_large(answer, url)) return std::unexpected(std::move(*large));
  auto parsed = json_body(answer);
  if (!parsed) return std::unexpected(CliError{fmt::format("{} 回的不是 JSON", url)});
  return std::move(*parsed);
}

CliResult<std::unique_ptr<CliClient>> connect(const CliOptions& options) {
  // The client face has no asynchronous runtime: only send_blocking is used,
  // so the pool stays empty. Plain http addresses are served by the direct
  // client, so that a run against one never loads libcurl and the libraries
  // it needs; https addresses still go through libcurl.
  auto http = http::make_http_client(core::BlockingPool{});
  if (!http) return std::unexpected(CliError{fmt::format("起不来 HTTP 客户端：{}", http.error().message())});
  return std::make_unique<CliClient>(net::make_direct_http_client(std::move(*http)), options);
}

CliResult<std::vector<json::Value>> list_tools(CliClient& client) {
  auto result = client.rpc("tools/list", json::Value(json::Object{}));
  if (!result) return std::unexpected(std::move(result.error()));
  const json::Value* tools = result->find("tools");
  if (tools == nullptr || tools->kind() != json::Kind::kArray) return std::vector<json::Value>{};
  return tools->as_array();
}

int print_tools(const CliOptions& options, std::ostream& out) {
  auto client = connect(options);
  if (!client) return print_failure(out, options.server, client.error());
  auto tools = list_tools(**client);
  client->reset();
  if (!tools) return print_failure(out, options.server, tools.error());
  json::Object answer;
  answer.insert_or_assign("ok", true);
  answer.insert_or_assign("server", options.server);
  answer.insert_or_assign("tools", json::Array(std::move(*tools)));
  return print_json_line(out, json::Value(std::move(answer)));
}

int status(const CliOptions& options, std::ostream& out) {
  auto client = connect(options);
  if (!client) return print_failure(out, options.server, client.error());
  auto health = (*client)->health(options.server + "/api/health");
  if (!health) return print_failure(out, options.server, health.error());
  json::Object answer;
  answer.insert_or_assign("ok", true);
  answer.insert_or_assign("running", true);
  answer.insert_or_assign("server", options.server);
  if (health->kind() == json::Kind::kObject) {
    for (const json::Member& m : health->as_object()) {
      if (answer.find(m.key) == nullptr) answer.insert_or_assign(m.key, m.value);
    }
  }
  return print_json_line(out, json::Value(std::move(answer)));
}

}  // namespace vexa::server::cli
