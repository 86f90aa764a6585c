/*
 * Declares sample records and binds each to its JSON shape through a json_record overload, which
 * pairs keys with member pointers. The overloads take an empty std::type_identity tag, so
 * argument-dependent lookup finds them from the record's namespace, and each builds its
 * description once in a function-local static and returns a reference to it. Records nest: a
 * screen holds a canvas and units, units hold points, and a point may hold a reading. Enums supply
 * word lists, a variant of steps supplies a tagged description, and the reading has a hand-written
 * codec.
 */
#pragma once

// Small records shaped like the screen document and the tag record, declared
// the way the record readers of the system declare theirs.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexa-core/src/json_document.hpp"

namespace vexa::core::json::demo {

enum class Access { kReadOnly, kReadWrite };
// Position is the only link between a word and its enumerator, so the list must keep the enum's
// order: "read_write" stands at index 1, the value of kReadWrite. Inserting an enumerator in the
// middle without its word would shift the later ones.
inline constexpr std::string_view kAccessWords[] = {"read_only", "read_write"};
inline std::span<const std::string_view> json_words(std::type_identity<Access>) { return kAccessWords; }

enum class TagKind { kIo, kInternal, kCalc, kSystem };
inline constexpr std::string_view kTagKindWords[] = {"io", "internal", "calc", "system"};
inline std::span<const std::string_view> json_words(std::type_identity<TagKind>) { return kTagKindWords; }

// A process value: a boolean, a number or a text (tried in that order).
struct Reading {
  std::variant<bool, double, std::string> v;
  // Variants compare the held alternative first, so a Reading of true differs from one of 1.0. A
  // default Reading holds false, the first alternative.
  friend bool operator==(const Reading&, const Reading&) = default;
};

struct Canvas {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::string theme = "dark";
};

// Both Screen and Launch embed a Canvas, so a change to this description alters how both of them
// are read.
inline const RecordOf<Canvas>& json_record(std::type_identity<Canvas>) {
  static const auto r = Record::of<Canvas>("Canvas",
                                           {
                                               field<&Canvas::width>("width"),
                                               field<&Canvas::height>("height"),
                                               field<&Canvas::theme>("theme"),
                                           })
                            .positional();
  return r;
}

struct Point {
  std::string id;
  std::string label;
  std::optional<Reading> value;
  std::string unit;
  std::optional<double> sp;
  // Plain text, unlike access, so no word list limits what it may hold.
  std::string kind = "analog";
  std::optional<std::string> tag;
  Access access = Access::kReadOnly;
  Object extra;
};

// The name given here is "PointDef", not the C++ type name, so it can't be derived from the type.
// Of the three optional members, only value is marked null_when_absent; sp and tag are declared
// without it.
inline const RecordOf<Point>& json_record(std::type_identity<Point>) {
  static const auto r = Record::of<Point>("PointDef",
                                          {
                                              required<&Point::id>("id"),
                                              required<&Point::label>("label"),
                                              field<&Point::value>("value").null_when_absent(),
                                              field<&Point::unit>("unit"),
                                              field<&Point::sp>("sp"),
                                              field<&Point::kind>("kind"),
                                              field<&Point::tag>("tag"),
                                              field<&Point::access>("access"),
                                          })
                            .keep_extra<&Point::extra>();
  return r;
}

struct Unit {
  std::string id;
  std::string name;
  // Optional, so an order that was not given stays distinct from an order of 0.
  std::optional<std::int32_t> order;
  // A std::map iterates by key, so the order of the entries in the document is not kept here.
  std::map<std::string, std::string> status_map;
  // The array type fixes the count at two numbers; a pair is either there as a whole or absent.
  std::optional<std::array<double, 2>> anchor;
  std::vector<Point> points;
  Object extra;
};

inline const RecordOf<Unit>& json_record(std::type_identity<Unit>) {
  static const auto r = Record::of<Unit>("Unit",
                                         {
                                             required<&Unit::id>("id"),
                                             required<&Unit::name>("name"),
                                             field<&Unit::order>("order"),
                                             field<&Unit::status_map>("status_map"),
                                             field<&Unit::anchor>("anchor"),
                                             field<&Unit::points>("points"),
                                         })
                            .keep_extra<&Unit::extra>();
  return r;
}

struct Screen {
  std::string id;
  std::string title;
  Canvas canvas;
  std::vector<Unit> units;
  // Held as a generic Value, so no record description constrains what is inside.
  std::optional<Value> meta;
  Object extra;
};

inline const RecordOf<Screen>& json_record(std::type_identity<Screen>) {
  // Only id is required. The canvas and the units are read through their own descriptions, so each
  // level decides for itself what happens to undeclared keys: the screen keeps them in extra, the
  // canvas does not.
  static const auto r = Record::of<Screen>("Screen",
                                           {
                                               required<&Screen::id>("id"),
                                               field<&Screen::title>("title"),
                                               field<&Screen::canvas>("canvas"),
                                               field<&Screen::units>("units"),
                                               field<&Screen::meta>("meta"),
                                           })
                            .keep_extra<&Screen::extra>();
  return r;
}

struct Tag {
  std::string name;
  std::string group = "默认分组";
  TagKind kind = TagKind::kIo;
  // The type limits this to 0 to 255, so 256 does not fit.
  std::optional<std::uint8_t> decimals;
  // Unsigned 64-bit, so it can hold 18446744073709551615, which a double can't represent exactly.
  std::uint64_t poll_interval_ms = 1000;
  std::optional<double> lo;
};

inline const RecordOf<Tag>& json_record(std::type_identity<Tag>) {
  static const auto r = Record::of<Tag>("Tag",
                                        {
                                            required<&Tag::name>("name"),
                                            field<&Tag::group>("group"),
                                            field<&Tag::kind>("kind"),
                                            field<&Tag::decimals>("decimals"),
                                            field<&Tag::poll_interval_ms>("poll_interval_ms"),
                                            field<&Tag::lo>("lo"),
                                        })
                            .positional();
  return r;
}

// A display range whose check hook wants the upper end above the lower.
struct Scale {
  double lo = 0;
  double hi = 100;
};

// Compares two members, which no single field can do alone. Equal ends are refused too: lo 100
// with hi 100 fails, while the defaults 0 and 100 pass. The error is put on "hi", whichever of the
// two was the wrong one.
inline Status check_scale(const Scale& s) {
  if (s.hi <= s.lo) return field_error("hi", "上限必须大于下限");
  return {};
}

inline const RecordOf<Scale>& json_record(std::type_identity<Scale>) {
  static const auto r = Record::of<Scale>("Scale",
                                          {
                                              field<&Scale::lo>("lo"),
                                              field<&Scale::hi>("hi"),
                                          })
                            .positional()
                            .check(&check_scale);
  return r;
}

// A request body that carries a tag under a key, for error paths.
struct TagBody {
  // The key is "template", a C++ keyword, so the member needs another name.
  Tag tmpl;
  std::vector<std::string> names;
  std::vector<Scale> scales;
};

inline const RecordOf<TagBody>& json_record(std::type_identity<TagBody>) {
  static const auto r = Record::of<TagBody>("TagBody", {
                                                           required<&TagBody::tmpl>("template"),
                                                           field<&TagBody::names>("names"),
                                                           field<&TagBody::scales>("scales"),
                                                       });
  return r;
}

// A program entry that refuses undeclared keys; the window it names skips
// them, as every record does that does not ask otherwise.
struct Launch {
  std::string command;
  // An absent list and an empty list are different values here: nullopt against a vector of size
  // zero.
  std::optional<std::vector<std::string>> args;
  Canvas window;
};

// refuse_unknown applies to the keys of this object alone; it does not reach into the window,
// whose own description decides.
inline const RecordOf<Launch>& json_record(std::type_identity<Launch>) {
  static const auto r = Record::of<Launch>("Launch",
                                           {
                                               required<&Launch::command>("command"),
                                               field<&Launch::args>("args"),
                                               field<&Launch::window>("window"),
                                           })
                            .positional()
                            .refuse_unknown();
  return r;
}

// The steps of a plan: one record type per action, told apart by "action".
struct MoveTo {
  std::string to;
  std::optional<double> speed;
  Object extra;
};

inline const RecordOf<MoveTo>& json_record(std::type_identity<MoveTo>) {
  static const auto r = Record::of<MoveTo>("MoveTo",
                                           {
                                               required<&MoveTo::to>("to"),
                                               field<&MoveTo::speed>("speed"),
                                           })
                            .keep_extra<&MoveTo::extra>();
  return r;
}

struct Wait {
  std::uint32_t ms = 0;
};

inline const RecordOf<Wait>& json_record(std::type_identity<Wait>) {
  static const auto r = Record::of<Wait>("Wait", {field<&Wait::ms>("ms")});
  return r;
}

struct Say {
  std::string text;
};

inline const RecordOf<Say>& json_record(std::type_identity<Say>) {
  static const auto r = Record::of<Say>("Say", {required<&Say::text>("text")});
  return r;
}

using Step = std::variant<MoveTo, Wait, Say>;

// The action words follow the order of the variant's alternatives: "move" is MoveTo, "wait" is
// Wait, "say" is Say. A new step must be added at the same position in both lists, or an action
// would be read as the wrong type.
inline const TaggedOf<Step>& json_tagged(std::type_identity<Step>) {
  static const TaggedOf<Step> t("Step", "action", {"move", "wait", "say"});
  return t;
}

struct Plan {
  std::string name;
  std::vector<Step> steps;
};

inline const RecordOf<Plan>& json_record(std::type_identity<Plan>) {
  static const auto r = Record::of<Plan>("Plan", {
                                                     field<&Plan::name>("name"),
                                                     field<&Plan::steps>("steps"),
                                                 });
  return r;
}

}  // namespace vexa::core::json::demo

