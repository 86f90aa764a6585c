#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugins/kit/src/driver_records.hpp"
#include "vexa-core/src/json_value.hpp"

// The address of an MQTT tag: a topic, optionally followed by "#" and a
// path into the message's JSON ("plant/line1/meter7#$.power.kw"), and the
// decoding of a message into a tag's value. Pure; any thread.
namespace vexa::plugin::mqtt {

namespace json = core::json;

// One step of a JSON path: a member name or an array index.
using PathStep = std::variant<std::string, std::size_t>;

struct Address {
  std::string topic;
  std::string path_text;       // as written, "$.power.kw"; empty without a path
  std::vector<PathStep> path;  // the steps after "$"
  bool has_path() const { return !path_text.empty(); }
};

// Reads an address. A tag's own topic holds no wildcard ("+", or "#" other
// than the one that starts the path); a path starts with "$" and goes on
// with ".name", "['name']", "[\"name\"]" or "[index]" steps. Errors are the
// Chinese reason shown for the tag.
std::expected<Address, std::string> parse_address(std::string_view text);

// The value at `path` in `doc`, or nullptr.
const json::Value* find_path(const json::Value& doc, const std::vector<PathStep>& path);

using DataType = driver_kit::DataType;

// The value a message gives a tag of `type` at `address`: a number, a
// boolean or a text; else the Chinese reason why it gives none. Without a
// path the payload is read as it is (a plain number, true/false/1/0, or
// text); with a path it must be JSON holding that path.
std::expected<json::Value, std::string> decode_payload(std::string_view payload, const Address& address, DataType type);

}  // namespace vexa::plugin::mqtt
