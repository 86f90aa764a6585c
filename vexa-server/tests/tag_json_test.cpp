#include "vexa-server/src/views/tag_json.hpp"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_writer.hpp"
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
