/*
 * Splits a streamed model answer into server-sent events and rebuilds one JSON answer from them,
 * with a fold for each wire style. SseCollector turns lines into events; its user feeds it line by
 * line and asks finish() for the rest at the end. The folds walk a span of such events, parse the
 * data as JSON, skip what does not parse, and gather the pieces in a local ChatFold, AnthropicFold
 * or kept response that is moved out as the answer. An error reported inside the stream ends a
 * fold at once, and the pieces gathered so far are dropped.
 */
#include "vexa-agent/src/stream_events.hpp"

#include <vector>

#include <fmt/format.h>

#include "vexa-agent/src/json_fields.hpp"
#include "vexa-agent/src/wire_common.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::agent::model {

namespace json = core::json;

// The lines "event: x", "data: a", "data:b" and an empty one give one event named x whose data is
// "a", a line feed and "b". An empty line without data dispatches nothing but still drops the
// name, so it cannot stick to a later event.
std::optional<SseEvent> SseCollector::line(std::string_view line) {
  if (line.empty()) {
    std::optional<SseEvent> out = has_data_ ? dispatch() : std::nullopt;
    event_.clear();
    return out;
  }
  // Neither known field fits in fewer bytes: "data:" alone is five, and it counts as an empty data
  // line.
  if (line.size() < 5) return std::nullopt;
  if (line.starts_with("data:")) {
    std::string_view rest = line.substr(5);
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    // The flag decides, not data_.empty(): a first empty data line still counts as a line, so the
    // next one must be joined to it with a line feed.
    if (has_data_) data_ += '\n';
    data_ += rest;
    has_data_ = true;
  } else if (line.size() >= 6 && line.starts_with("event:")) {
    event_ = core::trim_unicode(line.substr(6));
  }
  return std::nullopt;
}

// A body may end without the closing empty line, and its last event would be lost without this
// call. A second call returns none, since dispatch() clears the flag.
std::optional<SseEvent> SseCollector::finish() { return has_data_ ? dispatch() : std::nullopt; }

std::optional<SseEvent> SseCollector::dispatch() {
  SseEvent out{std::move(event_), std::move(data_)};
  // A moved-from string has no guaranteed content, so both are cleared before the next event is
  // gathered.
  event_.clear();
  data_.clear();
  has_data_ = false;
  return out;
}

std::optional<std::string> error_text_of_body(const json::Value& answer) {
  const json::Value* error = answer.find("error");
  if (!error || error->is_null()) return std::nullopt;
  if (const std::string* message = fields::string_of(*error, "message")) return *message;
  // A bare string such as {"error": "busy"} comes out with its JSON quotes.
  return json::to_compact(*error);
}

void append_text(json::Value& object, std::string_view key, const json::Value* piece) {
  if (object.is_null()) object = json::Object();
  if (object.kind() != json::Kind::kObject) return;
  // Works on a copy of the old text and writes it back, so the member is a string afterwards even
  // when the piece is missing or of another kind.
  std::string text = fields::string_or(object, key);
  if (piece && piece->kind() == json::Kind::kString) text += piece->as_string();
  object.as_object().insert_or_assign(std::string(key), std::move(text));
}

