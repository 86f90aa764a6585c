#include "vexa-server/src/views/tag_json.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-server/src/views/in_parts.hpp"

namespace vexa::server::views {
namespace {

namespace json = core::json;

void number_or_null(json::Sink& sink, const std::optional<double>& v) {
  if (v && std::isfinite(*v)) {
    sink.number(*v);
  } else {
    sink.null();
  }
}

template <typename T>
void enum_member(json::Sink& sink, std::string_view key, const T& value) {
  sink.key(key);
  json::Codec<T>::write(sink, value);
}

void text_member(json::Sink& sink, std::string_view key, std::string_view text) {
  sink.key(key);
  sink.string(text);
}

void write_policy(json::Sink& sink, const CollectPolicy& p, const TagJsonForm& form) {
  if (!form.byte_order) {
    json::Codec<CollectPolicy>::write(sink, p);
    return;
  }
  sink.begin_object();
  enum_member(sink, "effective", p.effective);
  enum_member(sink, "mode", p.mode);
  text_member(sink, "reason", p.reason);
  sink.end_object();
}

void write_references(json::Sink& sink, const TagView& v, const TagJsonForm& form) {
  sink.begin_array();
  for (const tags::batch::TagReference& r : v.references) {
    if (!form.byte_order) {
      json::Codec<tags::batch::TagReference>::write(sink, r);
      continue;
    }
    sink.begin_object();
    enum_member(sink, "kind", r.kind);
    text_member(sink, "location", r.location);
    text_member(sink, "target_id", r.target_id);
    text_member(sink, "target_name", r.target_name);
    sink.end_object();
  }
  sink.end_array();
}

void write_live_object(json::Sink& sink, const model::TagValueEntry& e) {
  sink.begin_object();
  sink.key("name");
  sink.string(e.name);
  model::write_point_value_field(sink, "value", e.value);
  model::write_quality_field(sink, e.quality);
  sink.key("updated_at");
  sink.string(e.updated_at);
  sink.key("source");
  sink.string(e.source);
  sink.end_object();
}

// One member of a tag's object: its key and value, or (an empty key) the
// definition's record members; `live` numbers the values that depend on the
// live entry alone.
struct Member {
  std::string_view key;
  std::function<void(json::Sink&)> write;
  int live = -1;
};

template <typename T>
Member enum_of(std::string_view key, const T& value) {
  return {key, [&value](json::Sink& s) { json::Codec<T>::write(s, value); }};
}

Member text_of(std::string_view key, const std::string& text) {
  return {key, [&text](json::Sink& s) { s.string(text); }};
}

Member number_of(std::string_view key, const std::optional<double>& value) {
  return {key, [&value](json::Sink& s) { number_or_null(s, value); }};
}

void add_definition(std::vector<Member>& out, const model::TagDef& t, const TagJsonForm& form) {
  if (!form.byte_order) {
    out.push_back({{}, [&t](json::Sink& s) {
                     json::detail::write_members(s, json_record(std::type_identity<model::TagDef>{}), &t);
                   }});
    return;
  }
  out.push_back(enum_of("access", t.access));
  out.push_back(text_of("address", t.address));
  out.push_back(text_of("channel_id", t.channel_id));
  out.push_back(enum_of("collect_mode", t.collect_mode));
  out.push_back(enum_of("data_type", t.data_type));
  out.push_back(text_of("desc", t.desc));
  out.push_back(text_of("expression", t.expression));
  out.push_back(text_of("group", t.group));
  out.push_back(number_of("hi", t.hi));
  out.push_back(enum_of("kind", t.kind));
  out.push_back(number_of("lo", t.lo));
  out.push_back(text_of("name", t.name));
  out.push_back({"poll_interval_ms", [&t](json::Sink& s) { s.integer(t.poll_interval_ms); }});
  out.push_back(text_of("unit", t.unit));
}

void add_live(std::vector<Member>& out, const model::TagValueEntry& e, const TagJsonForm& form) {
  if (!form.flat_live) {
    out.push_back({"live", [&e, &form](json::Sink& s) { write_live_part(s, e, form, 0); }, 0});
    return;
  }
  constexpr std::string_view kKeys[] = {"live_value", "quality", "updated_at"};
  for (int i = 0; i < 3; ++i) {
    out.push_back({kKeys[i], [&e, &form, i](json::Sink& s) { write_live_part(s, e, form, i); }, i});
  }
}

std::vector<Member> members_of(const TagView& v, const TagJsonForm& form) {
  std::vector<Member> out;
  add_definition(out, v.tag, form);
  add_live(out, v.live, form);
  if (form.reference_count) {
    out.push_back({"reference_count", [&v](json::Sink& s) { s.integer(std::uint64_t{v.references.size()}); }});
  }
  out.push_back({"references", [&v, &form](json::Sink& s) { write_references(s, v, form); }});
  out.push_back({"used", [&v](json::Sink& s) { s.boolean(!v.references.empty()); }});
  if (v.collect_policy) {
    out.push_back({"collect_policy", [&v, &form](json::Sink& s) { write_policy(s, *v.collect_policy, form); }});
  } else if (form.null_policy) {
    out.push_back({"collect_policy", [](json::Sink& s) { s.null(); }});
  }
  if (form.byte_order) {
    std::ranges::stable_sort(out, {}, &Member::key);
  }
  return out;
}

}  // namespace

void write_tag(json::Sink& sink, const TagView& v, const TagJsonForm& form, LiveMarks* marks) {
  const auto mark = [marks] {
    if (marks != nullptr && marks->out != nullptr) marks->at.push_back(marks->out->size());
  };
  sink.begin_object();
  for (const Member& m : members_of(v, form)) {
    if (m.key.empty()) {
      m.write(sink);
      continue;
    }
    sink.key(m.key);
    if (m.live >= 0) mark();
    m.write(sink);
    if (m.live >= 0) mark();
  }
  sink.end_object();
}

model::TagValueEntry unpolled_entry(std::string name) {
  return {std::move(name), std::nullopt, model::Quality::kNotInited, "", "unpolled"};
}

std::size_t live_part_count(const TagJsonForm& form) { return form.flat_live ? 3 : 1; }

void write_live_part(json::Sink& sink, const model::TagValueEntry& e, const TagJsonForm& form, std::size_t i) {
  if (!form.flat_live) return write_live_object(sink, e);
  switch (i) {
    case 0:
      if (e.value) {
        json::Codec<model::PointValue>::write(sink, *e.value);
      } else {
        sink.null();
      }
      return;
    case 1: json::Codec<model::Quality>::write(sink, e.quality); return;
    default: sink.string(e.updated_at); return;
  }
}

bool same_live_text(const model::TagValueEntry& a, const model::TagValueEntry& b) {
  if (a.name != b.name || a.quality != b.quality || a.updated_at != b.updated_at || a.source != b.source) return false;
  if (!a.value || !b.value) return !a.value && !b.value;
  const auto& x = a.value->v;
  const auto& y = b.value->v;
  if (x.index() != y.index()) return false;
  if (const double* d = std::get_if<double>(&x)) {
    return std::bit_cast<std::uint64_t>(*d) == std::bit_cast<std::uint64_t>(std::get<double>(y));
  }
  return x == y;
}

namespace {

// Whether `at` marks, in order, live texts that lie inside before[0, end),
// and `out`'s room does not hold `before`: what splice_live_texts() relies
// on to copy the text between them.
bool marks_hold(std::string_view before, std::size_t end, std::span<const std::size_t> at, const std::string& out) {
  if (at.size() % 2 != 0 || end > before.size()) return false;
  std::size_t last = 0;
  for (const std::size_t place : at) {
    if (place < last || place > end) return false;
    last = place;
  }
  if (before.empty()) return true;
  const std::less<const char*> below;
  const char* room = out.data();
  return !below(before.data(), room + out.capacity()) || !below(room, before.data() + before.size());
}

}  // namespace

std::optional<std::size_t> splice_live_texts(std::string_view before, std::size_t end, std::span<std::size_t> at,
                                             std::string& out, std::size_t parts,
                                             const std::function<bool(std::size_t)>& changed,
                                             const std::function<void(std::string&, std::size_t)>& write) {
  if (!marks_hold(before, end, at, out)) return std::nullopt;
  const std::size_t items = at.size() / 2;
  parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(items, 1));
  // Part p copies `before` from its first item's live text (or the start)
  // up to the next part's, and writes its changed items into its own text
  // first; then all parts are copied into `out` side by side.
  struct Part {
    std::size_t begin = 0, end = 0;    // its items
    std::size_t from = 0, to = 0;      // what it covers of `before`
    std::string text;                  // its items' new live texts
    std::vector<std::size_t> changed;  // item, then its end in `text`
    std::size_t size = 0;              // what it adds to `out`
    std::size_t at = 0;                // where that starts
  };
  std::vector<Part> made(parts);
  for (std::size_t p = 0; p < parts; ++p) {
    const auto [b, e] = part_range(items, parts, p);
    made[p].begin = b;
    made[p].end = e;
    made[p].from = p == 0 ? 0 : at[2 * b];
  }
  for (std::size_t p = 0; p < parts; ++p) made[p].to = p + 1 < parts ? made[p + 1].from : end;
  in_parts(parts, [&](std::size_t p) {
    Part& part = made[p];
    std::size_t replaced = 0;
    for (std::size_t i = part.begin; i < part.end; ++i) {
      if (!changed(i)) continue;
      write(part.text, i);
      part.changed.push_back(i);
      part.changed.push_back(part.text.size());
      replaced += at[2 * i + 1] - at[2 * i];
    }
    part.size = part.to - part.from - replaced + part.text.size();
  });
  const std::size_t start = out.size();
  std::size_t size = start;
  for (Part& part : made) {
    part.at = size;
    size += part.size;
  }
  // The operation is handed the buffer's whole room, which may be more than
  // `size` (libstdc++ 12 passes the capacity it grew to), and says how much
  // of it holds the text: every byte up to `size` is written in it.
  out.resize_and_overwrite(size, [&](char* const base, std::size_t) {
    in_parts(parts, [&](std::size_t p) {
      const Part& part = made[p];
      std::size_t from = part.from;  // the start of the part of `before` not copied yet
      char* to = base + part.at;
      // Where the text copied from `from` on lands in `out`, less where it
      // lies in `before` (modulo the width of size_t, as the places move).
      std::size_t shift = part.at - part.from;
      std::size_t next = part.begin;  // the first item whose places are not moved yet
      std::size_t written_from = 0;
      for (std::size_t c = 0; c < part.changed.size(); c += 2) {
        const std::size_t i = part.changed[c];
        for (; next < i; ++next) {
          at[2 * next] += shift;
          at[2 * next + 1] += shift;
        }
        to = std::copy(before.data() + from, before.data() + at[2 * i], to);
        from = at[2 * i + 1];
        at[2 * i] = static_cast<std::size_t>(to - base);
        to = std::copy(part.text.data() + written_from, part.text.data() + part.changed[c + 1], to);
        written_from = part.changed[c + 1];
        at[2 * i + 1] = static_cast<std::size_t>(to - base);
        shift = static_cast<std::size_t>(to - base) - from;
        ++next;
      }
      for (; next < part.end; ++next) {
        at[2 * next] += shift;
        at[2 * next + 1] += shift;
      }
      std::copy(before.data() + from, before.data() + part.to, to);
    });
    return size;
  });
  std::size_t written = 0;
  for (const Part& part : made) written += part.changed.size() / 2;
  return written;
}

