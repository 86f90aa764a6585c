#include "vexa-server/src/views/tag_json.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-server/src/mcp/tag_items.hpp"

namespace vexa::server::views {
namespace {

namespace json = core::json;

model::TagDef flow_tag() {
  model::TagDef t;
  t.name = "FT1";
  t.desc = "进口\"流量\"\n二号";
  t.group = "进料";
  t.unit = "m³/h";
  t.lo = 0.0;
  t.hi = 120.5;
  t.decimals = 2;
  t.channel_id = "sim";
  t.address = "40001";
  t.poll_interval_ms = 500;
  return t;
}

model::TagDef calc_tag() {
  model::TagDef t;
  t.name = "Sum";
  t.kind = model::TagKind::kCalc;
  t.expression = "FT1 * 2";
  t.lo = std::numeric_limits<double>::quiet_NaN();
  return t;
}

model::TagDef system_tag() {
  model::TagDef t;
  t.name = "System_Time";
  t.kind = model::TagKind::kSystem;
  t.data_type = model::TagDataType::kString;
  return t;
}

tags::batch::ReferenceIndex references() {
  using tags::batch::TagReference;
  using tags::batch::TagReferenceKind;
  tags::batch::ReferenceIndex index;
  index["FT1"] = {
      TagReference{TagReferenceKind::kScreenUnitPoint, "line-1", "画面 line-1", "设备「进料泵」· 测点「流量」"},
      TagReference{TagReferenceKind::kCalcTag, "Sum", "Sum", "计算公式：FT1 * 2"}};
  return index;
}

model::TagValueMap live_values() {
  model::TagValueMap live;
  live["FT1"] =
      model::TagValueEntry{"FT1", model::PointValue(42.25), model::Quality::kGood, "2026-01-02 03:04:05", "sim"};
  live["Sum"] =
      model::TagValueEntry{"Sum", model::PointValue(std::string("a \"b\"\n")), model::Quality::kBad, "", "calc"};
  live["System_Time"] =
      model::TagValueEntry{"System_Time", model::PointValue(true), model::Quality::kGood, "t", "system"};
  return live;
}

// The views the goldens show: a table tag with a policy and references, one
// without either whose value is text to escape, a system tag.
std::vector<TagView> golden_views() {
  const model::TagValueMap live = live_values();
  const tags::batch::ReferenceIndex index = references();
  return {
      table_tag_view(flow_tag(), live, index,
                     CollectPolicy{model::CollectMode::kAuto, model::EffectivePolicy::kReactive, "按需轮询"}),
      table_tag_view(calc_tag(), live, index, std::nullopt),
      system_tag_view(system_tag(), live, index),
  };
}

std::string golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(VEXA_TEST_DATA_DIR) / "tag_json" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string written(const TagView& v, const TagJsonForm& form, json::Layout layout, LiveMarks* marks = nullptr) {
  std::string out;
  if (marks != nullptr) marks->out = &out;
  json::TextWriter w(out, layout, core::NumberForm::kApi);
  write_tag(w, v, form, marks);
  return out;
}

std::string live_part(const model::TagValueEntry& e, const TagJsonForm& form, std::size_t k) {
  std::string out;
  json::TextWriter w(out, json::Layout::kCompact, core::NumberForm::kApi);
  write_live_part(w, e, form, k);
  return out;
}

TEST(TagJson, TheToolsItemsMatchTheirGoldens) {
  const std::vector<TagView> views = golden_views();
  for (std::size_t i = 0; i < views.size(); ++i) {
    std::string item;
    mcp::append_view_item(item, views[i]);
    EXPECT_EQ(item + "\n", golden("tool_item_" + std::to_string(i) + ".txt")) << "view " << i;
  }
}

struct Form {
  const char* name;
  TagJsonForm form;
  json::Layout layout;
};

const Form kForms[] = {
    {"listing", kListingForm, json::Layout::kCompact},
    {"tool", kToolForm, json::Layout::kPretty},
};

// The entries a cached tag is completed with: other values, qualities and
// times, text to escape, no value, and an entry under another name.
std::vector<model::TagValueEntry> other_entries() {
  return {
      {"FT1", model::PointValue(-0.5), model::Quality::kGood, "2026-02-03 04:05:06", "sim"},
      {"FT1", model::PointValue(false), model::Quality::kDeviceDisconnect, "", "plc"},
      {"FT1", model::PointValue(std::string("\"x\"\t")), model::Quality::kBad, "\\t", "calc"},
      {"FT1", std::nullopt, model::Quality::kNotInited, "", "unpolled"},
      {"FT9", model::PointValue(7.0), model::Quality::kGood, "later", "alias"},
  };
}

TEST(TagJson, ATagWrittenOnceTakesAnyLiveEntryInItsMarkedPlaces) {
  for (const Form& f : kForms) {
    for (const TagView& base : golden_views()) {
      LiveMarks marks;
      const std::string cached = written(base, f.form, f.layout, &marks);
      ASSERT_EQ(marks.at.size(), 2 * live_part_count(f.form)) << f.name;
      for (const model::TagValueEntry& e : other_entries()) {
        std::string spliced;
        std::size_t from = 0;
        for (std::size_t k = 0; k < live_part_count(f.form); ++k) {
          spliced.append(cached, from, marks.at[2 * k] - from);
          spliced += live_part(e, f.form, k);
          from = marks.at[2 * k + 1];
        }
        spliced.append(cached, from);
        TagView v = base;
        v.live = e;
        EXPECT_EQ(spliced, written(v, f.form, f.layout)) << f.name << " " << base.tag.name << " with " << e.source;
      }
    }
  }
}

// The tool's items kept per tag and completed with a live entry are the
// items written whole with that entry, whatever it holds.
TEST(TagJson, TheToolsKeptItemsTakeAnyLiveEntryAsAWholeItemDoes) {
  const std::vector<model::TagDef> tags = {flow_tag(), calc_tag()};
  TagIndex index;
  index.tags = tags;
  const collect::CollectPolicies policies;
  const mcp::TagItemTexts texts = mcp::TagItemTexts::of(index, policies);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    for (const model::TagValueEntry& e : other_entries()) {
      TagView v = table_tag_view(tags[i], {}, index.references, policy_of(policies, tags[i].name));
      v.live = e;
      std::string whole;
      mcp::append_view_item(whole, v);
      std::string kept;
      texts.append_item(kept, i, e);
      EXPECT_EQ(kept, whole) << tags[i].name << " with " << e.source;
    }
  }
}

TEST(TagJson, APolicyMemberContinuesTheListingsObject) {
  const std::optional<CollectPolicy> policies[] = {
      std::nullopt,
      CollectPolicy{model::CollectMode::kOnDemand, model::EffectivePolicy::kOnDemand, "按需\"读取\""},
  };
  for (TagView v : golden_views()) {
    for (const std::optional<CollectPolicy>& p : policies) {
      v.collect_policy = std::nullopt;
      std::string out = written(v, kListingForm, json::Layout::kCompact);
      out.pop_back();
      append_policy_member(out, p, kListingForm);
      out += '}';
      v.collect_policy = p;
      EXPECT_EQ(out, written(v, kListingForm, json::Layout::kCompact)) << v.tag.name;
    }
  }
}

}  // namespace
}  // namespace vexa::server::views

