#pragma once

#include <cstddef>
#include <cstdint>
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

// The text of the value at `path` in the JSON document `doc` (UTF-8
// checked), found without building the document: nothing when the path
// leads nowhere (a repeated member name counts with its last value, as when
// the document is parsed), an error when `doc` is not JSON.
std::expected<std::optional<std::string_view>, std::monostate> find_path(std::string_view doc,
                                                                         const std::vector<PathStep>& path);

// At most 200 characters of `text` for a reason, "…" marking a cut.
std::string shown_text(std::string_view text);

using DataType = driver_kit::DataType;

// The value a message gives a tag of `type` at `address`: a number, a
// boolean or a text; else the Chinese reason why it gives none. Without a
// path the payload is read as it is (a plain number, true/false/1/0, or
// text); with a path it must be JSON holding that path. A text is cut to
// `max_text` bytes (at a character boundary); `cut` then tells the size it had.
std::expected<json::Value, std::string> decode_payload(std::string_view payload, const Address& address, DataType type,
                                                       std::size_t max_text = SIZE_MAX, std::size_t* cut = nullptr);

}  // namespace vexa::plugin::mqtt
