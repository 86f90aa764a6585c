/*
 * Implements object lookup and ordering, and the conversions of a value that need more than a
 * variant access. An object is a flat vector of members plus a flag telling whether its keys are
 * strictly ascending. Lookup relies on that flag to choose between binary search and a scan, so
 * whatever adds or reorders members has to keep it truthful.
 */
#include "vexa-core/src/json_value.hpp"

#include <algorithm>

namespace vexa::core::json {
namespace {

// Needs ascending keys. Gives the first member whose key is not less, which is also where a new
// key belongs.
auto lower_bound_key(auto& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
}

}  // namespace

const Value* Object::find(std::string_view key) const { return const_cast<Object*>(this)->find(key); }

Value* Object::find(std::string_view key) {
  if (sorted_) {
    const auto it = lower_bound_key(members_, key);
    return it != members_.end() && it->key == key ? &it->value : nullptr;
  }
  // Scans from the back so that the last occurrence wins, the same one sort_unique() keeps.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value& Object::insert_or_assign(std::string key, Value value) {
  // Sorting or inserting moves members, so pointers and references obtained earlier may no longer
  // hold.
  if (!sorted_) sort_unique();
  const auto it = lower_bound_key(members_, key);
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  return members_.insert(it, Member{std::move(key), std::move(value)})->value;
}

Value& Object::push_back(std::string key, Value value) {
  // After "a", "c" the flag holds; adding "b" or a second "c" clears it, and later appends never
  // set it again.
  if (sorted_ && !members_.empty() && !(members_.back().key < key)) sorted_ = false;
  members_.push_back(Member{std::move(key), std::move(value)});
  return members_.back().value;
}

bool Object::erase(std::string_view key) {
  return std::erase_if(members_, [key](const Member& m) { return m.key == key; }) > 0;
}

void Object::assign(std::vector<Member> members) {
  members_ = std::move(members);
  // Looks for a neighbouring pair that is not strictly ascending. Empty and single-member lists
  // have none and count as sorted.
  sorted_ = std::adjacent_find(members_.begin(), members_.end(),
                               [](const Member& a, const Member& b) { return !(a.key < b.key); }) == members_.end();
}

void Object::sort_unique() {
  if (sorted_ || members_.empty()) return;
  // Stable, so that the members of a repeated key stay in document order
  // and the last of them is the one kept.
  std::stable_sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  // Compacts in place, with kept on the last member retained. From a=1, a=2, b=3 the 2 replaces
  // the 1, then b moves down to the second slot and the tail is erased.
  auto kept = members_.begin();
  for (auto it = members_.begin() + 1; it != members_.end(); ++it) {
    if (it->key == kept->key) {
      kept->value = std::move(it->value);
    } else if (++kept != it) {
      *kept = std::move(*it);
    }
  }
  members_.erase(kept + 1, members_.end());
  sorted_ = true;
}

// Compares members in stored order, so document-order objects with the same members in another
// order differ. The flag takes no part.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

double Value::as_double() const {
  switch (kind()) {
    case Kind::kUnsigned: return static_cast<double>(as_unsigned());
    case Kind::kSigned: return static_cast<double>(as_signed());
    // A value that is no number makes std::get throw here.
    default: return as_float();
  }
}

const Value* Value::find(std::string_view key) const {
  return kind() == Kind::kObject ? as_object().find(key) : nullptr;
}

Value Value::sorted_copy() const {
  switch (kind()) {
    case Kind::kArray: {
      Array out;
      out.reserve(as_array().size());
      for (const Value& v : as_array()) out.push_back(v.sorted_copy());
      return out;
    }
    case Kind::kObject: {
      Object out;
      out.reserve(as_object().size());
      for (const Member& m : as_object()) out.push_back(m.key, m.value.sorted_copy());
      // Children were already sorted by the recursive call, so ordering this level is enough.
      out.sort_unique();
      return out;
    }
    default: return *this;
  }
}

}  // namespace vexa::core::json
