#include "vexa-server/src/mcp/tag_items.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-server/src/views/in_parts.hpp"
#include "vexa-server/src/views/tag_json.hpp"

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
  thread_local std::string quoted;
  quoted.clear();
  j::append_quoted(quoted, text);
  out.append(quoted, 1, quoted.size() - 2);
}

namespace {

// Appends `text`, which has nothing to escape, as a JSON string, escaped:
// its quotes become \".
void append_plain_string(std::string& out, std::string_view text) {
  out += R"(\")";
  out += text;
  out += R"(\")";
}

// Appends live part `k` of `e` (views::write_live_part) escaped. The
// quality word and a time with nothing to escape are written as they stand.
void append_live_part(std::string& out, const model::TagValueEntry& e, std::size_t k) {
  if (k == 1) return append_plain_string(out, model::kQualityWords[static_cast<std::size_t>(e.quality)]);
  if (k == 2 && plain(e.updated_at)) return append_plain_string(out, e.updated_at);
  thread_local std::string text;
  text.clear();
  {
    j::TextWriter w(text, j::Layout::kCompact, core::NumberForm::kApi);
    views::write_live_part(w, e, views::kToolForm, k);
  }
  append_escaped(out, text);
}

// The pretty text of one item written as the first element of the answer's
// "tags" array, at its depth, in `scratch`; where it begins there.
std::size_t write_at_depth(std::string& scratch, const views::TagView& v, views::LiveMarks* marks) {
  scratch.clear();
  j::TextWriter w(scratch, j::Layout::kPretty, core::NumberForm::kApi);
  w.begin_object();
  w.key("tags");
  w.begin_array();
  const std::size_t begin = scratch.size() + std::string_view("\n    ").size();
  views::write_tag(w, v, views::kToolForm, marks);
  return begin;
}

}  // namespace

void append_view_item(std::string& out, const views::TagView& v) {
  std::string scratch;
  const std::size_t begin = write_at_depth(scratch, v, nullptr);
  append_escaped(out, std::string_view(scratch).substr(begin));
}

namespace {

// The items of tags [begin, end) of `index`, their pieces from 0 in `out`.
void write_items(TagItemTexts& out, const views::TagIndex& index, const collect::CollectPolicies& policies,
                 std::size_t begin, std::size_t end) {
  out.at.reserve((end - begin) * 4);
  const model::TagValueMap none;
  std::string scratch;
  for (std::size_t i = begin; i < end; ++i) {
    const model::TagDef& t = index.tags[i];
    views::LiveMarks marks{&scratch, {}};
    const std::size_t from = write_at_depth(
        scratch, views::table_tag_view(t, none, index.references, views::policy_of(policies, t.name)), &marks);
    const std::size_t cuts[] = {from,        marks.at[0], marks.at[1], marks.at[2],
                                marks.at[3], marks.at[4], marks.at[5], scratch.size()};
    for (int k = 0; k < 4; ++k) {
      out.at.push_back(out.text.size());
      append_escaped(out.text, std::string_view(scratch).substr(cuts[2 * k], cuts[2 * k + 1] - cuts[2 * k]));
    }
  }
}

}  // namespace

TagItemTexts TagItemTexts::of(const views::TagIndex& index, const collect::CollectPolicies& policies) {
  // The items do not depend on one another: a large table is written in
  // parts side by side, which are then joined in the table's order.
  const std::size_t parts = views::part_count(index.tags.size());
  std::vector<TagItemTexts> written(parts);
  views::in_parts(parts, [&](std::size_t part) {
    const auto [begin, end] = views::part_range(index.tags.size(), parts, part);
    write_items(written[part], index, policies, begin, end);
  });
  if (parts == 1) {
    written[0].at.push_back(written[0].text.size());
    return std::move(written[0]);
  }
  TagItemTexts texts;
  std::size_t size = 0;
  for (const TagItemTexts& w : written) size += w.text.size();
  texts.text.reserve(size);
  texts.at.reserve(index.tags.size() * 4 + 1);
  for (const TagItemTexts& w : written) {
    const std::size_t base = texts.text.size();
    for (const std::size_t at : w.at) texts.at.push_back(base + at);
    texts.text += w.text;
  }
  texts.at.push_back(texts.text.size());
  return texts;
}

const model::TagValueEntry& live_entry(const views::TagIndex& index, std::size_t i, const model::TagValueMap& live) {
  static const model::TagValueEntry unpolled = views::unpolled_entry("");
  const auto it = live.find(index.tags[i].name);
  return it != live.end() ? it->second : unpolled;
}

void TagItemTexts::append_item(std::string& out, std::size_t i, const model::TagValueEntry& e) const {
  const auto piece = [&](std::size_t k) { out.append(text, at[4 * i + k], at[4 * i + k + 1] - at[4 * i + k]); };
  for (std::size_t k = 0; k < 3; ++k) {
    piece(k);
    append_live_part(out, e, k);
  }
  piece(3);
}

}  // namespace vexa::server::mcp
