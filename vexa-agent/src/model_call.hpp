#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "vexa-agent/src/chat.hpp"
#include "vexa-agent/src/model_config.hpp"
#include "vexa-agent/src/model_exchange.hpp"

// The model call: the one way the system asks the configured model. The wire
// style follows `api` exactly: "responses" and "anthropic" have their own,
// every other value (also "Anthropic") is chat-completions. Each call blocks
// its thread (a blocking-pool thread) for the whole exchange and may run
// beside others; it keeps nothing between calls.
namespace vexa::agent::model {

// The output-token limit of the connection check of the probe.
inline constexpr std::uint32_t kGuardedMaxTokens = 800;

// The agent's call: streamed, with the live text handed to `on_text` (on the
// calling thread; once with the whole text when the answer came plain), and
// ended with a kCancelled error once `stop` is set. An endpoint that refuses
// streaming (400 or 422 whose answer mentions "stream") is asked once more
// without it. Fails with the user's text: "模型连接信息不完整，请先在 AI 助手页完成配置"
// (kInvalid) for a blank base URL or model id (nothing is sent), "模型服务没给回答"
// (kPeer) for an answer without a reply message, or the exchange's error. The
// reply's `message` is an object.
core::Result<ChatReply> chat(const Model& model, std::span<const ChatMessage> messages, const core::json::Value& tools,
                             std::uint32_t max_tokens, const std::atomic<bool>* stop,
                             const std::function<void(std::string_view)>& on_text, const ExchangeOptions& options = {});

// One call without stop flag and live text, keeping the failure's status;
// the reply's `message` is whatever the parser found (null included).
std::expected<ChatReply, ModelCallError> chat_once(const Model& model, std::span<const ChatMessage> messages,
                                                   const core::json::Value& tools, std::uint32_t max_tokens,
                                                   const ExchangeOptions& options = {});

// chat_once() with 800 output tokens, for the probe: fails with "这个模型的连接信息不完整"
// (kInvalid) for a blank base URL or model id, with the exchange's error, or
// with "模型服务没给回答" (kPeer) when the reply's `message` is no object.
core::Result<ChatReply> chat_once_guarded(const Model& model, std::span<const ChatMessage> messages,
                                          const core::json::Value& tools, const ExchangeOptions& options = {});

}  // namespace vexa::agent::model
