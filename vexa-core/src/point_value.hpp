#pragma once

#include <string>
#include <variant>

#include "vexa-core/src/json_codec.hpp"

namespace vexa::core {

// A point's value: a boolean, a number (64-bit float), a text or null, in
// this order of declaration. In JSON it is untagged: true/false, a number, a
// string or null; an array or an object fits none of its variants.
struct PointValue {
  std::variant<bool, double, std::string, std::monostate> value = std::monostate{};

  static PointValue null() { return {}; }
  bool is_null() const { return std::holds_alternative<std::monostate>(value); }
  friend bool operator==(const PointValue&, const PointValue&) = default;
};

}  // namespace vexa::core

// Null reads as the null value; inside an optional member null is "none"
// before this codec is asked. Non-finite numbers are written as null.
template <>
struct vexa::core::json::Codec<vexa::core::PointValue> {
  static Status read(Source& s, PointValue& out);
  static void write(Sink& k, const PointValue& v);
};
