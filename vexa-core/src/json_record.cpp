/*
 * Reads JSON values into caller-owned records and writes them back, driven by a Record's table of
 * fields whose callbacks work on an untyped pointer. read_record looks at the shape of the next
 * value and hands objects to read_object and, for positional records, arrays to read_positional;
 * the two detail::read_tagged functions do the same for variants whose tag was read before. Each
 * path ends in the record's check hook, which runs only once every member has been read. A failed
 * read can leave the record partly filled, as members are stored while the source advances.
 * Writing follows declared order, with the kept undeclared members last.
 */
#include "vexa-core/src/json_record.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace vexa::core::json {
namespace {

// An error from inside a member: it names the member in its path and, if it
// has no position yet, gets the one the source's options call for.
std::unexpected<ReadError> from_member(Source& src, ReadError e, std::string_view key) {
  src.place(e);
  e.prepend_key(key);
  return std::unexpected(std::move(e));
}

// The index is the one the document shows, so a caller whose array begins with a tag passes the
// field index plus one.
std::unexpected<ReadError> from_element(Source& src, ReadError e, std::size_t index) {
  src.place(e);
  e.prepend_index(index);
  return std::unexpected(std::move(e));
}

// Repeated undeclared keys are not refused while reading; they all arrive here in document order
// and sort_unique settles them once everything is appended.
Object make_extra(std::vector<Member>&& pending) {
  Object extra;
  extra.reserve(pending.size());
  for (Member& m : pending) extra.push_back(std::move(m.key), std::move(m.value));
  extra.sort_unique();
  return extra;
}

// The declared members met so far while an object is read; records of any
// size, without allocating for the usual ones.
class SeenSet {
 public:
  explicit SeenSet(std::size_t count) {
    // 128 members still fit inline; 129 take (129 + 63) / 64 = 3 words on the heap, all zero after
    // resize.
    if (count > kInlineBits) heap_.resize((count + 63) / 64);
  }
  // Marks member `i`; false when it was marked already.
  bool insert(std::size_t i) {
    std::uint64_t& word = word_of(i);
    // Member 70 is bit 6 of word 1.
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
  }
  bool contains(std::size_t i) const {
    // An empty heap_ is what marks the inline form, so heap_ must not change size after
    // construction. `i` must be below the count given there, as nothing checks it.
    const std::uint64_t word = heap_.empty() ? inline_[i / 64] : heap_[i / 64];
    return (word >> (i % 64)) & 1U;
  }

 private:
  // Keep this a multiple of 64, or the division that sizes inline_ drops the last bits.
  static constexpr std::size_t kInlineBits = 128;
  std::uint64_t& word_of(std::size_t i) { return heap_.empty() ? inline_[i / 64] : heap_[i / 64]; }

  std::uint64_t inline_[kInlineBits / 64] = {};
  std::vector<std::uint64_t> heap_;
};

// Placed where the key was read, as a duplicate key is.
ReadError unknown_key(Source& src, const Record& rec, std::string_view key) {
  std::vector<std::string_view> keys;
  keys.reserve(rec.fields().size());
  for (const Field& f : rec.fields()) keys.push_back(f.key);
  ReadError e = detached(unknown_field(key, keys));
  e.reason = ReadReason::kUnknownField;
  e.key = key;
  src.place(e);
  return e;
}

// `tag`, when not empty, is a member of the object that is not one of the
// record's: the tag of a tagged variant, read before.
Status read_object(Source& src, const Record& rec, void* out, std::string_view tag) {
  if (auto st = src.enter_object(); !st) return st;
  const std::span<const Field> fields = rec.fields();
  SeenSet seen(fields.size());
  bool tag_seen = false;
  std::vector<Member> pending;
  // Files written by this program list the members in declared order, so
  // the field after the last one read is tried before any lookup (keys are
  // unique within a record).
  std::size_t next = 0;
  for (;;) {
    auto key = src.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    // Differs from the -1 that find() returns for an undeclared key, so the three cases below stay
    // apart.
    constexpr int kTag = -2;
    int index = kTag;
    if (tag.empty() || **key != tag) {
      // With fields a, b, c and input a, c, b: after a, next is 1; c is not b, so find() gives 2
      // and next becomes 3; b is then looked up because next is past the end. An undeclared key
      // leaves next alone, so the guess survives it.
      index = next < fields.size() && fields[next].key == **key ? static_cast<int>(next) : rec.find(**key);
      if (index >= 0) next = static_cast<std::size_t>(index) + 1;
    }
    if (index == kTag) {
      // The first tag is stepped over, since its value is already known; a second one is refused
      // like any repeated member.
      if (tag_seen) {
        ReadError e = detached(duplicate_field(tag));
        e.key = tag;
        src.place(e);
        return std::unexpected(std::move(e));
      }
      tag_seen = true;
      if (auto st = src.member_value(); !st) return st;
      if (auto st = src.skip(); !st) return st;
    } else if (index >= 0) {
      const Field& f = fields[static_cast<std::size_t>(index)];
      // Tested before the value is read, so the first value stays in the record and the error is
      // placed at the repeated key.
      if (!seen.insert(static_cast<std::size_t>(index))) {
        ReadError e = detached(duplicate_field(f.key));
        e.key = f.key;
        src.place(e);
        return std::unexpected(std::move(e));
      }
      if (auto st = src.member_value(); !st) return st;
      if (auto st = f.read(src, out); !st) return from_member(src, std::move(st.error()), f.key);
    } else if (rec.refuses_unknown()) {
      return std::unexpected(unknown_key(src, rec, **key));
    } else if (rec.keeps_extra()) {
      // The key may be a view of the source's decoding buffer, which reading the value can
      // overwrite, so it is copied first.
      std::string k(**key);
      if (auto st = src.member_value(); !st) return st;
      auto v = src.value();
      if (!v) return from_member(src, std::move(v.error()), k);
      pending.push_back(Member{std::move(k), std::move(*v)});
    } else {
      const std::string_view k = **key;  // stays valid across skip()
      if (auto st = src.member_value(); !st) return st;
      if (auto st = src.skip(); !st) return from_member(src, std::move(st.error()), k);
    }
  }
  if (auto st = src.leave_object(); !st) return st;
  // Runs after the object is closed, and reports the first missing member in declared order,
  // whatever order the input had. Absent members that are not required are left as the caller set
  // them.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].presence == Presence::kRequired && !seen.contains(i)) {
      ReadError e = src.error(missing_field(fields[i].key));
      e.key = fields[i].key;
      return std::unexpected(std::move(e));
    }
  }
  // Called even when nothing was collected, and only after the required members are known to be
  // there.
  if (rec.keeps_extra()) rec.assign_extra(out, make_extra(std::move(pending)));
  return {};
}

