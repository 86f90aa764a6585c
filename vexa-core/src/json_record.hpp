#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_declared.hpp"
#include "vexa-core/src/json_source.hpp"
#include "vexa-core/src/json_writer.hpp"

namespace vexa::core::json {

// Reads and writes one C++ type; specialised in json_codec.hpp and by the
// owners of custom types: `static Status read(Source&, T&)` and
// `static void write(Sink&, const T&)`.
template <typename T>
struct Codec;

template <typename T>
class RecordOf;

// A type with a record declaration: an overload
// `const RecordOf<T>& json_record(std::type_identity<T>)` found by ADL.
template <typename T>
concept HasRecord = requires {
  { json_record(std::type_identity<T>{}) } -> std::same_as<const RecordOf<T>&>;
};

enum class Presence : std::uint8_t {
  kRequired,   // absent: "missing field `key`"; null is a wrong kind
  kOptional,   // absent or null: none (the member is a std::optional)
  kDefaulted,  // absent: the member keeps its default; null is a wrong kind
};

// One declared member of a record: its key, presence rule and the functions
// that read and write it. Built by field<>() and required<>(); `key` must
// outlive the record (a string literal).
struct Field {
  std::string_view key;
  Presence presence = Presence::kDefaulted;
  bool null_when_absent = false;
  Status (*read)(Source&, void* record) = nullptr;
  void (*write)(Sink&, const void* record) = nullptr;
  bool (*present)(const void* record) = nullptr;  // optional members only
  // The member inside `record`; the declaration checks compare them.
  const void* (*member)(const void* record) = nullptr;
};

// A Field of a member of record type R.
template <typename R>
struct FieldOf : Field {
  // The writers put `"key": null` for an absent optional member instead of
  // leaving the member out.
  FieldOf null_when_absent() const {
    FieldOf f = *this;
    f.Field::null_when_absent = true;
    return f;
  }
};

namespace detail {
template <typename>
struct MemberPointer;
template <typename C, typename T>
struct MemberPointer<T C::*> {
  using Class = C;
  using Type = T;
};
template <auto M>
using MemberClass = typename MemberPointer<decltype(M)>::Class;
template <auto M>
using MemberType = typename MemberPointer<decltype(M)>::Type;
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
}  // namespace detail

// A member with key `key`: optional when the member is a std::optional,
// otherwise defaulted (it keeps the value of the default-constructed record).
// `C` overrides the codec of the member's type.
template <auto M, typename C = Codec<detail::MemberType<M>>>
FieldOf<detail::MemberClass<M>> field(std::string_view key) {
  using R = detail::MemberClass<M>;
  using T = detail::MemberType<M>;
  FieldOf<R> f;
  f.key = key;
  f.read = [](Source& s, void* r) -> Status { return C::read(s, static_cast<R*>(r)->*M); };
  f.write = [](Sink& k, const void* r) { C::write(k, static_cast<const R*>(r)->*M); };
  f.member = [](const void* r) -> const void* { return &(static_cast<const R*>(r)->*M); };
  if constexpr (detail::kIsOptional<T>) {
    f.presence = Presence::kOptional;
    f.present = [](const void* r) { return (static_cast<const R*>(r)->*M).has_value(); };
  }
  return f;
}

// A member whose absence fails the read with "missing field `key`".
template <auto M, typename C = Codec<detail::MemberType<M>>>
FieldOf<detail::MemberClass<M>> required(std::string_view key) {
  static_assert(!detail::kIsOptional<detail::MemberType<M>>, "a required member is not optional");
  FieldOf<detail::MemberClass<M>> f = field<M, C>(key);
  f.presence = Presence::kRequired;
  return f;
}

// A defaulted member that the writers leave out while it is empty.
template <auto M>
FieldOf<detail::MemberClass<M>> unless_empty(std::string_view key) {
  using R = detail::MemberClass<M>;
  FieldOf<R> f = field<M>(key);
  f.present = [](const void* r) { return !(static_cast<const R*>(r)->*M).empty(); };
  return f;
}

// The error of a record's check hook: `path` names the member at fault
// relative to the record ("max", "points[2].id"; empty for the record as a
// whole). The reader adds the path of the record itself and, in text, the
// position just after the record.
std::unexpected<ReadError> field_error(std::string path, std::string message);

// The untyped view of a record declaration that the record engine reads and
// writes with; declarations are made as RecordOf<T>.
//
// Reading (all forms): an object whose keys are matched exactly; a declared
// key given twice is "duplicate field `k`"; undeclared keys are skipped, kept
// in the extra member, or refused with "unknown field `k`, expected ..."
// (reason kUnknownField, placed like a duplicate key); at the end the first
// absent required member in declared order is "missing field `k`". A positional record also reads from
// an array giving its members in declared order, missing trailing ones
// defaulted. A record that read without fault is then given to its check
// hook, if any. Writing: the members in declared order, absent optional ones
// left out, then the extra entries.
class Record {
 public:
  template <typename T>
  static RecordOf<T> of(std::string_view name, std::initializer_list<FieldOf<T>> fields);

  std::string_view name() const { return name_; }
  const std::string& expecting() const { return expecting_; }  // "struct Name"
  std::span<const Field> fields() const { return fields_; }
  bool is_positional() const { return positional_; }
  bool keeps_extra() const { return set_extra_ != nullptr; }
  bool refuses_unknown() const { return refuses_unknown_; }
  // The index of the member with exactly this key (byte comparison), or -1.
  int find(std::string_view key) const;