namespace vexa::server::views {
namespace {

// The live entries the spliced listing is tried with: every kind of value
// (0 and -0 among them), qualities, times and sources, texts to escape, no
// value, and an entry under another name; none stands for a tag without an
// entry ("unpolled").
std::vector<std::optional<model::TagValueEntry>> entry_kinds(const std::string& name) {
  const auto entry = [&name](std::optional<model::PointValue> value, model::Quality q, std::string at,
                             std::string source) {
    return std::optional<model::TagValueEntry>(
        model::TagValueEntry{name, std::move(value), q, std::move(at), std::move(source)});
  };
  using model::PointValue;
  using model::Quality;
  return {
      entry(PointValue(1.5), Quality::kGood, "08:00:00", "sim"),
      entry(PointValue(0.0), Quality::kGood, "08:00:00", "sim"),
      entry(PointValue(-0.0), Quality::kGood, "08:00:00", "sim"),
      entry(PointValue(true), Quality::kGood, "08:00:00", "sim"),
      entry(PointValue(std::string("文本 \"引号\" \\ \n\t")), Quality::kGood, "08:00:00", "sim"),
      entry(std::nullopt, Quality::kBad, "", "plc"),
      entry(PointValue(PointValue::Null{}), Quality::kGood, "08:00:00", "sim"),
      entry(PointValue(1.5), Quality::kGood, "08:00:01", "sim"),
      entry(PointValue(1.5), Quality::kUncertain, "08:00:01", "sim"),
      entry(PointValue(1.5), Quality::kUncertain, "08:00:01", "calc"),
      entry(PointValue(1.5), Quality::kUncertain, "08:00:01 \"慢\"", "calc"),
      std::optional<model::TagValueEntry>(
          model::TagValueEntry{"别名\"", PointValue(1.5), Quality::kGood, "08:00:00", "alias"}),
      std::nullopt,
  };
}

// A table's listing text written whole, each tag's object with the entry
// given (or its "unpolled" one), and where each live entry lies.
struct WholeText {
  std::string text;
  std::vector<std::size_t> at;
};

WholeText written_whole(const std::vector<TagView>& views,
                        const std::vector<const std::optional<model::TagValueEntry>*>& entries) {
  WholeText out;
  LiveMarks marks{&out.text, {}};
  json::TextWriter w(out.text, json::Layout::kCompact, core::NumberForm::kApi);
  w.begin_array();
  for (std::size_t i = 0; i < views.size(); ++i) {
    TagView v = views[i];
    v.live = *entries[i] ? **entries[i] : unpolled_entry(v.tag.name);
    write_tag(w, v, kListingForm, &marks);
  }
  w.end_array();
  out.at = std::move(marks.at);
  return out;
}

// A listing kept as text and written again for other live entries, by
// copying the tags whose entries are unchanged and writing only the others,
// equals the listing written whole, round after round and however many
// parts the work is split into: tags that never change, that change every
// round, a round that changes nothing.
TEST(TagJson, AListingSplicedWithNewEntriesEqualsOneWrittenWhole) {
  const tags::batch::ReferenceIndex index = references();
  std::vector<TagView> views = {
      table_tag_view(flow_tag(), {}, index,
                     CollectPolicy{model::CollectMode::kAuto, model::EffectivePolicy::kReactive, "按需轮询"}),
      table_tag_view(calc_tag(), {}, index, std::nullopt),
  };
  for (int i = 0; i < 22; ++i) {
    model::TagDef t;
    t.name = i % 4 == 0 ? "温度\"" + std::to_string(i) : "T" + std::to_string(i);
    views.push_back(table_tag_view(t, {}, index, std::nullopt));
  }
  std::vector<std::vector<std::optional<model::TagValueEntry>>> kinds;
  for (const TagView& v : views) kinds.push_back(entry_kinds(v.tag.name));
  const std::size_t kind_count = kinds.front().size();
  // Tag i takes kind (i + step(i) * round): a third never changes; the
  // rounds past the table of kinds repeat the last.
  const auto entries_of = [&](std::size_t round) {
    std::vector<const std::optional<model::TagValueEntry>*> out;
    for (std::size_t i = 0; i < views.size(); ++i) {
      const std::size_t r = std::min(round, kind_count + 1);
      out.push_back(&kinds[i][(i + (i % 3) * r) % kind_count]);
    }
    return out;
  };
  const std::size_t rounds = kind_count + 3;
  for (std::size_t parts = 1; parts <= 4; ++parts) {
    std::vector<const std::optional<model::TagValueEntry>*> was = entries_of(0);
    WholeText kept = written_whole(views, was);
    for (std::size_t round = 1; round < rounds; ++round) {
      const std::vector<const std::optional<model::TagValueEntry>*> now = entries_of(round);
      const auto changed = [&](std::size_t i) {
        if (!*was[i] || !*now[i]) return was[i]->has_value() != now[i]->has_value();
        return !same_live_text(**was[i], **now[i]);
      };
      const auto write = [&](std::string& to, std::size_t i) {
        json::TextWriter w(to, json::Layout::kCompact, core::NumberForm::kApi);
        write_live_part(w, *now[i] ? **now[i] : unpolled_entry(views[i].tag.name), kListingForm, 0);
      };
      std::string spliced = "前";
      const std::optional<std::size_t> rewritten =
          splice_live_texts(kept.text, kept.text.size(), kept.at, spliced, parts, changed, write);
      ASSERT_TRUE(rewritten) << round << " in " << parts << " parts";
      const WholeText whole = written_whole(views, now);
      const std::string where = fmt::format("round {} in {} parts", round, parts);
      ASSERT_EQ(spliced, "前" + whole.text) << where;
      std::vector<std::size_t> shifted = whole.at;
      for (std::size_t& at : shifted) at += std::string_view("前").size();
      EXPECT_EQ(kept.at, shifted) << where;
      const WholeText before = written_whole(views, was);
      std::size_t moved = 0;
      for (std::size_t i = 0; i < views.size(); ++i) {
        const auto text = [](const WholeText& t, std::size_t k) {
          return std::string_view(t.text).substr(t.at[2 * k], t.at[2 * k + 1] - t.at[2 * k]);
        };
        moved += text(before, i) != text(whole, i) ? 1 : 0;
      }
      EXPECT_EQ(*rewritten, moved) << where << ": only the tags whose text changed are written again";
      kept.text = spliced.substr(std::string_view("前").size());
      for (std::size_t& at : kept.at) at -= std::string_view("前").size();
      was = now;
    }
  }
}

}  // namespace
}  // namespace vexa::server::views