Status read_positional(Source& src, const Record& rec, void* out) {
  if (auto st = src.enter_array(); !st) return st;
  const std::span<const Field> fields = rec.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto more = src.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      // The length reported is the position of the first required member
      // that is missing, which is the element count when the required
      // members come first.
      const auto missing = std::find_if(fields.begin() + static_cast<std::ptrdiff_t>(i), fields.end(),
                                        [](const Field& f) { return f.presence == Presence::kRequired; });
      // With a required, b optional and c required, the input [1] stops at i = 1, finds c missing
      // and reports length 2. If only optional members remain, the short array is accepted.
      if (auto st = src.leave_array(); !st) return st;
      if (missing == fields.end()) return {};
      const std::size_t n = fields.size();
      return std::unexpected(
          src.error(invalid_length(static_cast<std::size_t>(missing - fields.begin()),
                                   fmt::format("{} with {} element{}", rec.expecting(), n, n == 1 ? "" : "s"))));
    }
    if (auto st = fields[i].read(src, out); !st) return from_element(src, std::move(st.error()), i);
  }
  return src.leave_array();
}

// The check hook's verdict, placed just after the record in text.
Status checked(Source& src, const Record& rec, const void* record) {
  auto st = rec.run_check(record);
  // A verdict that has its own position passes unchanged; otherwise the error is rebuilt by the
  // source to gain one, and the path is carried over by hand.
  if (st || st.error().has_position()) return st;
  ReadError e = src.error(std::move(st.error().message));
  e.path = std::move(st.error().path);
  return std::unexpected(std::move(e));
}

}  // namespace

std::unexpected<ReadError> field_error(std::string path, std::string message) {
  ReadError e = detached(std::move(message));
  e.path = std::move(path);
  return std::unexpected(std::move(e));
}

Record::Record(std::string_view name, std::vector<Field> fields)
    : name_(name), expecting_("struct " + std::string(name)), fields_(std::move(fields)) {
  // A scan of a few keys beats a search; wide records are searched.
  if (fields_.size() <= kScanLimit) return;
  // Indices are sorted rather than the fields, because positional reading, writing and the
  // next-field guess all depend on declared order. A filled by_key_ also tells find() to search
  // instead of scan.
  for (std::size_t i = 0; i < fields_.size(); ++i) by_key_.push_back(static_cast<int>(i));
  // Stable, so that if a key is declared twice the search finds the earlier one, as the scan does.
  std::stable_sort(by_key_.begin(), by_key_.end(), [&](int a, int b) { return key_of(a) < key_of(b); });
}

