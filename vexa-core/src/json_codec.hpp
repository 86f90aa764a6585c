#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_record.hpp"

// The codecs of the value kinds that records are made of. Expected texts in
// errors: "a string", "a boolean", "f64", "u8".."u64", "i8".."i64", "a
// sequence", "a map", "an array of length N", a record's "struct Name".
namespace vexa::core::json {

namespace detail {
ReadResult<std::uint64_t> read_unsigned(Source& s, std::uint64_t max, std::string_view expected);
ReadResult<std::int64_t> read_signed(Source& s, std::int64_t min, std::int64_t max, std::string_view expected);
std::size_t capped_reserve(std::size_t hint, std::size_t element_size);
ReadError short_array(Source& s, std::size_t count, std::size_t wanted);

template <typename I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <>
struct Codec<std::string> {
  static Status read(Source& s, std::string& out);
  static void write(Sink& k, const std::string& v) { k.string(v); }
};

template <>
struct Codec<bool> {
  static Status read(Source& s, bool& out);
  static void write(Sink& k, bool v) { k.boolean(v); }
};

// Any number; an integer becomes the nearest double.
template <>
struct Codec<double> {
  static Status read(Source& s, double& out);
  static void write(Sink& k, double v) { k.number(v); }
};

// Integers written without fraction or exponent, within the type's range:
// a float is "invalid type: floating point `2.0`, expected u32", an integer
// out of range "invalid value: integer `-1`, expected u32".
template <typename I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) struct Codec<I> {
  static Status read(Source& s, I& out) {
    constexpr std::string_view name = detail::integer_name<I>();
    if constexpr (std::is_signed_v<I>) {
      auto v = detail::read_signed(s, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), name);
      if (!v) return std::unexpected(std::move(v.error()));
      out = static_cast<I>(*v);
    } else {
      auto v = detail::read_unsigned(s, std::numeric_limits<I>::max(), name);
      if (!v) return std::unexpected(std::move(v.error()));
      out = static_cast<I>(*v);
    }
    return {};
  }
  static void write(Sink& k, I v) { k.integer(v); }
};

// Any JSON value, kept as read (objects sorted).
template <>
struct Codec<Value> {
  static Status read(Source& s, Value& out);
  static void write(Sink& k, const Value& v) { k.value(v); }
};

// Null gives none; anything else is read as T. Written as T, or null.
template <typename T>
struct Codec<std::optional<T>> {
  static Status read(Source& s, std::optional<T>& out) {
    auto shape = s.peek();
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (*shape == Shape::kNull) {
      out.reset();
      auto n = s.scalar();
      if (!n) return std::unexpected(std::move(n.error()));
      return {};
    }
    return Codec<T>::read(s, out.emplace());
  }
  static void write(Sink& k, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(k, *v);
    } else {
      k.null();
    }
  }
};

// "a sequence"; each element by T, an error naming its index in the path.
template <typename T>
struct Codec<std::vector<T>> {
  static Status read(Source& s, std::vector<T>& out) {
    auto shape = s.peek();
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (*shape != Shape::kArray) return std::unexpected(s.invalid_type("a sequence"));
    if (auto st = s.enter_array(); !st) return st;
    out.clear();
    out.reserve(detail::capped_reserve(s.size_hint(), sizeof(T)));
    for (std::size_t i = 0;; ++i) {
      auto more = s.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto st = Codec<T>::read(s, out.emplace_back()); !st) {
        ReadError e = std::move(st.error());
        s.place(e);
        e.prepend_index(i);
        return std::unexpected(std::move(e));
      }
    }
    return s.leave_array();
  }
  static void write(Sink& k, const std::vector<T>& v) {
    k.begin_array();
    for (const T& e : v) Codec<T>::write(k, e);
    k.end_array();
  }
};

// "a map" from text to T, ordered by key; a repeated key keeps its last value.
template <typename T>
struct Codec<std::map<std::string, T>> {
  static Status read(Source& s, std::map<std::string, T>& out) {
    auto shape = s.peek();
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (*shape != Shape::kObject) return std::unexpected(s.invalid_type("a map"));
    if (auto st = s.enter_object(); !st) return st;
    out.clear();
    for (;;) {
      auto k = s.next_key();
      if (!k) return std::unexpected(std::move(k.error()));
      if (!*k) break;
      std::string key(**k);
      if (auto st = s.member_value(); !st) return st;
      T value{};
      if (auto vs = Codec<T>::read(s, value); !vs) {
        ReadError e = std::move(vs.error());
        s.place(e);
        e.prepend_key(key);
        return std::unexpected(std::move(e));
      }
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return s.leave_object();
  }
  static void write(Sink& k, const std::map<std::string, T>& v) {
    k.begin_object();
    for (const auto& [key, value] : v) {
      k.key(key);
      Codec<T>::write(k, value);
    }
    k.end_object();
  }
};

// Exactly N elements, "an array of length N": fewer fail with "invalid
// length {count}, expected an array of length N", more as any over-long array.
template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Status read(Source& s, std::array<T, N>& out) {
    auto shape = s.peek();
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (*shape != Shape::kArray) return std::unexpected(s.invalid_type(expecting()));
    if (auto st = s.enter_array(); !st) return st;
    for (std::size_t i = 0; i < N; ++i) {
      auto more = s.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return std::unexpected(detail::short_array(s, i, N));
      if (auto st = Codec<T>::read(s, out[i]); !st) {
        ReadError e = std::move(st.error());
        s.place(e);
        e.prepend_index(i);
        return std::unexpected(std::move(e));
      }
    }
    return s.leave_array();
  }
  static void write(Sink& k, const std::array<T, N>& v) {
    k.begin_array();
    for (const T& e : v) Codec<T>::write(k, e);
    k.end_array();
  }
  static std::string expecting() { return "an array of length " + std::to_string(N); }
};

// Enumerations written as words: an overload `std::span<const
// std::string_view> json_words(std::type_identity<E>)` in E's namespace
// lists the words in the order of the enumerators 0, 1, 2, ...
template <typename E>
concept HasWords = std::is_enum_v<E> && requires {
  { json_words(std::type_identity<E>{}) } -> std::convertible_to<std::span<const std::string_view>>;
};

// "word" or {"word": null}; another word is "unknown variant `w`, expected ...".
template <HasWords E>
struct Codec<E> {
  static Status read(Source& s, E& out) {
    auto index = s.word(json_words(std::type_identity<E>{}));
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<E>(*index);
    return {};
  }
  static void write(Sink& k, E v) {
    const std::span<const std::string_view> words = json_words(std::type_identity<E>{});
    k.string(words[static_cast<std::size_t>(v)]);
  }
};

// Any type with a json_record() overload; it must be the declaration of
// exactly that type.
template <typename T>
concept DeclaresRecord = requires {
  json_record(std::type_identity<T>{});
};

template <DeclaresRecord T>
struct Codec<T> {
  static_assert(HasRecord<T>, "json_record(std::type_identity<T>) must return const json::RecordOf<T>&");
  static Status read(Source& s, T& out) { return read_record(s, json_record(std::type_identity<T>{}), &out); }
  static void write(Sink& k, const T& v) { write_record(k, json_record(std::type_identity<T>{}), &v); }
};

}  // namespace vexa::core::json
