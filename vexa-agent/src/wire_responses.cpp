/*
 * Translates the agent's chat messages into a Responses request and a Responses answer back into
 * one chat reply. Going out, one message may become several input items; coming back, several
 * output items are folded into a single assistant message. The call id is carried through both
 * ways, because it is what ties a function call to its later output. The two directions share no
 * state.
 */
#include "vexa-agent/src/wire_responses.hpp"

#include <string>
#include <vector>

#include "vexa-agent/src/json_fields.hpp"
#include "vexa-agent/src/model_thinking.hpp"
#include "vexa-agent/src/wire_common.hpp"

namespace vexa::agent::model {

namespace json = core::json;

namespace {

// A copy of the member, null when absent.
json::Value member_copy(const json::Value* v, std::string_view key) {
  const json::Value* m = v ? v->find(key) : nullptr;
  return m ? *m : json::Value();
}

// One message gives up to one text item plus one item for each call, text first: "ok" with two
// calls becomes three items. A message with neither adds nothing.
void add_assistant_items(json::Array& items, const ChatMessage& message, std::string text) {
  if (!text.empty()) {
    json::Array parts{wire::object({{"text", std::move(text)}, {"type", "output_text"}})};
    items.push_back(wire::object({{"content", std::move(parts)}, {"role", "assistant"}}));
  }
  const json::Array* calls = fields::array_of(message, "tool_calls");
  // The conditional yields a temporary array, a copy when there are calls, which lives until the
  // loop ends. `function` points into that copy, so it must not be kept beyond the iteration.
  for (const json::Value& call : calls ? *calls : json::Array{}) {
    const json::Value* function = call.find("function");
    items.push_back(wire::object({{"arguments", member_copy(function, "arguments")},
                                  {"call_id", member_copy(&call, "id")},
                                  {"name", member_copy(function, "name")},
                                  {"type", "function_call"}}));
  }
}

json::Value user_item(const ChatMessage& message, const std::string& role, std::string text) {
  // The text part is added even when `text` is empty, so a message of images alone starts with an
  // empty text part.
  json::Array parts{wire::object({{"text", std::move(text)}, {"type", "input_text"}})};
  const json::Value* content = message.find("content");
  for (const store::ImagePart& image : content ? image_parts(*content) : std::vector<store::ImagePart>{}) {
    parts.push_back(wire::object({{"image_url", wire::data_url(image)}, {"type", "input_image"}}));
  }
  return wire::object({{"content", std::move(parts)}, {"role", role}});
}

// A copy of the tool's function object with `type` "function"; an element
// without a function object gives only the type.
json::Value tool_definition(const json::Value& tool) {
  const json::Value* function = tool.find("function");
  json::Value out = function && function->kind() == json::Kind::kObject ? *function : json::Value(json::Object{});
  // Set after the copy so that it replaces any `type` the function object has.
  // {"type":"function","function":{"name":"f"}} comes out flat, as {"name":"f","type":"function"}.
  wire::put(out, "type", "function");
  return out;
}

// The texts of the parts of `item[key]`, each appended to `out`.
template <typename Append>
void each_part_text(const json::Value& item, std::string_view key, Append append) {
  const json::Array* parts = fields::array_of(item, key);
  for (const json::Value& part : parts ? *parts : json::Array{}) {
    // Parts without a string `text` are passed over, so `append` sees nothing but real strings.
    if (const std::string* text = fields::string_of(part, "text")) append(*text);
  }
}

}  // namespace

// Walks the messages once, so `input` keeps their order. System and developer texts are gathered
// apart and lose their place among the other messages: one sent halfway through still lands in
// `instructions`.
json::Value build_responses_request(const Model& model, std::span<const ChatMessage> messages, const json::Value& tools,
                                    std::uint32_t max_tokens) {
  std::vector<std::string> instructions;
  json::Array items;
  for (const ChatMessage& m : messages) {
    const std::string role = fields::string_or(m, "role");
    const json::Value* content = m.find("content");
    std::string text = content ? content_text(*content) : std::string();
    if (role == "system" || role == "developer") {
      instructions.push_back(std::move(text));
    } else if (role == "assistant") {
      add_assistant_items(items, m, std::move(text));
    } else if (role == "tool") {
      // `call_id` has to equal the id that add_assistant_items() wrote for the call, or the output
      // cannot be matched to it.
      items.push_back(wire::object({{"call_id", fields::string_or(m, "tool_call_id")},
                                    {"output", std::move(text)},
                                    {"type", "function_call_output"}}));
    } else {
      // Any other role, "user" included, goes out under its own name.
      items.push_back(user_item(m, role, std::move(text)));
    }
  }

  // With `max_tokens` 4096 and a budget of 2000 the raise is 8192 and the limit sent is 12288.
  const std::uint32_t raise = wire::openai_thinking_raise(thinking_budget(model.reasoning));
  json::Value body = wire::object({
      {"max_output_tokens", wire::raised_limit(max_tokens, raise)},
      {"model", model.model_id},
      {"store", false},
      {"stream", true},
  });
  wire::put(body, "input", std::move(items));
  // Depends on the number of system messages, not on their text: a single empty one still writes
  // the key, with an empty string.
  if (!instructions.empty()) wire::put(body, "instructions", wire::joined(instructions, "\n\n"));
  if (const auto tier = thinking_tier(model.reasoning)) {
    wire::put(body, "reasoning", wire::object({{"effort", openai_effort(*tier)}}));
  }
  if (const json::Array* offered = wire::offered_tools(tools)) {
    json::Array definitions;
    for (const json::Value& tool : *offered) definitions.push_back(tool_definition(tool));
    wire::put(body, "tool_choice", "auto");
    wire::put(body, "tools", std::move(definitions));
  }
  return body;
}

// Makes one pass over `output`, adding to three accumulators that span all items, so text or
// reasoning split over several items ends up in one reply.
ChatReply parse_responses_response(const json::Value& answer) {
  std::string text;
  std::string thinking;
  json::Array calls;
  const json::Array* output = fields::array_of(answer, "output");
  for (const json::Value& item : output ? *output : json::Array{}) {
    if (item.kind() != json::Kind::kObject) continue;
    const std::string type = fields::string_or(item, "type");
    if (type == "function_call") {
      // Rebuilds the nested call form that add_assistant_items() reads, with `call_id` stored as
      // `id`, so the reply can be sent again as part of the conversation.
      calls.push_back(wire::tool_call(fields::string_or(item, "call_id"), fields::string_or(item, "name"),
                                      fields::string_or(item, "arguments")));
    } else if (type == "reasoning") {
      const auto add_line = [&thinking](const std::string& part) {
        // The newline goes before a part, and only once there is text, so "a" and "b" give "a\nb"
        // with no newline at the end.
        if (!thinking.empty()) thinking += '\n';
        thinking += part;
      };
      each_part_text(item, "summary", add_line);
      each_part_text(item, "content", add_line);
    } else if (type == "message" || fields::string_or(item, "role") == "assistant") {
      // Joined without a separator: "Hel" and "lo" give "Hello".
      each_part_text(item, "content", [&text](const std::string& part) { text += part; });
    }
  }
  ChatReply reply{wire::assistant_reply(std::move(text), std::move(calls), thinking), {}};
  if (const json::Value* usage = answer.find("usage")) {
    reply.usage = {fields::count_of(*usage, "input_tokens"), fields::count_of(*usage, "output_tokens"),
                   fields::count_of(*usage, "total_tokens")};
  }
  return reply;
}

}  // namespace vexa::agent::model
