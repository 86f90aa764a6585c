/*
 * Builds the JSON objects and small text pieces that request bodies and replies are made of,
 * keeping no state between calls. assistant_reply() and tool_call() both go through object(),
 * which settles their key order.
 */
#include "vexa-agent/src/wire_common.hpp"

#include <algorithm>
#include <limits>

#include "vexa-agent/src/chat.hpp"

namespace vexa::agent::wire {

namespace json = core::json;

json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object out;
  out.reserve(members.size());
  // List elements are const, so each value is copied here; a key listed twice keeps its last
  // value.
  for (const auto& [key, value] : members) out.insert_or_assign(std::string(key), value);
  return out;
}

void put(json::Value& target, std::string_view key, json::Value value) {
  target.as_object().insert_or_assign(std::string(key), std::move(value));
}

std::uint32_t raised_limit(std::uint32_t max, std::uint32_t raise) {
  // The room left is compared first because the sum itself could wrap: with `max` 4294967290 the
  // room is 5, so a raise of 10 gives 4294967295.
  return raise > std::numeric_limits<std::uint32_t>::max() - max ? std::numeric_limits<std::uint32_t>::max()
                                                                 : max + raise;
}

std::uint32_t openai_thinking_raise(std::uint32_t budget) {
  constexpr std::uint32_t kMinRaise = 8192;
  return budget == 0 ? 0 : std::max(budget, kMinRaise);
}

const json::Array* offered_tools(const json::Value& tools) {
  // The pointer refers into `tools`, so it is valid only while that value lives unchanged.
  return tools.kind() == json::Kind::kArray && !tools.as_array().empty() ? &tools.as_array() : nullptr;
}

std::string data_url(const store::ImagePart& image) { return "data:" + image.media + ";base64," + image.data; }

std::string joined(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Tested by index, not by whether `out` is empty, so empty parts keep their separators: "" and
    // "a" with "," give ",a".
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

json::Value assistant_reply(std::string content, json::Array tool_calls, std::string_view thinking) {
  json::Value reply =
      object({{"content", std::move(content)}, {"role", "assistant"}, {"tool_calls", std::move(tool_calls)}});
  model::put_thinking(reply, thinking);
  return reply;
}

json::Value tool_call(std::string id, std::string name, std::string arguments) {
  return object({{"function", object({{"arguments", std::move(arguments)}, {"name", std::move(name)}})},
                 {"id", std::move(id)},
                 {"type", "function"}});
}

}  // namespace vexa::agent::wire
