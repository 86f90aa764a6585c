#include "vexa-agent/src/model_exchange.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-agent/src/chat.hpp"
#include "vexa-agent/src/json_fields.hpp"
#include "vexa-agent/src/model_summary.hpp"
#include "vexa-agent/src/http_text.hpp"
#include "vexa-agent/src/stream_events.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"
#include "vexa-http/src/status_line.hpp"

namespace vexa::agent::model {

namespace json = core::json;

std::string shorten_for_message(std::string_view text) {
  constexpr std::size_t kCut = 240;
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kCut; ++n) {
    if (pos >= text.size()) return std::string(text);
    char32_t c = 0;
    pos += std::max<std::size_t>(core::decode_utf8(text, pos, c), 1);
  }
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "…";
}

namespace {

ModelCallError failure(std::optional<std::uint16_t> status, const Model& model, std::string_view text,
                       core::ErrorKind kind = core::ErrorKind::kPeer) {
  return ModelCallError{status, core::Error(mask_url_credentials(text, model), kind), {}};
}

ModelCallError stopped_call() {
  return ModelCallError{std::nullopt, core::Error("已停止", core::ErrorKind::kCancelled), {}};
}

// The common causes of a request that got no answer, in words a user
// knows; none for the rarer ones, whose own description is shown.
std::string_view unanswered_words(http::HttpFailureKind kind) {
  switch (kind) {
    case http::HttpFailureKind::kConnect: return "连接被拒绝或网络不可达，请确认地址、端口无误且模型服务正在运行";
    case http::HttpFailureKind::kNameNotFound: return "找不到这个主机名，请检查地址拼写和本机的域名解析";
    case http::HttpFailureKind::kTimeout: return "请求超时，模型服务没有在限定时间内应答";
    case http::HttpFailureKind::kCertificate:
    case http::HttpFailureKind::kTls: return "加密连接（TLS）建立失败，请检查 https 地址与服务端证书";
    default: return {};
  }
}

// A request that got no answer. The HTTP library's own description goes to
// the log (masked like the shown texts), the user reads its cause.
ModelCallError unanswered(const Model& model, const http::HttpFailure& f) {
  const std::string_view words = unanswered_words(f.kind);
  if (words.empty()) return failure(std::nullopt, model, fmt::format("连不上这个模型服务：{}", f.text));
  core::log::warn("orvanta::agent", "连不上模型服务：{}",
                  mask_url_credentials(core::redact_url_credentials(f.text), model));
  return failure(std::nullopt, model, fmt::format("连不上这个模型服务：{}", words));
}

// "模型服务返回 404 Not Found：…", without the colon when the body says nothing.
std::string status_failure_text(int status, std::string_view body, const Model& model) {
  if (core::trim_unicode(body).empty())
    return fmt::format("模型服务返回 {}（没有返回内容）", http::status_line(status));
  return fmt::format("模型服务返回 {}：{}", http::status_line(status), answer_excerpt(body, model));
}

// The failure of an answer with a status outside 200..299 and body `body`.
ModelCallError status_failure(std::uint16_t status, const Model& model, std::string_view body) {
  ModelCallError out = failure(status, model, status_failure_text(status, body, model));
  if (!core::trim_unicode(body).empty()) out.answer = answer_excerpt(body, model);
  return out;
}

}  // namespace

// The endpoint's own words for a message: masked first, so that no cut can
// leave part of a secret in the text, then shortened.
std::string answer_excerpt(std::string_view text, const Model& model) {
  return shorten_for_message(mask_url_credentials(text, model));
}

ModelCallError http_error(std::uint16_t status, const Model& model, std::string_view text) {
  ModelCallError out = failure(status, model, fmt::format("模型服务返回出错：{}", answer_excerpt(text, model)));
  out.answer = answer_excerpt(text, model);
  return out;
}

ModelCallError not_json_error(std::uint16_t status, const Model& model) {
  return failure(status, model, "模型服务返回的不是 JSON");
}

