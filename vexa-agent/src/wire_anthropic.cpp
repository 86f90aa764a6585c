/*
 * Translates between the program's chat messages, which carry tool calls as a function with its
 * arguments as text, and the content blocks of the Messages API. Building a request walks the
 * messages once, sets system texts aside, turns the rest into blocks and merges neighbours of one
 * role, then adds tools and thinking options to the body. Parsing goes the other way and gathers
 * the blocks of an answer into one reply. No state is kept between calls.
 */
#include "vexa-agent/src/wire_anthropic.hpp"

#include <string>
#include <vector>

#include "vexa-agent/src/json_fields.hpp"
#include "vexa-agent/src/model_thinking.hpp"
#include "vexa-agent/src/wire_common.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::agent::model {

namespace json = core::json;

namespace {

json::Value text_block(std::string text) { return wire::object({{"text", std::move(text)}, {"type", "text"}}); }

// The arguments text of a call as a JSON value; text that is not exactly one
// JSON value gives an empty object.
json::Value call_input(const json::Value& call) {
  // Missing arguments count as "{}". Text such as '{"a":1} x' fails to parse and also gives an
  // empty object, but a lone array or number is passed on as it is.
  const json::Value* function = call.find("function");
  const std::string* arguments = function ? fields::string_of(*function, "arguments") : nullptr;
  auto parsed = json::parse_value(arguments ? std::string_view(*arguments) : std::string_view("{}"));
  return parsed ? std::move(*parsed) : json::Value(json::Object{});
}

// A message with neither text nor calls gives an empty array, which build_anthropic_request uses
// to drop the entry.
json::Array assistant_blocks(const ChatMessage& message, std::string text) {
  json::Array blocks;
  // An assistant message that only calls tools has empty text, and it gets no text block.
  if (!text.empty()) blocks.push_back(text_block(std::move(text)));
  const json::Array* calls = fields::array_of(message, "tool_calls");
  // The empty array stands in for missing calls so that the loop runs zero times. The conditional
  // yields a temporary copy, which lives until the loop ends.
  for (const json::Value& call : calls ? *calls : json::Array{}) {
    const json::Value* function = call.find("function");
    blocks.push_back(wire::object({{"id", fields::string_or(call, "id")},
                                   {"input", call_input(call)},
                                   {"name", function ? fields::string_or(*function, "name") : std::string()},
                                   {"type", "tool_use"}}));
  }
  return blocks;
}

// Images come first and the text last. The text block is added even when empty, so the result has
// at least one block.
json::Array user_blocks(const json::Value* content, std::string text) {
  json::Array blocks;
  for (const store::ImagePart& image : content ? image_parts(*content) : std::vector<store::ImagePart>{}) {
    blocks.push_back(
        wire::object({{"source", wire::object({{"data", image.data}, {"media_type", image.media}, {"type", "base64"}})},
                      {"type", "image"}}));
  }
  blocks.push_back(text_block(std::move(text)));
  return blocks;
}

// Appends the blocks as an entry of `role`, or to the last entry when that
// has the same role.
void add_entry(json::Array& entries, const std::string& role, json::Array blocks) {
  // The API expects the results of parallel tool calls together in the next user entry. Two tool
  // messages after an assistant message thus become one user entry with two tool_result blocks,
  // and a user message after them adds its blocks to the same entry.
  if (!entries.empty() && fields::string_or(entries.back(), "role") == role) {
    // The lookup is not checked because entries are created only below, with a content array in
    // each.
    json::Array& content = entries.back().as_object().find("content")->as_array();
    for (json::Value& b : blocks) content.push_back(std::move(b));
    return;
  }
  entries.push_back(wire::object({{"content", std::move(blocks)}, {"role", role}}));
}

// Lifts the fields out of the nested function object and renames "parameters" to "input_schema". A
// missing field is still written, with a default-constructed value.
json::Value tool_definition(const json::Value& tool) {
  const json::Value* function = tool.find("function");
  const auto copy = [function](std::string_view key) {
    const json::Value* v = function ? function->find(key) : nullptr;
    return v ? *v : json::Value();
  };
  return wire::object(
      {{"description", copy("description")}, {"input_schema", copy("parameters")}, {"name", copy("name")}});
}

// The "xhigh" effort is not used for the 4.6 class, so there "extra" and "high" both give "high".
// Any tier not named here, "off" included, gives "low". The result may point into `tier`, which
// must outlive it.
std::string_view adaptive_effort(std::string_view tier, bool v4_6) {
  if (tier == "max" || tier == "high" || tier == "medium") return tier;
  if (tier == "extra") return v4_6 ? "high" : "xhigh";
  return "low";
}

// Expects a body that already holds the plain max_tokens, which the last line replaces. The early
// returns leave that limit as it was, since they request no thinking.
void put_thinking_options(json::Value& body, const Model& model, std::uint32_t max_tokens) {
  const auto tier = thinking_tier(model.reasoning);
  if (!tier) return;
  const std::uint32_t budget = thinking_budget(model.reasoning);
  if (thinking_protocol(model) == "claude-budget") {
    // On the budget protocol a zero budget means that no thinking field is sent at all.
    if (budget == 0) return;
    wire::put(body, "thinking", wire::object({{"budget_tokens", budget}, {"type", "enabled"}}));
  } else if (*tier == "off") {
    // With adaptive models "off" is expressed as low effort without a thinking field.
    wire::put(body, "output_config", wire::object({{"effort", "low"}}));
    return;
  } else {
    const bool v4_6 = claude_model_class(model.model_id) == ClaudeModelClass::kV4_6;
    json::Value thinking = wire::object({{"type", "adaptive"}});
    if (!v4_6) wire::put(thinking, "display", "summarized");
    wire::put(body, "thinking", std::move(thinking));
    wire::put(body, "output_config", wire::object({{"effort", adaptive_effort(*tier, v4_6)}}));
  }
  // Thinking tokens count towards max_tokens in this API, so without the raise they would eat into
  // the room for the visible answer.
  wire::put(body, "max_tokens", wire::raised_limit(max_tokens, budget));
}

}  // namespace

