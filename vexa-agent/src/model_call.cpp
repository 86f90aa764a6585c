/*
 * Sends a conversation to a model in one of three wire styles and returns the reply in a common
 * shape. The model's `api` picks the style, which then selects the request builder, the URL path,
 * the check of the answer and the parser. Every entry point goes through `exchange`, which repeats
 * a request without streaming if the endpoint refuses it. `chat` adds streaming hooks and a stop
 * flag, `chat_once` does neither, and `chat_once_guarded` wraps the latter with checks before and
 * after.
 */
#include "vexa-agent/src/model_call.hpp"

#include <utility>

#include "vexa-agent/src/json_fields.hpp"
#include "vexa-agent/src/wire_anthropic.hpp"
#include "vexa-agent/src/wire_chat_completions.hpp"
#include "vexa-agent/src/wire_responses.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-http/src/status_line.hpp"

namespace vexa::agent::model {

namespace json = core::json;

namespace {

constexpr std::string_view kNoAnswer = "模型服务没给回答";

core::Error no_answer() { return core::Error(std::string(kNoAnswer), core::ErrorKind::kPeer); }

enum class Style { kChatCompletions, kResponses, kAnthropic };

// The match is exact and case-sensitive; any other value, the empty string included, means chat
// completions. The switches below follow the same pattern, with that style as the fall-through.
Style style_of(std::string_view api) {
  if (api == "responses") return Style::kResponses;
  if (api == "anthropic") return Style::kAnthropic;
  return Style::kChatCompletions;
}

std::string_view path_of(Style style) {
  switch (style) {
    case Style::kResponses: return "responses";
    case Style::kAnthropic: return "messages";
    case Style::kChatCompletions: break;
  }
  return "chat/completions";
}

json::Value build(Style style, const Model& model, std::span<const ChatMessage> messages, const json::Value& tools,
                  std::uint32_t max_tokens) {
  switch (style) {
    case Style::kResponses: return build_responses_request(model, messages, tools, max_tokens);
    case Style::kAnthropic: return build_anthropic_request(model, messages, tools, max_tokens);
    case Style::kChatCompletions: break;
  }
  return build_chat_completions_request(model, messages, tools, max_tokens);
}

// The answer carries a reply the style's parser can read.
bool has_answer(Style style, const json::Value& answer) {
  switch (style) {
    // Nothing is tested in advance for this style; `chat` and `chat_once_guarded` instead check
    // after parsing that the message is an object.
    case Style::kResponses: return true;
    case Style::kAnthropic: return fields::array_of(answer, "content") != nullptr;
    case Style::kChatCompletions: break;
  }
  const json::Array* choices = fields::array_of(answer, "choices");
  // An empty `choices` array counts as no answer, because the parser would have no reply to read.
  return choices && !choices->empty();
}

ChatReply parse(Style style, const json::Value& answer) {
  switch (style) {
    case Style::kResponses: return parse_responses_response(answer);
    case Style::kAnthropic: return parse_anthropic_response(answer);
    case Style::kChatCompletions: break;
  }
  return parse_chat_completions_response(answer);
}

// The endpoint's own answer, not our message, tells that it refused the
// stream.
bool refuses_streaming(const ModelCallError& error) {
  // Both the status and the word must match, so a 400 about some other parameter is returned to
  // the caller without a second request. Lowering the case lets "Stream is not supported" match as
  // well.
  return (error.status == http::status::kBadRequest || error.status == http::status::kUnprocessable) &&
         core::ascii_lower(error.answer).find("stream") != std::string::npos;
}

// Takes the body by value so that the members can be moved out of it. `stream_options` has to go
// together with `stream`, since it only has meaning for a streamed request.
json::Value without_streaming(json::Value body) {
  if (body.kind() != json::Kind::kObject) return body;
  json::Object kept;
  for (json::Member& m : body.as_object()) {
    if (m.key != "stream" && m.key != "stream_options") kept.insert_or_assign(std::move(m.key), std::move(m.value));
  }
  return kept;
}

// Sends the style's body; a refusal of streaming is asked once more plainly,
// without hooks.
std::expected<json::Value, ModelCallError> exchange(Style style, const Model& model, json::Value body,
                                                    const std::atomic<bool>* stop, StreamHooks* hooks,
                                                    const ExchangeOptions& options) {
  // The first send consumes `body`, so the copy for a possible second one has to be made
  // beforehand.
  json::Value copy = body;
  auto answer = send_request(model, path_of(style), std::move(body), stop, hooks, options);
  if (answer || !refuses_streaming(answer.error())) return answer;
  // Sent at most once, and its result is final even if it fails again. With null hooks this
  // attempt cannot report streamed text, so `chat` delivers the reply's text itself.
  return send_request(model, path_of(style), without_streaming(std::move(copy)), stop, nullptr, options);
}

bool blank(std::string_view s) { return core::trim_unicode(s).empty(); }

}  // namespace

core::Result<ChatReply> chat(const Model& model, std::span<const ChatMessage> messages, const json::Value& tools,
                             std::uint32_t max_tokens, const std::atomic<bool>* stop,
                             const std::function<void(std::string_view)>& on_text, const ExchangeOptions& options) {
  // Checked before a request is built, so an unfinished configuration gives an error about the
  // settings and not a connection failure.
  if (blank(model.base_url) || blank(model.model_id)) {
    return core::fail("模型连接信息不完整，请先在 AI 助手页完成配置", core::ErrorKind::kInvalid);
  }
  const Style style = style_of(model.api);
  StreamHooks hooks{false, on_text};
  auto answer = exchange(style, model, build(style, model, messages, tools, max_tokens), stop, &hooks, options);
  if (!answer) return core::fail(std::move(answer.error().error));
  if (!has_answer(style, *answer)) return core::fail(no_answer());
  ChatReply reply = parse(style, *answer);
  if (reply.message.kind() != json::Kind::kObject) return core::fail(no_answer());
  // Gives a listener the whole text in one piece when nothing was streamed, for example after the
  // plain retry. Without the `streamed` test, text already delivered in pieces would arrive twice.
  // `on_text` may be an empty function, and calling that would throw, hence the second test.
  if (!hooks.streamed && on_text) {
    if (const std::string* content = fields::string_of(reply.message, "content"); content && !content->empty()) {
      on_text(*content);
    }
  }
  return reply;
}

// Keeps the full ModelCallError, so the caller can still look at the status and the endpoint's
// answer. It does not test the connection fields or the kind of the parsed message; callers that
// need this use chat_once_guarded.
std::expected<ChatReply, ModelCallError> chat_once(const Model& model, std::span<const ChatMessage> messages,
                                                   const json::Value& tools, std::uint32_t max_tokens,
                                                   const ExchangeOptions& options) {
  const Style style = style_of(model.api);
  auto answer = exchange(style, model, build(style, model, messages, tools, max_tokens), nullptr, nullptr, options);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!has_answer(style, *answer)) return std::unexpected(ModelCallError{std::nullopt, no_answer(), {}});
  return parse(style, *answer);
}

core::Result<ChatReply> chat_once_guarded(const Model& model, std::span<const ChatMessage> messages,
                                          const json::Value& tools, const ExchangeOptions& options) {
  if (blank(model.base_url) || blank(model.model_id))
    return core::fail("这个模型的连接信息不完整", core::ErrorKind::kInvalid);
  auto reply = chat_once(model, messages, tools, kGuardedMaxTokens, options);
  // Only the inner error is passed on; the status and the endpoint's answer are dropped here.
  if (!reply) return core::fail(std::move(reply.error().error));
  if (reply->message.kind() != json::Kind::kObject) return core::fail(no_answer());
  return std::move(*reply);
}

}  // namespace vexa::agent::model
