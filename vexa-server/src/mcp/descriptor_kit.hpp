#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "vexa-core/src/json_value.hpp"

// The builders of MCP tool descriptors: property schemas, input schemas and
// the descriptor itself, every object with its members in byte order.
// Pure; any thread.
namespace vexa::server::mcp {

struct Hints {
  bool read_only;
  bool destructive;
  bool idempotent;
};
inline constexpr Hints kReadOnly{true, false, true};
inline constexpr Hints kWritesIdempotent{false, false, true};
inline constexpr Hints kWrites{false, false, false};

// A named property schema.
using Property = std::pair<std::string_view, core::json::Value>;

// {"description", "type"}.
Property prop(std::string_view name, std::string_view type, std::string_view description);
// An array of `item_type` items.
Property list_prop(std::string_view name, std::string_view item_type, std::string_view description);
// A string out of `words`.
Property enum_prop(std::string_view name, std::initializer_list<std::string_view> words, std::string_view description);
Property enum_prop(std::string_view name, std::span<const std::string_view> words, std::string_view description);
// The same without a description.
Property bare_enum_prop(std::string_view name, std::initializer_list<std::string_view> words);
// An array of strings out of `words`; the item schema has no description.
Property enum_list_prop(std::string_view name, std::initializer_list<std::string_view> words,
                        std::string_view description);

// {"type": "object", "properties", "required"}; `required` is left out when
// empty.
core::json::Value schema(std::initializer_list<Property> properties, std::initializer_list<std::string_view> required);
// No arguments at all: empty `properties` and `additionalProperties` false.
core::json::Value closed_schema();

// The descriptor {"annotations" (the three hints), "description",
// "inputSchema", "name", "title", "x_category"}.
core::json::Value tool(std::string_view name, std::string_view title, std::string_view category, Hints hints,
                       std::string_view description, core::json::Value input_schema);

}  // namespace vexa::server::mcp