json::Value build_anthropic_request(const Model& model, std::span<const ChatMessage> messages, const json::Value& tools,
                                    std::uint32_t max_tokens) {
  std::vector<std::string> system;
  json::Array entries;
  for (const ChatMessage& m : messages) {
    const std::string role = fields::string_or(m, "role");
    const json::Value* content = m.find("content");
    std::string text = content ? content_text(*content) : std::string();
    // The API takes system text as a top-level field, not as a message, so these texts are
    // collected from any position. For user, system, user the two user messages become neighbours
    // and end up in one entry.
    if (role == "system" || role == "developer") {
      system.push_back(std::move(text));
    } else if (role == "assistant") {
      json::Array blocks = assistant_blocks(m, std::move(text));
      if (!blocks.empty()) add_entry(entries, role, std::move(blocks));
    } else if (role == "tool") {
      // Tool results travel under the user role here, tied to their call by tool_use_id.
      add_entry(entries, "user",
                {wire::object({{"content", std::move(text)},
                               {"tool_use_id", fields::string_or(m, "tool_call_id")},
                               {"type", "tool_result"}})});
    } else {
      add_entry(entries, role, user_blocks(content, std::move(text)));
    }
  }

  json::Value body = wire::object({
      {"max_tokens", max_tokens},
      {"model", model.model_id},
      {"stream", true},
  });
  wire::put(body, "messages", std::move(entries));
  if (!system.empty()) wire::put(body, "system", wire::joined(system, "\n\n"));
  // Both tool fields are set together or not at all.
  if (const json::Array* offered = wire::offered_tools(tools)) {
    json::Array definitions;
    for (const json::Value& tool : *offered) definitions.push_back(tool_definition(tool));
    wire::put(body, "tool_choice", wire::object({{"type", "auto"}}));
    wire::put(body, "tools", std::move(definitions));
  }
  // Runs last because it overwrites max_tokens in the finished body.
  put_thinking_options(body, model, max_tokens);
  return body;
}

ChatReply parse_anthropic_response(const json::Value& answer) {
  std::string text;
  std::string thinking;
  json::Array calls;
  const json::Array* blocks = fields::array_of(answer, "content");
  for (const json::Value& block : blocks ? *blocks : json::Array{}) {
    const std::string* type = fields::string_of(block, "type");
    // Blocks without a type, or of a type not handled below, are skipped and do not fail the
    // parse.
    if (!type) continue;
    if (*type == "text") {
      text += fields::string_or(block, "text");
    } else if (*type == "thinking") {
      thinking += fields::string_or(block, "thinking");
    } else if (*type == "tool_use") {
      // The reverse of call_input: the input value is written back as compact JSON text. A block
      // without input gives the text "null".
      const json::Value* input = block.find("input");
      calls.push_back(wire::tool_call(fields::string_or(block, "id"), fields::string_or(block, "name"),
                                      input ? json::to_compact(*input) : std::string("null")));
    }
  }
  ChatReply reply{wire::assistant_reply(std::move(text), std::move(calls), thinking), {}};
  if (const json::Value* usage = answer.find("usage")) {
    // The API reports cached tokens apart from input_tokens. With 100 input, 2000 cache read and
    // 300 cache creation tokens the input is 2400, and 50 output tokens make a total of 2450.
    reply.usage.input = fields::count_of(*usage, "input_tokens") + fields::count_of(*usage, "cache_read_input_tokens") +
                        fields::count_of(*usage, "cache_creation_input_tokens");
    reply.usage.output = fields::count_of(*usage, "output_tokens");
    reply.usage.total = reply.usage.input + reply.usage.output;
  }
  return reply;
}

}  // namespace vexa::agent::model
