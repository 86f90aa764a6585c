#include "vexa-server/src/views/tag_json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-model/src/enum_words.hpp"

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