// The untagged reading: the value is taken whole and then tried as each
// variant; an array or an object fits none.
template <>
struct vexa::core::json::Codec<vexa::core::json::demo::Reading> {
  // Taking the whole value first means its kind can be looked at without rewinding the source. A
  // failure inside value() is passed on unchanged, so broken JSON keeps its own message instead of
  // the mismatch text.
  static Status read(Source& s, demo::Reading& out) {
    auto v = s.value();
    if (!v) return std::unexpected(std::move(v.error()));
    switch (v->kind()) {
      case Kind::kBool: out.v = v->as_bool(); return {};
      case Kind::kString: out.v = v->as_string(); return {};
      case Kind::kArray:
      case Kind::kObject:
      case Kind::kNull: return std::unexpected(detached(untagged_mismatch("Reading")));
      // The remaining kinds are the numbers: unsigned, signed and floating values are all stored
      // as double, so whether the document wrote an integer is not remembered.
      default: out.v = v->as_double(); return {};
    }
  }
  static void write(Sink& k, const demo::Reading& r) {
    // Each alternative is matched by its exact type, with text as the last branch. A new
    // alternative in the variant needs a branch of its own, or it would end up in the call to
    // string().
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, bool>) {
            k.boolean(x);
          } else if constexpr (std::is_same_v<X, double>) {
            k.number(x);
          } else {
            k.string(x);
          }
        },
        r.v);
  }
};
