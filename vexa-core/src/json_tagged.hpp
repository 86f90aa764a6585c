#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_declared.hpp"

// Internally tagged variants: {"action": "move", "to": "P1"} selects one
// record type of a std::variant by the word of one member, the tag.
namespace vexa::core::json {

template <typename V>
class TaggedOf;

// A variant with a declaration: an overload
// `const TaggedOf<V>& json_tagged(std::type_identity<V>)` found by ADL (put
// it in the namespace of the alternatives).
template <typename V>
concept HasTagged = requires {
  { json_tagged(std::type_identity<V>{}) } -> std::same_as<const TaggedOf<V>&>;
};

// The untyped part of a tagged-variant declaration.
class Tagged {
 public:
  std::string_view name() const { return name_; }
  std::string_view tag_key() const { return tag_key_; }
  std::span<const std::string_view> words() const { return words_; }
  const std::string& expecting() const { return expecting_; }  // "internally tagged enum Name"

  bool is_positional() const { return positional_; }

  // The index of the alternative the tag of the object at hand names. A
  // value that is not an object (nor, for a positional variant, an array)
  // is "invalid type: ..., expected internally tagged enum Name"; see
  // Source::tag() for the errors of the tag.
  ReadResult<std::size_t> read_tag(Source& src) const;
  // The array form: enters the array at hand and reads its first element as
  // the word. An empty array is "missing field `key`", a first element that
  // is no string "invalid type: ..., expected variant identifier", another
  // word "unknown variant ...".
  ReadResult<std::size_t> read_array_tag(Source& src) const;

  // What is wrong with the declaration: an empty tag key, a word given
  // twice, an empty word, an alternative that declares the tag key as a
  // member of its own.
  std::vector<std::string> faults(std::span<const Record* const> alternatives) const;

 protected:
  Tagged(std::string_view name, std::string_view tag_key, std::vector<std::string_view> words);

  bool positional_ = false;

 private:
  std::string_view name_;
  std::string_view tag_key_;
  std::vector<std::string_view> words_;
  std::string expecting_;
};

// The declaration of variant V, every alternative a record type, in the
// namespace of the alternatives:
//
//   using Step = std::variant<Move, Wait>;
//   const json::TaggedOf<Step>& json_tagged(std::type_identity<Step>) {
//     static const json::TaggedOf<Step> t("Step", "action", {"move", "wait"});
//     return t;
//   }
//
// One word per alternative, in the order of the alternatives; `name`, the
// key and the words must outlive the declaration (string literals).
// Reading: an object whose tag names the alternative, whose other members
// are read as that record (the tag never reaches its extra member); the tag
// may stand anywhere in the object. A positional variant also reads an array
// of the word and then the alternative's members in declared order (see
// positional()). Writing: the tag first, then the members of the
// alternative. Every declaration is listed by declared().
template <typename... A>
class TaggedOf<std::variant<A...>> : public Tagged {
  static_assert((HasRecord<A> && ...), "every alternative of a tagged variant is a declared record");

 public:
  using Variant = std::variant<A...>;

  template <std::size_t N>
  TaggedOf(std::string_view name, std::string_view tag_key, const std::string_view (&words)[N])
      : Tagged(name, tag_key, std::vector<std::string_view>(words, words + N)) {
    static_assert(N == sizeof...(A), "one word per alternative");
    (void)registered_;
  }

  // The variant is also read from an array ["word", member, ...]: the
  // members of the alternative by position, missing trailing ones
  // defaulted. A missing required one is "invalid length {given}, expected
  // struct variant Name::Alternative with N elements"; elements beyond the
  // members are "invalid length {after the word}, expected N elements in
  // sequence".
  TaggedOf positional() && {
    positional_ = true;
    return std::move(*this);
  }

  Status read(Source& src, Variant& out) const {
    if (is_positional()) {
      auto shape = src.peek();
      if (!shape) return std::unexpected(std::move(shape.error()));
      if (*shape == Shape::kArray) {
        auto index = read_array_tag(src);
        if (!index) return std::unexpected(std::move(index.error()));
        return kArrayReaders[*index](src, out, name());
      }
    }
    auto index = read_tag(src);
    if (!index) return std::unexpected(std::move(index.error()));
    return kReaders[*index](src, out, tag_key());
  }

  void write(Sink& sink, const Variant& v) const {
    assert(!v.valueless_by_exception());
    sink.begin_object();
    sink.key(tag_key());
    sink.string(words()[v.index()]);
    std::visit([&](const auto& a) { detail::write_members(sink, record_of<std::decay_t<decltype(a)>>(), &a); }, v);
    sink.end_object();
  }

  std::vector<std::string> faults() const {
    const std::array<const Record*, sizeof...(A)> records = {&record_of<A>()...};
    return Tagged::faults(records);
  }

 private:
  template <typename R>
  static const Record& record_of() {
    return json_record(std::type_identity<R>{});
  }

  template <std::size_t I>
  static Status read_alternative(Source& src, Variant& out, std::string_view tag) {
    auto& alternative = out.template emplace<I>();
    using R = std::variant_alternative_t<I, Variant>;
    return detail::read_tagged_record(src, record_of<R>(), &alternative, tag);
  }

  template <std::size_t I>
  static Status read_elements(Source& src, Variant& out, std::string_view enum_name) {
    auto& alternative = out.template emplace<I>();
    using R = std::variant_alternative_t<I, Variant>;
    return detail::read_tagged_elements(src, record_of<R>(), &alternative, enum_name);
  }

  using Reader = Status (*)(Source&, Variant&, std::string_view);
  static constexpr std::array<Reader, sizeof...(A)> kReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, sizeof...(A)>{&read_alternative<I>...};
  }
  (std::index_sequence_for<A...>{});
  static constexpr std::array<Reader, sizeof...(A)> kArrayReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, sizeof...(A)>{&read_elements<I>...};
  }
  (std::index_sequence_for<A...>{});

  static Declared visit() {
    const TaggedOf& t = json_tagged(std::type_identity<Variant>{});
    return Declared{std::string(t.name()), t.faults()};
  }
  // Lists the variant when its declaration is compiled into the program.
  static inline const bool registered_ = [] {
    if constexpr (HasTagged<Variant>) {
      return detail::add_declaration(&visit);
    } else {
      return false;
    }
  }();
};

// Any type with a json_tagged() overload; it must be the declaration of
// exactly that type.
template <typename V>
concept DeclaresTagged = requires {
  json_tagged(std::type_identity<V>{});
};

template <DeclaresTagged V>
struct Codec<V> {
  static_assert(HasTagged<V>, "json_tagged(std::type_identity<V>) must return const json::TaggedOf<V>&");
  static Status read(Source& s, V& out) { return json_tagged(std::type_identity<V>{}).read(s, out); }
  static void write(Sink& k, const V& v) { json_tagged(std::type_identity<V>{}).write(k, v); }
};

}  // namespace vexa::core::json