namespace {

std::atomic<bool>& splice_check() {
  static std::atomic<bool> on = [] {
    const char* value = std::getenv(std::string(kCheckSpliceEnv).c_str());
    return value != nullptr && std::string_view(value) == "1";
  }();
  return on;
}

}  // namespace

bool splice_check_on() { return splice_check().load(std::memory_order_relaxed); }

void set_splice_check(bool on) { splice_check().store(on, std::memory_order_relaxed); }

bool same_as_written_whole(std::string_view spliced, std::string_view whole, std::string_view what) {
  if (spliced == whole) return true;
  const auto [a, b] = std::ranges::mismatch(spliced, whole);
  core::log::error("orvanta", "{}：拼接的文本与整体写出的不同，自第 {} 字节起（拼接 {} 字节，整体 {} 字节）", what,
                   a - spliced.begin(), spliced.size(), whole.size());
  return false;
}

void append_policy_member(std::string& out, const std::optional<CollectPolicy>& policy, const TagJsonForm& form) {
  if (!policy && !form.null_policy) return;
  std::string member;
  {
    json::TextWriter w(member, json::Layout::kCompact, core::NumberForm::kApi);
    w.begin_object();
    w.key("collect_policy");
    if (policy) {
      write_policy(w, *policy, form);
    } else {
      w.null();
    }
    w.end_object();
  }
  // '{"collect_policy":…}' continues the members already written.
  out += ',';
  out.append(member, 1, member.size() - 2);
}

}  // namespace vexa::server::views
