// Declarations that must not compile: each VEXA_CASE is one slip, most of
// which would otherwise read or write a record through another type's
// members. Case 0 is the sound declaration and must compile, so that a
// failure of the other cases can only come from their slip.

#include <string>
#include <variant>

#include "vexa-core/src/json_document.hpp"

namespace fail {

namespace json = vexa::core::json;

struct Canvas {
  std::string theme;
  json::Object extra;
};

struct Theme {
  std::string name;
  json::Object extra;
};

json::Status check_theme(const Theme&) { return {}; }

#if VEXA_CASE == 0 || VEXA_CASE >= 6
const json::RecordOf<Theme>& json_record(std::type_identity<Theme>) {
  static const auto r = json::Record::of<Theme>("Theme", {json::field<&Theme::name>("name")});
  return r;
}
#endif

const json::RecordOf<Canvas>& json_record(std::type_identity<Canvas>) {
#if VEXA_CASE == 1
  // A copy of the Theme declaration that was not retyped.
  static const auto r = json::Record::of<Theme>("Theme", {json::field<&Theme::name>("name")});
#elif VEXA_CASE == 2
  // One member taken from the wrong type.
  static const auto r = json::Record::of<Canvas>("Canvas", {json::field<&Theme::name>("theme")});
#elif VEXA_CASE == 3
  static const auto r =
      json::Record::of<Canvas>("Canvas", {json::field<&Canvas::theme>("theme")}).keep_extra<&Theme::extra>();
#elif VEXA_CASE == 5
  static const auto r = json::Record::of<Canvas>("Canvas", {json::field<&Canvas::theme>("theme")}).check(&check_theme);
#else
  static const auto r = json::Record::of<Canvas>("Canvas", {json::field<&Canvas::theme>("theme")});
#endif
  return r;
}

#if VEXA_CASE == 4
// Theme's overload returns the Canvas declaration.
const json::RecordOf<Canvas>& json_record(std::type_identity<Theme>) {
  return json_record(std::type_identity<Canvas>{});
}
#endif

using Style = std::variant<Canvas, Theme>;
using Swapped = std::variant<Theme, Canvas>;

#if VEXA_CASE == 6
// A word short.
const json::TaggedOf<Style>& json_tagged(std::type_identity<Style>) {
  static const json::TaggedOf<Style> t("Style", "kind", {"canvas"});
  return t;
}
#elif VEXA_CASE == 7
// The declaration of the variant with the alternatives the other way round.
const json::TaggedOf<Swapped>& json_tagged(std::type_identity<Style>) {
  static const json::TaggedOf<Swapped> t("Style", "kind", {"theme", "canvas"});
  return t;
}
#elif VEXA_CASE == 0
const json::TaggedOf<Style>& json_tagged(std::type_identity<Style>) {
  static const json::TaggedOf<Style> t("Style", "kind", {"canvas", "theme"});
  return t;
}
#endif

}  // namespace fail

int main() {
  const std::string a = vexa::core::json::to_compact(fail::Canvas{});
#if VEXA_CASE == 0 || VEXA_CASE == 4
  const std::string b = vexa::core::json::to_compact(fail::Theme{});
  return static_cast<int>(a.size() + b.size());
#elif VEXA_CASE >= 6
  const std::string b = vexa::core::json::to_compact(fail::Style{});
  return static_cast<int>(a.size() + b.size());
#else
  return static_cast<int>(a.size());
#endif
}