// Checks the declaration, not the data: `sample` only gives the member accessors a record to work
// on, so that two fields naming the same member can be told by equal results.
std::vector<std::string> Record::faults(const void* sample) const {
  std::vector<std::string> out;
  const auto fault = [&](std::string text) { out.push_back(fmt::format("record {} {}", name_, text)); };
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (fields_[j].key == f.key) fault(fmt::format("declares `{}` twice", f.key));
      if (f.member != nullptr && fields_[j].member != nullptr && fields_[j].member(sample) == f.member(sample)) {
        fault(fmt::format("declares one member as `{}` and as `{}`", fields_[j].key, f.key));
      }
    }
    // A member skipped by its present hook would be missing when the output is read back.
    if (f.presence == Presence::kRequired && f.present != nullptr) {
      fault(fmt::format("may leave out `{}` when writing, but reading requires it", f.key));
    }
    if (f.null_when_absent && f.presence != Presence::kOptional) {
      fault(fmt::format("writes `{}` as null when absent, but it is not optional", f.key));
    }
  }
  if (refuses_unknown_ && keeps_extra()) fault("keeps undeclared keys and refuses them");
  return out;
}

int Record::find(std::string_view key) const {
  if (!by_key_.empty()) {
    const auto it =
        std::lower_bound(by_key_.begin(), by_key_.end(), key, [&](int i, std::string_view k) { return key_of(i) < k; });
    // lower_bound stops at the first key not less than the one sought: among a and c, b lands on
    // c, hence the equality test.
    return it != by_key_.end() && key_of(*it) == key ? *it : -1;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const std::string_view k = fields_[i].key;
    // Comparing sizes first keeps memcmp within both keys.
    if (k.size() == key.size() && std::memcmp(k.data(), key.data(), k.size()) == 0) return static_cast<int>(i);
  }
  return -1;
}

Status read_record(Source& src, const Record& rec, void* out) {
  auto shape = src.peek();
  if (!shape) return std::unexpected(std::move(shape.error()));
  Status st;
  if (*shape == Shape::kObject) {
    st = read_object(src, rec, out, {});
  } else if (*shape == Shape::kArray && rec.is_positional()) {
    st = read_positional(src, rec, out);
  } else {
    return std::unexpected(src.invalid_type(rec.expecting()));
  }
  if (st) st = checked(src, rec, out);
  return st;
}

// The source must stand at the start of the object, since read_object enters it itself and meets
// the tag again. Passing the tag keeps it from being treated as an undeclared key.
Status detail::read_tagged_record(Source& src, const Record& rec, void* out, std::string_view tag) {
  auto st = read_object(src, rec, out, tag);
  if (st) st = checked(src, rec, out);
  return st;
}

// The caller has already entered the array and consumed the tag, so there is no enter_array here,
// but this function does leave the array on success.
Status detail::read_tagged_elements(Source& src, const Record& rec, void* out, std::string_view enum_name) {
  const std::span<const Field> fields = rec.fields();
  const std::size_t n = fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto more = src.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      const auto missing = std::find_if(fields.begin() + static_cast<std::ptrdiff_t>(i), fields.end(),
                                        [](const Field& f) { return f.presence == Presence::kRequired; });
      if (missing != fields.end()) {
        // Lengths leave the tag out of the count, while error paths include it. Unlike in
        // read_positional, the error is made before the array is left.
        return std::unexpected(src.error(invalid_length(
            static_cast<std::size_t>(missing - fields.begin()),
            fmt::format("struct variant {}::{} with {} element{}", enum_name, rec.name(), n, n == 1 ? "" : "s"))));
      }
      if (auto st = src.leave_array(); !st) return st;
      return checked(src, rec, out);
    }
    // Element 0 is the tag.
    if (auto st = fields[i].read(src, out); !st) return from_element(src, std::move(st.error()), i + 1);
  }
  // Elements left over are counted, not read, so that the length error
  // names them all.
  std::size_t surplus = 0;
  for (;;) {
    auto more = src.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto st = src.skip(); !st) return st;
    ++surplus;
  }
  // With two fields and three elements too many, the reported length is 5.
  if (surplus > 0) return std::unexpected(src.error(invalid_length(n + surplus, elements_in_sequence(n))));
  if (auto st = src.leave_array(); !st) return st;
  return checked(src, rec, out);
}

void write_record(Sink& sink, const Record& rec, const void* in) {
  sink.begin_object();
  detail::write_members(sink, rec, in);
  sink.end_object();
}

// Writes no braces, so a caller can open the object itself and put members of its own beside
// these.
void detail::write_members(Sink& sink, const Record& rec, const void* in) {
  for (const Field& f : rec.fields()) {
    // Without a present hook a member is always written; an absent one becomes null or is left out
    // altogether, by null_when_absent.
    if (f.present != nullptr && !f.present(in)) {
      if (f.null_when_absent) {
        sink.key(f.key);
        sink.null();
      }
      continue;
    }
    sink.key(f.key);
    f.write(sink, in);
  }
  if (rec.keeps_extra()) {
    for (const Member& m : rec.extra_of(in)) {
      sink.key(m.key);
      sink.value(m.value);
    }
  }
}

}  // namespace vexa::core::json
