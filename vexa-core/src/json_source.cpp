/*
 * Words the read errors that concern a value's kind or content. A Value is first reduced to a
 * Scalar, so both describe() overloads share one switch, and the Source helpers pass the text to
 * the virtual error(), which adds any position.
 */
#include "vexa-core/src/json_source.hpp"

#include <algorithm>

namespace vexa::core::json {

std::string describe(const Scalar& s, NumberForm float_text) {
  switch (s.kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return s.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::kUnsigned: return describe_unsigned(s.u);
    case Kind::kSigned: return describe_signed(s.i);
    case Kind::kFloat: return describe_float(s.f, float_text);
    case Kind::kString: return describe_string(s.str);
    case Kind::kArray: return "sequence";
    case Kind::kObject: return "map";
  }
  return "null";
}

Scalar scalar_of(const Value& v) {
  Scalar s;
  s.kind = v.kind();
  switch (v.kind()) {
    case Kind::kBool: s.boolean = v.as_bool(); break;
    case Kind::kUnsigned: s.u = v.as_unsigned(); break;
    case Kind::kSigned: s.i = v.as_signed(); break;
    case Kind::kFloat: s.f = v.as_float(); break;
    case Kind::kString: s.str = v.as_string(); break;
    // Null, arrays and objects carry no payload here; describe() needs only their kind.
    default: break;
  }
  return s;
}

std::string describe(const Value& v, NumberForm float_text) { return describe(scalar_of(v), float_text); }

ReadError Source::invalid_type(const Scalar& found, std::string_view expected) {
  // The json:: qualifier is needed because the member of the same name hides the namespace
  // function.
  return error(json::invalid_type(describe(found, options_.float_text), expected));
}

ReadError Source::invalid_value(const Scalar& found, std::string_view expected) {
  return error(json::invalid_value(describe(found, options_.float_text), expected));
}

ReadResult<std::size_t> word_index(Source& s, std::string_view word, std::span<const std::string_view> words) {
  // Exact, linear match; the first of equal words wins: "b" in {"a", "b"} gives 1.
  const auto it = std::find(words.begin(), words.end(), word);
  if (it == words.end()) return std::unexpected(s.error(unknown_variant(word, words)));
  return static_cast<std::size_t>(it - words.begin());
}

ReadError detached(std::string message) {
  // Position fields keep their defaults until Source::place() fills them.
  ReadError e;
  e.message = std::move(message);
  return e;
}

}  // namespace vexa::core::json
