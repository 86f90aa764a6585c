#include "vexa-server/src/mcp/tag_items.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-model/src/enum_words.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

bool plain(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  if (plain(text)) {
    out += text;
    return;
  }
  std::string quoted;
  j::append_quoted(quoted, text);
  out.append(quoted, 1, quoted.size() - 2);
}

namespace {

void number_or_null(j::Sink& sink, const std::optional<double>& v) {
  if (v && std::isfinite(*v)) {
    sink.number(*v);
  } else {
    sink.null();
  }
}

template <typename T>
void enum_member(j::Sink& sink, std::string_view key, const T& value) {
  sink.key(key);
  j::Codec<T>::write(sink, value);
}

void text_member(j::Sink& sink, std::string_view key, std::string_view text) {
  sink.key(key);
  sink.string(text);
}

void write_live_value(j::Sink& sink, const model::TagValueEntry& e) {
  if (e.value) {
    j::Codec<model::PointValue>::write(sink, *e.value);
  } else {
    sink.null();
  }
}

// The positions, in the text being written, around the three values that
// change with the live values; the writer of write_tag_item() sets them.
struct LiveMarks {
  const std::string* out = nullptr;
  std::size_t at[6] = {};
  int next = 0;

  void mark() {
    if (out != nullptr) at[next++] = out->size();
  }
};

void write_item(j::Sink& sink, const views::TagView& v, LiveMarks& marks) {
  const model::TagDef& t = v.tag;
  sink.begin_object();
  enum_member(sink, "access", t.access);
  text_member(sink, "address", t.address);
  text_member(sink, "channel_id", t.channel_id);
  enum_member(sink, "collect_mode", t.collect_mode);
  sink.key("collect_policy");
  if (v.collect_policy) {
    sink.begin_object();
    enum_member(sink, "effective", v.collect_policy->effective);
    enum_member(sink, "mode", v.collect_policy->mode);
    text_member(sink, "reason", v.collect_policy->reason);
    sink.end_object();
  } else {
    sink.null();
  }
  enum_member(sink, "data_type", t.data_type);
  text_member(sink, "desc", t.desc);
  text_member(sink, "expression", t.expression);
  text_member(sink, "group", t.group);
  sink.key("hi");
  number_or_null(sink, t.hi);
  enum_member(sink, "kind", t.kind);
  sink.key("live_value");
  marks.mark();
  write_live_value(sink, v.live);
  marks.mark();
  sink.key("lo");
  number_or_null(sink, t.lo);
  text_member(sink, "name", t.name);
  sink.key("poll_interval_ms");
  sink.integer(t.poll_interval_ms);
  sink.key("quality");
  marks.mark();
  j::Codec<model::Quality>::write(sink, v.live.quality);
  marks.mark();
  sink.key("reference_count");
  sink.integer(std::uint64_t{v.references.size()});
  sink.key("references");
  sink.begin_array();
  for (const tags::batch::TagReference& r : v.references) {
    sink.begin_object();
    enum_member(sink, "kind", r.kind);
    text_member(sink, "location", r.location);
    text_member(sink, "target_id", r.target_id);
    text_member(sink, "target_name", r.target_name);
    sink.end_object();
  }
  sink.end_array();
  text_member(sink, "unit", t.unit);
  sink.key("updated_at");
  marks.mark();
  sink.string(v.live.updated_at);
  marks.mark();
  sink.key("used");
  sink.boolean(!v.references.empty());
  sink.end_object();
}

// Appends the JSON string of `text`, escaped.
void append_escaped_string(std::string& out, std::string_view text) {
  if (plain(text)) {
    out += R"(\")";
    out += text;
    out += R"(\")";
    return;
  }
  std::string quoted;
  j::append_quoted(quoted, text);
  append_escaped(out, quoted);
}

const std::string& escaped_quality(model::Quality q) {
  static const auto words = [] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < std::size(model::kQualityWords); ++i) {
      std::string text;
      j::TextWriter w(text, j::Layout::kCompact, core::NumberForm::kApi);
      j::Codec<model::Quality>::write(w, static_cast<model::Quality>(i));
      out.emplace_back();
      append_escaped(out.back(), text);
    }
    return out;
  }();
  return words.at(static_cast<std::size_t>(q));
}

void append_live_value(std::string& out, const model::TagValueEntry& e) {
  if (!e.value) {
    out += "null";
    return;
  }
  if (const auto* text = std::get_if<std::string>(&e.value->v)) return append_escaped_string(out, *text);
  // Numbers, booleans and null hold nothing that needs escaping.
  j::TextWriter w(out, j::Layout::kCompact, core::NumberForm::kApi);
  write_live_value(w, e);
}

// The pretty text of one item written as the first element of the answer's
// "tags" array, at its depth, in `scratch`; where it begins there.
std::size_t write_at_depth(std::string& scratch, const views::TagView& v, LiveMarks& marks) {
  scratch.clear();
  j::TextWriter w(scratch, j::Layout::kPretty, core::NumberForm::kApi);
  w.begin_object();
  w.key("tags");
  w.begin_array();
  const std::size_t begin = scratch.size() + std::string_view("\n    ").size();
  write_item(w, v, marks);
  return begin;
}

}  // namespace

void append_view_item(std::string& out, const views::TagView& v) {
  std::string scratch;
  LiveMarks none;
  const std::size_t begin = write_at_depth(scratch, v, none);
  append_escaped(out, std::string_view(scratch).substr(begin));
}

TagItemTexts TagItemTexts::of(const views::TagIndex& index, const collect::CollectPolicies& policies) {
  TagItemTexts texts;
  texts.at.reserve(index.tags.size() * 4 + 1);
  const model::TagValueMap none;
  std::string scratch;
  for (const model::TagDef& t : index.tags) {
    LiveMarks marks{&scratch};
    const std::size_t begin = write_at_depth(
        scratch, views::table_tag_view(t, none, index.references, views::policy_of(policies, t.name)), marks);
    const std::size_t cuts[] = {begin,       marks.at[0], marks.at[1], marks.at[2],
                                marks.at[3], marks.at[4], marks.at[5], scratch.size()};
    for (int k = 0; k < 4; ++k) {
      texts.at.push_back(texts.text.size());
      append_escaped(texts.text, std::string_view(scratch).substr(cuts[2 * k], cuts[2 * k + 1] - cuts[2 * k]));
    }
  }
  texts.at.push_back(texts.text.size());
  return texts;
}

const model::TagValueEntry& live_entry(const views::TagIndex& index, std::size_t i, const model::TagValueMap& live) {
  static const model::TagValueEntry unpolled{"", std::nullopt, model::Quality::kNotInited, "", "unpolled"};
  const auto it = live.find(index.tags[i].name);
  return it != live.end() ? it->second : unpolled;
}

void TagItemTexts::append_item(std::string& out, std::size_t i, const model::TagValueEntry& e) const {
  const auto piece = [&](std::size_t k) { out.append(text, at[4 * i + k], at[4 * i + k + 1] - at[4 * i + k]); };
  piece(0);
  append_live_value(out, e);
  piece(1);
  out += escaped_quality(e.quality);
  piece(2);
  append_escaped_string(out, e.updated_at);
  piece(3);
}

}  // namespace vexa::server::mcp
