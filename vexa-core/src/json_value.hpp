#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vexa::core::json {

// The kind of a JSON value. Whole numbers keep their class: non-negative ones
// are kUnsigned, negative ones kSigned; a number written with a fraction or an
// exponent, minus zero written as an integer, and an integer beyond 64 bits
// are kFloat.
enum class Kind : std::uint8_t { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };

class Value;
struct Member;
using Array = std::vector<Value>;

// The members of a JSON object, in one of two orders:
//  - sorted: ascending byte order of the keys, each key once (the "parsed
//    JSON value" form and every `extra` map); kept by insert_or_assign();
//  - document: the order of the text it was read from, repeats included (the
//    "buffered content" form); built by push_back().
class Object {
 public:
  // Special members are defined below Member, which must be complete there.
  Object();
  ~Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;

  std::size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();
  const Member& operator[](std::size_t i) const;

  // The value of `key`, or nullptr. On a sorted object a binary search; on a
  // document-order object the last occurrence.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Sorted objects: sets `key`, keeping the order and one entry per key.
  // Keys must not be changed through the iterators.
  Value& insert_or_assign(std::string key, Value value);
  // Document-order objects: appends, repeats allowed.
  Value& push_back(std::string key, Value value);
  // Removes every member named `key`; true when there was one. Keeps the
  // order of the others.
  bool erase(std::string_view key);
  // Replaces the members by `members`, in document order, repeats allowed.
  void assign(std::vector<Member> members);

  // Turns a document-order object into a sorted one (stable; the last value
  // of a repeated key wins). Not recursive.
  void sort_unique();
  bool is_sorted_unique() const { return sorted_; }

  void reserve(std::size_t n);

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
  bool sorted_ = true;  // ascending keys, each once
};

// A JSON value: null, boolean, number (three classes), string, array, object.
// A plain value type; copies are deep.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(i);
  }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
  Value(const char* s) : v_(std::in_place_type<std::string>, s) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_number() const { return kind() == Kind::kUnsigned || kind() == Kind::kSigned || kind() == Kind::kFloat; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  // Any number as the nearest double.
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object member by key, or nullptr when this is no object or lacks it.
  const Value* find(std::string_view key) const;

  // A copy whose objects, at every depth, are sorted with one entry per key.
  Value sorted_copy() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Defined here, where Member is complete.
inline Object::Object() = default;
inline Object::~Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }
inline std::vector<Member>::iterator Object::begin() { return members_.begin(); }
inline std::vector<Member>::iterator Object::end() { return members_.end(); }
inline const Member& Object::operator[](std::size_t i) const { return members_[i]; }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }

}  // namespace vexa::core::json
