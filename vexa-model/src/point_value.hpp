#pragma once

#include "vexa-model/src/model_base.hpp"
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "vexa-core/src/json_codec.hpp"

// The single process value shared by screen points, tag initial values, live
// frames and read answers, and the access word of points and tags.
namespace vexa::model {

// A process value: a boolean, a number (always held as a double), a text, or
// null. Owners that may hold no value keep a std::optional<PointValue>; the
// writers put absent and Null alike as null.
struct PointValue {
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  std::variant<bool, double, std::string, Null> v = Null{};

  PointValue() = default;
  PointValue(bool b) : v(b) {}
  PointValue(double d) : v(d) {}
  PointValue(std::string s) : v(std::move(s)) {}
  PointValue(const char* s) : v(std::string(s)) {}
  PointValue(Null n) : v(n) {}

  friend bool operator==(const PointValue&, const PointValue&) = default;
};

// What a point or tag permits; nothing in the system writes to a device
// because of it.
enum class TagAccess { kReadOnly, kReadWrite };

inline constexpr std::string_view kTagAccessWords[] = {"read_only", "read_write"};
inline std::span<const std::string_view> json_words(std::type_identity<TagAccess>) { return kTagAccessWords; }

// Writes `key` and the value (null when absent or Null) into the object that
// `sink` is writing: `value` of points, `initial_value` of tags, values of
// frames and read answers. Numbers take the sink's number form.
void write_point_value_field(json::Sink& sink, std::string_view key, const std::optional<PointValue>& value);

// Writes the key `access` and its word.
void write_access_field(json::Sink& sink, TagAccess access);

}  // namespace vexa::model

// Read from one whole JSON value, tried as boolean, number, text and null in
// this order; an array or an object is "data did not match any variant of
// untagged enum PointValue".
template <>
struct vexa::core::json::Codec<vexa::model::PointValue> {
  static Status read(Source& s, vexa::model::PointValue& out);
  static void write(Sink& k, const vexa::model::PointValue& v);
};