namespace {

std::unexpected<core::Error> peer_failure(std::string text) {
  return core::fail(std::move(text), core::ErrorKind::kPeer);
}

bool is_done_marker(std::string_view data) { return core::trim_unicode(data) == "[DONE]"; }

// The event's data as JSON, or none when it is no JSON.
std::optional<json::Value> parsed(const SseEvent& event) {
  auto value = json::parse_value(event.data);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The type of a parsed event: its `type` member, else the "event:" name.
std::string_view type_of(const json::Value& value, const SseEvent& event) {
  // The view points into `value` or `event`, so both must outlive it; the folds keep them for the
  // whole loop pass.
  const std::string* type = fields::string_of(value, "type");
  return type ? std::string_view(*type) : std::string_view(event.event);
}

// An index member when it is a non-negative integer.
std::optional<std::uint64_t> index_of(const json::Value& v) {
  const json::Value* index = v.find("index");
  if (!index || index->kind() != json::Kind::kUnsigned) return std::nullopt;
  return index->as_unsigned();
}

// A tool call under construction. Name and arguments arrive in pieces, so `arguments` may be whole
// JSON only once the stream has ended; this fold keeps it as text and does not parse it.
struct ToolSlot {
  std::string id;
  std::string name;
  std::string arguments;
};

// Gathers the chunks of one chat answer. finish_reason and usage start as null and stay so in the
// answer when the stream names none.
struct ChatFold {
  std::string content;
  std::string reasoning;
  std::vector<ToolSlot> slots;
  json::Value finish_reason;
  json::Value usage;

  // A failure text, or none.
  std::optional<std::string> take_tool_calls(const json::Array& calls) {
    for (std::size_t p = 0; p < calls.size(); ++p) {
      const json::Value& call = calls[p];
      // A call without a usable index takes its position in this chunk's list.
      const std::uint64_t index = index_of(call).value_or(p);
      if (index > kMaxToolCallIndex) return fmt::format("工具调用序号 {} 超过 {}", index, kMaxToolCallIndex);
      // The limit is checked first, so the list holds at most 256 slots. Index 2 arriving first
      // makes three slots, with 0 and 1 empty until their own pieces come.
      if (slots.size() <= index) slots.resize(index + 1);
      ToolSlot& slot = slots[index];
      // The id is replaced, not appended, and an empty one is ignored, so a later piece with ""
      // does not wipe the id from the first piece.
      if (const std::string* id = fields::string_of(call, "id"); id && !id->empty()) slot.id = *id;
      if (const json::Value* function = call.find("function")) {
        if (const std::string* name = fields::string_of(*function, "name")) slot.name += *name;
        if (const std::string* arguments = fields::string_of(*function, "arguments")) slot.arguments += *arguments;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> take_choice(const json::Value& choice) {
    if (const json::Value* delta = choice.find("delta")) {
      if (const std::string* text = fields::string_of(*delta, "content")) content += *text;
      // The two names are alternatives for the same text; a delta that carries both as strings is
      // counted once.
      if (const std::string* text = fields::string_of(*delta, "reasoning_content")) {
        reasoning += *text;
      } else if (const std::string* alt = fields::string_of(*delta, "reasoning")) {
        reasoning += *alt;
      }
      if (const json::Array* calls = fields::array_of(*delta, "tool_calls")) {
        if (auto failed = take_tool_calls(*calls)) return failed;
      }
    }
    // A null reason means the choice is still running and must not overwrite a real one.
    if (const json::Value* reason = choice.find("finish_reason"); reason && !reason->is_null()) finish_reason = *reason;
    return std::nullopt;
  }

  json::Value answer() && {
    json::Value message = wire::object({{"role", "assistant"}});
    if (!content.empty()) {
      wire::put(message, "content", std::move(content));
    } else {
      // Without text, the content is null beside tool calls and "" when there are none.
      wire::put(message, "content", slots.empty() ? json::Value("") : json::Value());
    }
    if (!slots.empty()) {
      json::Array calls;
      calls.reserve(slots.size());
      for (ToolSlot& s : slots)
        calls.push_back(wire::tool_call(std::move(s.id), std::move(s.name), std::move(s.arguments)));
      wire::put(message, "tool_calls", std::move(calls));
    }
    if (!reasoning.empty()) wire::put(message, "reasoning_content", std::move(reasoning));
    json::Value choice = wire::object({{"finish_reason", std::move(finish_reason)}});
    wire::put(choice, "message", std::move(message));
    json::Value out = wire::object({{"usage", std::move(usage)}});
    wire::put(out, "choices", json::Array{std::move(choice)});
    return out;
  }
};

}  // namespace

core::Result<json::Value> fold_chat_completions(std::span<const SseEvent> events) {
  ChatFold fold;
  for (const SseEvent& event : events) {
    if (is_done_marker(event.data)) break;
    const auto chunk = parsed(event);
    if (!chunk) continue;
    if (auto error = error_text_of_body(*chunk)) return peer_failure(std::move(*error));
    // A later usage object replaces the earlier one and is not added to it; a null usage leaves
    // the kept one alone.
    if (const json::Value* usage = chunk->find("usage"); usage && usage->kind() == json::Kind::kObject) {
      fold.usage = *usage;
    }
    if (const json::Array* choices = fields::array_of(*chunk, "choices")) {
      for (const json::Value& choice : *choices) {
        if (auto failed = fold.take_choice(choice)) return peer_failure(std::move(*failed));
      }
    }
  }
  return std::move(fold).answer();
}

namespace {

// Members of `from` (an object) copied into `into`, which becomes an object
// first when it is none.
void merge_members(json::Value& into, const json::Value* from) {
  if (into.kind() != json::Kind::kObject) into = json::Object();
  if (!from || from->kind() != json::Kind::kObject) return;
  for (const json::Member& m : from->as_object()) into.as_object().insert_or_assign(m.key, m.value);
}

// Gathers one Anthropic message. blocks and partials share the block number as index and are
// resized together; partials holds the JSON text of a tool's input until answer() parses it.
struct AnthropicFold {
  json::Value message;
  std::vector<json::Value> blocks;
  std::vector<std::string> partials;

  void take_delta(const json::Value& event) {
    if (message.kind() != json::Kind::kObject) message = json::Object();
    merge_members(message, event.find("delta"));
    // Usage is merged member by member on a copy: {"input_tokens": 10, "output_tokens": 1} from
    // the start and {"output_tokens": 25} here give 10 and 25. Inserting the event's usage
    // directly would lose the input count.
    json::Value usage = message.find("usage") ? *message.find("usage") : json::Value();
    merge_members(usage, event.find("usage"));
    message.as_object().insert_or_assign("usage", std::move(usage));
  }

  std::optional<std::string> take_block_start(const json::Value& event) {
    // A start without an index opens a new block behind the last one.
    const std::uint64_t index = index_of(event).value_or(blocks.size());
    if (index > kMaxBlockIndex) return fmt::format("内容块序号 {} 超过 {}", index, kMaxBlockIndex);
    if (blocks.size() <= index) {
      blocks.resize(index + 1);
      partials.resize(index + 1);
    }
    const json::Value* block = event.find("content_block");
    blocks[index] = block ? *block : json::Value();
    return std::nullopt;
  }

  void take_block_delta(const json::Value& event) {
    const std::uint64_t index = index_of(event).value_or(0);
    // A delta for a block beyond the list has no start to build on and is dropped.
    if (index >= blocks.size()) return;
    const json::Value* delta = event.find("delta");
    // With no delta the type is empty and no branch below matches, so `delta` is dereferenced only
    // when it is there.
    const std::string type = delta ? fields::string_or(*delta, "type") : std::string();
    json::Value& block = blocks[index];
    if (type == "text_delta") {
      append_text(block, "text", delta->find("text"));
    } else if (type == "thinking_delta") {
      append_text(block, "thinking", delta->find("thinking"));
    } else if (type == "signature_delta") {
      append_text(block, "signature", delta->find("signature"));
    } else if (type == "input_json_delta") {
      // A piece such as {"q": is no JSON by itself, so pieces are only joined here.
      if (const std::string* piece = fields::string_of(*delta, "partial_json")) partials[index] += *piece;
    }
  }

  json::Value answer() && {
    if (message.kind() != json::Kind::kObject) return std::move(message);
    json::Array content;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      json::Value& block = blocks[i];
      // Block numbers that the stream skipped leave null entries. They are left out, so blocks 0
      // and 2 become content elements 0 and 1.
      if (block.is_null()) continue;
      // A tool call without pieces keeps the `input` its start gave; joined pieces that are no
      // JSON give {}.
      if (fields::string_or(block, "type") == "tool_use" && !partials[i].empty()) {
        auto input = json::parse_value(partials[i]);
        block.as_object().insert_or_assign("input", input ? std::move(*input) : json::Value(json::Object()));
      }
      content.push_back(std::move(block));
    }
    message.as_object().insert_or_assign("content", std::move(content));
    return std::move(message);
  }
};

}  // namespace

core::Result<json::Value> on_anthropic_event(std::span<const SseEvent> events) {
  AnthropicFold fold;
  for (const SseEvent& event : events) {
    const auto value = parsed(event);
    if (!value) continue;
    const std::string_view type = type_of(*value, event);
    if (type == "error") {
      return peer_failure(error_text_of_body(*value).value_or(json::to_compact(*value)));
    } else if (type == "message_start") {
      const json::Value* message = value->find("message");
      fold.message = message ? *message : json::Value();
    } else if (type == "message_delta") {
      fold.take_delta(*value);
    } else if (type == "content_block_start") {
      if (auto failed = fold.take_block_start(*value)) return peer_failure(std::move(*failed));
    } else if (type == "content_block_delta") {
      fold.take_block_delta(*value);
    }
  }
  // Null also when message_start carried no message; checked here because answer() would hand the
  // null back as a success.
  if (fold.message.is_null()) return peer_failure("流里没收到回答");
  return std::move(fold).answer();
}

core::Result<json::Value> on_responses_event(std::span<const SseEvent> events) {
  // The optional tells "no closing event" from a closing event without a `response`, which yields
  // a null answer instead of a failure.
  std::optional<json::Value> kept;
  for (const SseEvent& event : events) {
    const auto value = parsed(event);
    if (!value) continue;
    const std::string_view type = type_of(*value, event);
    if (type == "error") {
      // Tries the nested error, then a message at the top level, then falls back to the whole
      // event.
      if (auto text = error_text_of_body(*value)) return peer_failure(std::move(*text));
      if (const std::string* message = fields::string_of(*value, "message")) return peer_failure(*message);
      return peer_failure(json::to_compact(*value));
    }
    const json::Value* response = value->find("response");
    if (type == "response.failed") {
      return peer_failure(response ? error_text_of_body(*response).value_or("模型没答完") : "模型没答完");
    }
    if (type == "response.completed" || type == "response.incomplete") kept = response ? *response : json::Value();
  }
  if (!kept) return peer_failure("流里没收到完整的回答");
  return std::move(*kept);
}

}  // namespace vexa::agent::model