  // The extra member of `record` (records that keep extra keys only).
  void assign_extra(void* record, Object&& extra) const { set_extra_(record, std::move(extra)); }
  const Object& extra_of(const void* record) const { return get_extra_(record); }

  // The check hook's verdict on a record just read; success without a hook.
  Status run_check(const void* record) const { return check_ ? check_(hook_, record) : Status{}; }

  // What is wrong with the declaration, one line per fault: a key declared
  // twice, a member declared under two keys, a required member that the
  // writers may leave out, null_when_absent() on a member that is not
  // optional, a record that both keeps and refuses undeclared keys.
  // `sample` is a record of the declared type.
  std::vector<std::string> faults(const void* sample) const;

 protected:
  Record(std::string_view name, std::vector<Field> fields);

  std::string_view name_;
  std::string expecting_;
  std::vector<Field> fields_;
  bool positional_ = false;
  bool refuses_unknown_ = false;
  void (*set_extra_)(void*, Object&&) = nullptr;
  const Object& (*get_extra_)(const void*) = nullptr;
  // The check hook, kept as a plain function pointer and called through
  // check_, which restores its type.
  void (*hook_)() = nullptr;
  Status (*check_)(void (*hook)(), const void* record) = nullptr;

 private:
  static constexpr std::size_t kScanLimit = 16;
  std::string_view key_of(int i) const { return fields_[static_cast<std::size_t>(i)].key; }
  // Records of more than kScanLimit members: their indexes in key order.
  std::vector<int> by_key_;
};

// The declaration of record type T: its name, its members in declared order
// and the forms it accepts. Declared once per type and returned by an
// overload `const RecordOf<T>& json_record(std::type_identity<T>)` in the
// type's namespace, which makes Codec<T> read and write the type:
//
//   const json::RecordOf<Canvas>& json_record(std::type_identity<Canvas>) {
//     static const auto r = json::Record::of<Canvas>("Canvas", {
//         json::field<&Canvas::width>("width"),
//         json::field<&Canvas::theme>("theme"),
//     }).positional();
//     return r;
//   }
//
// Members, extra member and check hook must belong to T, or the declaration
// does not compile. Every declared record is listed by declared(), so that a
// test finds the faults of all of them (see faults()).
template <typename T>
class RecordOf : public Record {
 public:
  RecordOf(std::string_view name, std::initializer_list<FieldOf<T>> fields)
      : Record(name, std::vector<Field>(fields.begin(), fields.end())) {
    (void)registered_;
  }

  // Undeclared keys are kept in member M (a json::Object, sorted by key; of
  // a key given twice the last value) instead of being skipped.
  template <auto M>
  RecordOf keep_extra() && {
    static_assert(std::is_same_v<detail::MemberClass<M>, T>, "the extra member belongs to the record's type");
    static_assert(std::is_same_v<detail::MemberType<M>, Object>, "the extra member is a json::Object");
    set_extra_ = [](void* r, Object&& o) { static_cast<T*>(r)->*M = std::move(o); };
    get_extra_ = [](const void* r) -> const Object& { return static_cast<const T*>(r)->*M; };
    return std::move(*this);
  }

  // An undeclared key fails the read with "unknown field `k`, expected ..."
  // listing the declared keys in declared order (ReadReason::kUnknownField),
  // instead of being skipped. Writing is unchanged.
  RecordOf refuse_unknown() && {
    refuses_unknown_ = true;
    return std::move(*this);
  }

  // The record is also read from an array of its members in declared order.
  RecordOf positional() && {
    positional_ = true;
    return std::move(*this);
  }

  // `hook` judges every record that read without fault (defaults filled in);
  // its error, made with field_error(), fails the read.
  RecordOf check(Status (*hook)(const T&)) && {
    hook_ = reinterpret_cast<void (*)()>(hook);
    check_ = [](void (*h)(), const void* r) {
      return reinterpret_cast<Status (*)(const T&)>(h)(*static_cast<const T*>(r));
    };
    return std::move(*this);
  }

  std::vector<std::string> faults() const {
    const T sample{};
    return Record::faults(&sample);
  }

 private:
  static Declared visit() {
    const RecordOf& r = json_record(std::type_identity<T>{});
    return Declared{std::string(r.name()), r.faults()};
  }
  // Lists the type when its declaration is compiled into the program.
  static inline const bool registered_ = [] {
    if constexpr (HasRecord<T>) {
      return detail::add_declaration(&visit);
    } else {
      return false;
    }
  }();
};

template <typename T>
RecordOf<T> Record::of(std::string_view name, std::initializer_list<FieldOf<T>> fields) {
  return RecordOf<T>(name, fields);
}

// Reads the record at the source's current value into `out`, a
// default-constructed object of the record's type.
Status read_record(Source& src, const Record& record, void* out);
void write_record(Sink& sink, const Record& record, const void* in);

namespace detail {
// The record as one alternative of a tagged variant: an object whose member
// `tag` was read already and is skipped (a second one is a duplicate).
Status read_tagged_record(Source& src, const Record& record, void* out, std::string_view tag);
// The record as one alternative of a positional tagged variant `enum_name`:
// the elements of an array entered already, after its first element (the
// tag), as the members in declared order; then the array is left.
Status read_tagged_elements(Source& src, const Record& record, void* out, std::string_view enum_name);
// The members of the record without the braces around them.
void write_members(Sink& sink, const Record& record, const void* in);
}  // namespace detail

}  // namespace vexa::core::json