namespace {

using http::success_status;

bool is_event_stream(const http::HttpHeaders& headers) {
  const auto type = headers.find("content-type");
  if (!type) return false;
  const bool printable = std::ranges::all_of(*type, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
  return printable && type->find("text/event-stream") != std::string_view::npos;
}

bool valid_header_value(std::string_view v) {
  return std::ranges::all_of(v, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string_view without_line_ends(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// The state of one answer's body sink: the line reader and the event list of
// a stream, or the bytes of a plain answer.
class AnswerReader {
 public:
  AnswerReader(const Model& model, const std::atomic<bool>* stop, StreamHooks* hooks)
      : model_(model), stop_(stop), hooks_(hooks) {}

  bool on_chunk(const http::HttpResponse& head, std::string_view chunk) {
    classify(head.status, head.headers);
    return is_stream() ? stream_chunk(chunk) : plain_chunk(head.status, chunk);
  }

  void classify(int status, const http::HttpHeaders& headers) {
    if (!stream_) stream_ = success_status(status) && is_event_stream(headers);
  }

  bool is_stream() const { return stream_.value_or(false); }

  // The answer after the body ended without a transport failure.
  std::expected<json::Value, ModelCallError> finish(const http::HttpResponse& response) {
    classify(response.status, response.headers);
    const auto status = static_cast<std::uint16_t>(response.status);
    if (broken_) return read_failure(*broken_);
    if (is_stream()) return finish_stream(status);
    const std::string text = decoded_body(response.headers);
    if (!success_status(response.status)) {
      return std::unexpected(status_failure(status, model_, text));
    }
    auto value = json::parse_value(text);
    if (!value) return std::unexpected(not_json_error(status, model_));
    return std::move(*value);
  }

  // A body that could not be read to its end; kCancelled once stopped.
  std::unexpected<ModelCallError> read_failure(std::string_view detail) const {
    const std::string text =
        is_stream() ? fmt::format("读返回时断了：{}", detail) : fmt::format("读不到返回：{}", detail);
    const core::ErrorKind kind = stopped() ? core::ErrorKind::kCancelled : core::ErrorKind::kPeer;
    return std::unexpected(failure(std::nullopt, model_, text, kind));
  }

 private:
  bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

  bool broke(std::string detail) {
    broken_ = std::move(detail);
    return false;
  }

  bool plain_chunk(int status, std::string_view chunk) {
    const std::size_t limit = success_status(status) ? kMaxAnswerBytes : kMaxErrorPageBytes;
    if (pending_.size() + chunk.size() <= limit) {
      pending_.append(chunk);
      return true;
    }
    if (success_status(status)) return broke(fmt::format("返回超过 {} MiB", kMaxAnswerBytes >> 20));
    pending_.append(chunk.substr(0, limit - pending_.size()));
    return false;  // the rest of an error page is not needed
  }

  bool stream_chunk(std::string_view chunk) {
    body_bytes_ += chunk.size();
    if (body_bytes_ > kMaxAnswerBytes) return broke(fmt::format("返回超过 {} MiB", kMaxAnswerBytes >> 20));
    for (auto end = chunk.find('\n'); end != std::string_view::npos; end = chunk.find('\n')) {
      const std::string_view piece = chunk.substr(0, end + 1);
      chunk.remove_prefix(end + 1);
      if (pending_.empty()) {
        if (!take_line(piece)) return false;
        continue;
      }
      if (pending_.size() + piece.size() > kMaxLineBytes) return broke(line_too_long());
      pending_.append(piece);
      const bool kept = take_line(pending_);
      pending_.clear();
      if (!kept) return false;
    }
    if (pending_.size() + chunk.size() > kMaxLineBytes) return broke(line_too_long());
    pending_.append(chunk);
    return true;
  }

  static std::string line_too_long() { return fmt::format("一行超过 {} MiB", kMaxLineBytes >> 20); }

  bool take_line(std::string_view line) {
    if (stopped()) return broke("已停止");
    if (!core::is_valid_utf8(line)) return broke("返回的一行不是有效的 UTF-8");
    if (auto event = collector_.line(without_line_ends(line))) dispatch(std::move(*event));
    return true;
  }

  void dispatch(SseEvent event) {
    if (hooks_) deliver_live_text(event);
    events_.push_back(std::move(event));
  }

  void give(const json::Value* piece) {
    if (!piece || piece->kind() != json::Kind::kString || piece->as_string().empty()) return;
    hooks_->streamed = true;
    if (hooks_->on_text) hooks_->on_text(piece->as_string());
  }

  // Only the JSON `type` is consulted, never the event name; reasoning and
  // tool-call deltas are no live text.
  void deliver_live_text(const SseEvent& event) {
    if (core::trim_unicode(event.data) == "[DONE]") return;
    const auto value = json::parse_value(event.data);
    if (!value) return;
    const std::string type = fields::string_or(*value, "type");
    if (model_.api == "responses") {
      if (type == "response.output_text.delta") give(value->find("delta"));
    } else if (model_.api == "anthropic") {
      const json::Value* delta = value->find("delta");
      if (type == "content_block_delta" && delta && fields::string_or(*delta, "type") == "text_delta") {
        give(delta->find("text"));
      }
    } else if (const json::Array* choices = fields::array_of(*value, "choices")) {
      for (const json::Value& choice : *choices) {
        if (const json::Value* delta = choice.find("delta")) give(delta->find("content"));
      }
    }
  }

  std::expected<json::Value, ModelCallError> finish_stream(std::uint16_t status) {
    if (stopped()) return read_failure("已停止");
    if (!pending_.empty()) {
      if (!take_line(pending_)) return read_failure(*broken_);
    }
    if (auto event = collector_.finish()) dispatch(std::move(*event));
    auto folded = model_.api == "responses"   ? on_responses_event(events_)
                  : model_.api == "anthropic" ? on_anthropic_event(events_)
                                              : fold_chat_completions(events_);
    if (!folded) return std::unexpected(http_error(status, model_, folded.error().message()));
    return std::move(*folded);
  }

  std::string decoded_body(const http::HttpHeaders& headers) const {
    const auto type = headers.find("content-type");
    return decode_text(pending_, type ? *type : std::string_view());
  }

  // Constant after construction.
  const Model& model_;
  const std::atomic<bool>* const stop_;
  StreamHooks* const hooks_;

  std::optional<bool> stream_;  // decided by the first head seen
  std::optional<std::string> broken_;
  std::size_t body_bytes_ = 0;
  std::string pending_;  // a stream's unfinished line, or a plain answer's bytes
  SseCollector collector_;
  std::vector<SseEvent> events_;
};

bool same_origin(const core::Url& a, const core::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

http::RedirectPolicy credential_redirect_policy(bool allow_http) {
  return [allow_http](const http::RedirectHop& hop) -> core::Result<http::HttpHeaders> {
    const auto to = core::parse_url(hop.to);
    if (!to) return core::fail("重定向的地址无效", core::ErrorKind::kPeer);
    const auto from = core::parse_url(hop.from);
    if (from && from->scheme == "https" && to->scheme == "http" && !allow_http && !is_local_host(to->host)) {
      return core::fail("不跟随从 https 转到 http 的重定向", core::ErrorKind::kPeer);
    }
    const auto original = core::parse_url(hop.original_url);
    if (original && same_origin(*original, *to)) return hop.original_headers;
    http::HttpHeaders kept;
    for (const auto& [name, value] : hop.original_headers.fields()) {
      if (!core::iequals_ascii(name, "authorization") && !core::iequals_ascii(name, "x-api-key")) kept.add(name, value);
    }
    return kept;
  };
}

std::expected<json::Value, ModelCallError> send_request(const Model& model, std::string_view path, json::Value body,
                                                        const std::atomic<bool>* stop, StreamHooks* hooks,
                                                        const ExchangeOptions& options) {
  if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(stopped_call());
  auto client = http::make_http_client(core::BlockingPool{});
  if (!client) {
    return std::unexpected(ModelCallError{
        std::nullopt, core::Error("本机网络客户端起不来", core::ErrorKind::kInternal).caused_by(client.error()), {}});
  }

  http::HttpRequest request;
  std::string_view base = model.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  request.url = fmt::format("{}/{}", base, path);
  request.method = "POST";
  request.body = json::to_compact(body);
  request.headers.add("content-type", "application/json");
  const bool anthropic = model.api == "anthropic";
  if (anthropic) request.headers.add("anthropic-version", "2023-06-01");
  if (!model.key.empty()) {
    std::string credential = anthropic ? model.key : "Bearer " + model.key;
    if (!valid_header_value(credential)) {
      return std::unexpected(failure(std::nullopt, model, "连不上这个模型服务：API Key 里有不能放进请求头的字符",
                                     core::ErrorKind::kInvalid));
    }
    request.headers.add(anthropic ? "x-api-key" : "authorization", std::move(credential));
  }
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = kConnectTimeout;
  request.idle_timeout = model.timeout_ms ? std::chrono::milliseconds(*model.timeout_ms) : kDefaultAnswerTimeout;
  request.proxies = http::HttpProxies::kEnvironment;
  request.environment = options.environment;
  request.max_redirects = 10;
  request.redirect_policy = credential_redirect_policy(options.allow_http);

  AnswerReader reader(model, stop, hooks);
  request.on_body = [&reader](const http::HttpResponse& head, std::string_view chunk) {
    return reader.on_chunk(head, chunk);
  };
  // A stop ends the request also while the endpoint is silent.
  request.cancel = stop;
  const http::HttpResult result = (*client)->send_blocking(request);
  if (!result) {
    const http::HttpFailure& f = result.error();
    const bool stopped = f.kind == http::HttpFailureKind::kCancelled;
    if (stopped && f.status == 0) return std::unexpected(stopped_call());
    if (f.status == 0) return std::unexpected(unanswered(model, f));
    reader.classify(f.status, f.headers);
    return reader.read_failure(stopped ? "已停止" : f.text);
  }
  return reader.finish(*result);
}

}  // namespace vexa::agent::model
