/*
 * Builds and reads the Chat Completions format, which is close to the program's own message shape,
 * so messages and tools pass through mostly unchanged. Only messages with images are rewritten;
 * the rest of the work is choosing the token limit and the thinking field for the model.
 */
#include "vexa-agent/src/wire_chat_completions.hpp"

#include "vexa-agent/src/json_fields.hpp"
#include "vexa-agent/src/model_thinking.hpp"
#include "vexa-agent/src/wire_common.hpp"

namespace vexa::agent::model {

namespace json = core::json;

namespace {

json::Value converted(const ChatMessage& message) {
  const json::Value* content = message.find("content");
  const std::vector<store::ImagePart> images = content ? image_parts(*content) : std::vector<store::ImagePart>{};
  // Without images the message is returned whole, including any tool calls.
  if (images.empty()) return message;
  json::Array parts;
  parts.push_back(wire::object({{"text", content_text(*content)}, {"type", "text"}}));
  for (const store::ImagePart& image : images) {
    parts.push_back(
        wire::object({{"image_url", wire::object({{"url", wire::data_url(image)}})}, {"type", "image_url"}}));
  }
  // Works on a copy so that the role and other fields survive; only the content is replaced by the
  // parts, text first and then the images as data URLs.
  json::Value out = message;
  wire::put(out, "content", std::move(parts));
  return out;
}

}  // namespace

json::Value build_chat_completions_request(const Model& model, std::span<const ChatMessage> messages,
                                           const json::Value& tools, std::uint32_t max_tokens) {
  json::Array converted_messages;
  converted_messages.reserve(messages.size());
  for (const ChatMessage& m : messages) converted_messages.push_back(converted(m));

  const std::uint32_t raise = wire::openai_thinking_raise(thinking_budget(model.reasoning));
  json::Value body = wire::object({
      {"max_tokens", wire::raised_limit(max_tokens, raise)},
      {"model", model.model_id},
      {"stream", true},
      {"stream_options", wire::object({{"include_usage", true}})},
  });
  wire::put(body, "messages", std::move(converted_messages));
  if (const auto tier = thinking_tier(model.reasoning)) {
    // The "switch" protocol knows only on and off, so every tier except "off" sends "enabled" and
    // its strength is lost. Without a tier neither field is sent.
    if (thinking_protocol(model) == "switch") {
      wire::put(body, "thinking", wire::object({{"type", *tier == "off" ? "disabled" : "enabled"}}));
    } else {
      wire::put(body, "reasoning_effort", openai_effort(*tier));
    }
  }
  if (const json::Array* offered = wire::offered_tools(tools)) {
    wire::put(body, "tool_choice", "auto");
    wire::put(body, "tools", *offered);
  }
  return body;
}

ChatReply parse_chat_completions_response(const json::Value& answer) {
  ChatReply reply;
  // Only the first choice is read, and its message is taken over whole. With no choices the reply
  // keeps its default message.
  if (const json::Array* choices = fields::array_of(answer, "choices"); choices && !choices->empty()) {
    if (const json::Value* message = choices->front().find("message")) reply.message = *message;
  }
  if (const json::Value* usage = answer.find("usage")) {
    // The total is taken as reported, not summed from the other two counts.
    reply.usage = {fields::count_of(*usage, "prompt_tokens"), fields::count_of(*usage, "completion_tokens"),
                   fields::count_of(*usage, "total_tokens")};
  }
  return reply;
}

}  // namespace vexa::agent::model