namespace vexa::server::views {
namespace {

// The listing of tags as a splice starts from it: written whole, every
// tag's entry given by `entries` (none: its "unpolled" one).
WholeText whole_of(const std::vector<TagView>& views, const std::vector<std::optional<model::TagValueEntry>>& entries) {
  std::vector<const std::optional<model::TagValueEntry>*> at;
  for (const auto& e : entries) at.push_back(&e);
  return written_whole(views, at);
}

// Splices `kept` (text and places, as written whole from `was`) into `out`
// after what `out` holds already, with the entries `now`; returns the number
// of tags written again.
std::optional<std::size_t> splice_into(std::string& out, WholeText& kept, const std::vector<TagView>& views,
                                       const std::vector<std::optional<model::TagValueEntry>>& was,
                                       const std::vector<std::optional<model::TagValueEntry>>& now, std::size_t parts) {
  const auto changed = [&](std::size_t i) {
    if (!was[i] || !now[i]) return was[i].has_value() != now[i].has_value();
    return !same_live_text(*was[i], *now[i]);
  };
  const auto write = [&](std::string& to, std::size_t i) {
    json::TextWriter w(to, json::Layout::kCompact, core::NumberForm::kApi);
    write_live_part(w, now[i] ? *now[i] : unpolled_entry(views[i].tag.name), kListingForm, 0);
  };
  return splice_live_texts(kept.text, kept.text.size(), kept.at, out, parts, changed, write);
}

model::TagValueEntry text_entry(const std::string& name, std::string value) {
  return {name, model::PointValue(std::move(value)), model::Quality::kGood, "08:00:00", "plugin"};
}

std::vector<TagView> plain_views(std::size_t count, const std::string& prefix = "T") {
  std::vector<TagView> out;
  for (std::size_t i = 0; i < count; ++i) {
    model::TagDef t;
    t.name = prefix + std::to_string(i);
    t.data_type = model::TagDataType::kString;
    out.push_back(table_tag_view(t, {}, {}, std::nullopt));
  }
  return out;
}

// Two text tags of one topic take values of 10, 70,000, 10, 70,000, 5,
// 100,000 and 7 characters in turn, the listing spliced each time into the
// other of two buffers that each have room for the text before them and a
// little more, as the listing keeps them: each text is the one written
// whole. A splice that grew its buffer by less than double once took the
// grown room for its text, and the text kept the unwritten bytes after it.
TEST(TagJson, ATextThatGrowsAndShrinksIsSplicedAsItIsWrittenWhole) {
  const std::vector<TagView> views = plain_views(2);
  const std::size_t sizes[] = {10, 70'000, 10, 70'000, 5, 100'000, 7};
  const auto entries_of = [&](std::size_t size) {
    std::vector<std::optional<model::TagValueEntry>> out;
    for (const TagView& v : views) out.push_back(text_entry(v.tag.name, std::string(size, 'x')));
    return out;
  };
  std::vector<std::optional<model::TagValueEntry>> was = entries_of(sizes[0]);
  WholeText kept = whole_of(views, was);
  std::string spare;
  for (std::size_t step = 1; step < std::size(sizes); ++step) {
    const std::vector<std::optional<model::TagValueEntry>> now = entries_of(sizes[step]);
    std::string out = std::move(spare);
    out.clear();
    out.reserve(kept.text.size() + kept.text.size() / 32 + 4096);
    ASSERT_EQ(splice_into(out, kept, views, was, now, 1), 2u) << "step " << step;
    const WholeText whole = whole_of(views, now);
    ASSERT_EQ(out.size(), whole.text.size()) << "step " << step << ", " << sizes[step] << " characters";
    ASSERT_EQ(out, whole.text) << "step " << step;
    ASSERT_EQ(kept.at, whole.at) << "step " << step;
    spare = std::exchange(kept.text, std::move(out));
    was = now;
  }
}

// A string value of `size` bytes drawn from characters that need escapes
// and others: quotes, backslashes, control characters, Chinese.
std::string drawn_text(std::mt19937& rng, std::size_t size) {
  static constexpr std::string_view kPieces[] = {"a", "Z", "\"", "\\", "\n", "\t", "\x01", "\x1f", "/", "温"};
  std::string out;
  while (out.size() < size) {
    const std::string_view piece = kPieces[rng() % std::size(kPieces)];
    out += out.size() + piece.size() <= size ? piece : "a";
  }
  return out;
}

// The sizes of the values the rounds draw from: around the short-string
// room, the listing's spare room (4,096 bytes) and larger powers of two,
// and the sizes the listing went wrong with.
constexpr std::size_t kValueSizes[] = {0,    1,    7,     15,    16,    17,     100,     2047,   2048,
                                       4095, 4096, 4097,  8191,  8193,  65535,  65536,   65537,  70'000,
                                       5,    10,   1'000, 3'000, 9'000, 20'000, 100'000, 131'073};

// One tag's entry of a round: no entry, a number, a quality or time that
// moves, or a text of a drawn size; short ones more often.
std::optional<model::TagValueEntry> drawn_entry(std::mt19937& rng, const std::string& name) {
  using model::PointValue;
  using model::Quality;
  switch (rng() % 8) {
    case 0: return std::nullopt;
    case 1: return model::TagValueEntry{name, PointValue(double(rng() % 7) - 3.5), Quality::kGood, "08:00:00", "sim"};
    case 2: return model::TagValueEntry{name, std::nullopt, Quality::kBad, drawn_text(rng, rng() % 20), "plugin"};
    default: break;
  }
  const std::size_t size = kValueSizes[rng() % std::size(kValueSizes)];
  // Few of the large ones, so that a round stays short.
  return text_entry(name, drawn_text(rng, size > 9'000 && rng() % 3 != 0 ? size % 97 : size));
}

// Round after round of drawn entries, the spliced listing equals the one
// written whole, its places equal those written whole, and only the tags
// whose text changed are written again: values that grow and shrink across
// the size classes, tables of 1 to 40 tags that are replaced by others
// between rounds (a new table is written whole, as the listing writes one),
// 1 to 4 parts, buffers with more or less room than the text needs and text
// before the splice.
TEST(TagJson, SplicedListingsOfDrawnRoundsEqualListingsWrittenWhole) {
  std::mt19937 rng(20261230);
  for (int run = 0; run < 8; ++run) {
    std::vector<TagView> views = plain_views(1 + rng() % 40, "R" + std::to_string(run) + "_");
    const auto draw = [&] {
      std::vector<std::optional<model::TagValueEntry>> out;
      for (const TagView& v : views) out.push_back(rng() % 3 == 0 ? drawn_entry(rng, v.tag.name) : std::nullopt);
      return out;
    };
    std::vector<std::optional<model::TagValueEntry>> was = draw();
    WholeText kept = whole_of(views, was);
    for (int round = 0; round < 20; ++round) {
      const std::string where = fmt::format("run {} round {}, {} tags", run, round, views.size());
      if (rng() % 8 == 0) {
        views = plain_views(1 + rng() % 40, fmt::format("R{}_{}_", run, round));
        was = draw();
        kept = whole_of(views, was);
        continue;
      }
      std::vector<std::optional<model::TagValueEntry>> now = was;
      for (std::size_t i = 0; i < views.size(); ++i) {
        if (rng() % 3 == 0) now[i] = drawn_entry(rng, views[i].tag.name);
      }
      const std::string before_text = rng() % 4 == 0 ? std::string("前") : std::string();
      std::string out = before_text;
      out.reserve(rng() % (2 * kept.text.size() + 2));
      const std::size_t parts = 1 + rng() % 4;
      const WholeText old = kept;
      const std::optional<std::size_t> rewritten = splice_into(out, kept, views, was, now, parts);
      ASSERT_TRUE(rewritten) << where;
      const WholeText whole = whole_of(views, now);
      ASSERT_EQ(out.size(), before_text.size() + whole.text.size()) << where << " in " << parts << " parts";
      ASSERT_EQ(out, before_text + whole.text) << where << " in " << parts << " parts";
      std::vector<std::size_t> shifted = whole.at;
      for (std::size_t& at : shifted) at += before_text.size();
      ASSERT_EQ(kept.at, shifted) << where;
      std::size_t moved = 0;
      for (std::size_t i = 0; i < views.size(); ++i) {
        const auto text = [](const WholeText& t, std::size_t k) {
          return std::string_view(t.text).substr(t.at[2 * k], t.at[2 * k + 1] - t.at[2 * k]);
        };
        moved += text(old, i) != text(whole, i) ? 1 : 0;
      }
      EXPECT_EQ(*rewritten, moved) << where;
      kept.text = out.substr(before_text.size());
      kept.at = whole.at;
      was = std::move(now);
    }
  }
}

// Places that do not describe the text before are refused, and nothing is
// written: the caller writes the listing whole.
TEST(TagJson, ASpliceOfPlacesThatDoNotHoldIsRefused) {
  const std::vector<TagView> views = plain_views(3);
  const std::vector<std::optional<model::TagValueEntry>> was = {text_entry("T0", "a"), std::nullopt,
                                                                text_entry("T2", "c")};
  const std::vector<std::optional<model::TagValueEntry>> now = {text_entry("T0", "aa"), text_entry("T1", "b"),
                                                                std::nullopt};
  const WholeText good = whole_of(views, was);
  struct Case {
    const char* name;
    std::function<void(WholeText&)> spoil;
  };
  const Case cases[] = {
      {"an odd number of places", [](WholeText& t) { t.at.pop_back(); }},
      {"places out of order", [](WholeText& t) { std::swap(t.at[1], t.at[2]); }},
      {"a place past the end", [](WholeText& t) { t.at.back() = t.text.size() + 1; }},
      {"an end before a start", [](WholeText& t) { t.at[3] = t.at[2] - 1; }},
  };
  for (const Case& c : cases) {
    WholeText kept = good;
    c.spoil(kept);
    const std::vector<std::size_t> places = kept.at;
    std::string out = "前";
    EXPECT_FALSE(splice_into(out, kept, views, was, now, 2)) << c.name;
    EXPECT_EQ(out, "前") << c.name;
    EXPECT_EQ(kept.at, places) << c.name;
  }
  // The text spliced into the buffer that holds it.
  WholeText kept = good;
  std::string& same = kept.text;
  const auto nothing = [](std::size_t) { return false; };
  const auto none = [](std::string&, std::size_t) {};
  EXPECT_FALSE(splice_live_texts(same, same.size(), kept.at, same, 1, nothing, none));
  EXPECT_EQ(same, good.text);
  // More places in the end than the text has.
  kept = good;
  std::string out;
  EXPECT_FALSE(splice_live_texts(kept.text, kept.text.size() + 1, kept.at, out, 1, nothing, none));
}

TEST(TagJson, ASplicedTextUnlikeTheWholeOneIsLoggedWhereTheyFirstDiffer) {
  struct Case {
    std::string_view spliced, whole;
    std::optional<std::string_view> logged;  // none: equal
  };
  const Case cases[] = {
      {R"([{"a":1}])", R"([{"a":1}])", std::nullopt},
      {R"([{"a":1}])", R"([{"a":2}])", "自第 6 字节起（拼接 9 字节，整体 9 字节）"},
      {R"([{"a":1}]]"a":)", R"([{"a":1}])", "自第 9 字节起（拼接 14 字节，整体 9 字节）"},
      {"", "[]", "自第 0 字节起（拼接 0 字节，整体 2 字节）"},
  };
  for (const Case& c : cases) {
    core::log::ScopedCapture log;
    EXPECT_EQ(same_as_written_whole(c.spliced, c.whole, "列表"), !c.logged) << c.spliced;
    if (c.logged) {
      EXPECT_TRUE(log.contains(core::log::Level::kError, "orvanta", *c.logged)) << c.spliced;
    } else {
      EXPECT_TRUE(log.events().empty()) << c.spliced;
    }
  }
}

}  // namespace
}  // namespace vexa::server::views
