#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vexa-core/src/json_value.hpp"

// Typed reads of one member of a JSON object, for the readers of loosely
// shaped model answers and chat messages: a member that is absent, or of
// another kind, or read on a value that is no object, gives the fallback.
namespace vexa::agent::fields {

// The member's text, or nullptr.
inline const std::string* string_of(const core::json::Value& v, std::string_view key) {
  const core::json::Value* m = v.find(key);
  return m && m->kind() == core::json::Kind::kString ? &m->as_string() : nullptr;
}

inline std::string string_or(const core::json::Value& v, std::string_view key, std::string_view fallback = {}) {
  const std::string* s = string_of(v, key);
  return s ? *s : std::string(fallback);
}

// The member's elements, or nullptr.
inline const core::json::Array* array_of(const core::json::Value& v, std::string_view key) {
  const core::json::Value* m = v.find(key);
  return m && m->kind() == core::json::Kind::kArray ? &m->as_array() : nullptr;
}

// A token count: a non-negative whole number written without fraction or
// exponent; anything else counts 0.
inline std::uint64_t count_of(const core::json::Value& v, std::string_view key) {
  const core::json::Value* m = v.find(key);
  return m && m->kind() == core::json::Kind::kUnsigned ? m->as_unsigned() : 0;
}

}  // namespace vexa::agent::fields
