#include "vexa-server/src/views/tag_view.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::views {
namespace {

using model::Quality;
using model::TagDef;
using model::TagValueMap;
using tags::batch::ReferenceIndex;
using tags::batch::TagReference;
using tags::batch::TagReferenceKind;

// The answer text of `write` inside one object.
template <typename F>
std::string answer(F write) {
  std::string out;
  core::json::TextWriter w(out, core::json::Layout::kCompact, core::NumberForm::kApi);
  w.begin_object();
  write(w);
  w.end_object();
  return out;
}

TagDef flow_tag() {
  TagDef t;
  t.name = "FT1";
  t.desc = "进口\"流量\"";
  t.unit = "m³/h";
  t.lo = 0.0;
  t.hi = 120.5;
  t.decimals = 2;
  t.channel_id = "sim";
  t.address = "40001";
  t.initial_value = model::PointValue(1e-7);
  return t;
}

TEST(TagView, GoldenListOfTableAndSystemTags) {
  TagDef calc;
  calc.name = "Sum";
  calc.kind = model::TagKind::kCalc;
  calc.expression = "FT1 * 2";
  calc.scale = 2.5;
  calc.offset = -1;
  calc.lo = std::numeric_limits<double>::quiet_NaN();
  TagDef system;
  system.name = "System_Time";
  system.kind = model::TagKind::kSystem;
  system.data_type = model::TagDataType::kString;

  TagValueMap live;
  live["Sum"] = model::TagValueEntry{"Sum", std::nullopt, Quality::kBad, "12:00:01", "calc"};
  ReferenceIndex index;
  index["FT1"] = {TagReference{TagReferenceKind::kCalcTag, "Sum", "Sum", "计算公式：FT1 * 2"}};

  const std::vector<TagView> table = {
      table_tag_view(flow_tag(), live, index,
                     CollectPolicy{model::CollectMode::kAuto, model::EffectivePolicy::kReactive, "按需轮询"}),
      table_tag_view(calc, live, index, std::nullopt),
  };
  const std::vector<TagView> systems = {system_tag_view(system, live, index)};
  EXPECT_EQ(
      answer([&](core::json::Sink& w) {
        TagView::serialize(w, "tags", table);
        TagView::serialize(w, "system_tags", systems);
      }),
      R"({"tags":[)"
      R"({"name":"FT1","desc":"进口\"流量\"","group":"默认分组","kind":"io","data_type":"float",)"
      R"("access":"read_only","unit":"m³/h","lo":0.0,"hi":120.5,"scale":1.0,"offset":0.0,"decimals":2,)"
      R"("channel_id":"sim","device":"","address":"40001","poll_interval_ms":1000,"collect_mode":"auto",)"
      R"("expression":"","initial_value":1e-7,)"
      R"("live":{"name":"FT1","value":null,"quality":"not_inited","updated_at":"","source":"unpolled"},)"
      R"("references":[{"kind":"calc_tag","target_id":"Sum","target_name":"Sum","location":"计算公式：FT1 * 2"}],)"
      R"("used":true,"collect_policy":{"mode":"auto","effective":"reactive","reason":"按需轮询"}},)"
      R"({"name":"Sum","desc":"","group":"默认分组","kind":"calc","data_type":"float","access":"read_only",)"
      R"("unit":"","lo":null,"scale":2.5,"offset":-1.0,"channel_id":"","device":"","address":"",)"
      R"("poll_interval_ms":1000,"collect_mode":"auto","expression":"FT1 * 2",)"
      R"("live":{"name":"Sum","value":null,"quality":"bad","updated_at":"12:00:01","source":"calc"},)"
      R"("references":[],"used":false}],)"
      R"("system_tags":[{"name":"System_Time","desc":"","group":"默认分组","kind":"system",)"
      R"("data_type":"string","access":"read_only","unit":"","scale":1.0,"offset":0.0,"channel_id":"",)"
      R"("device":"","address":"","poll_interval_ms":1000,"collect_mode":"auto","expression":"",)"
      R"("live":{"name":"System_Time","value":null,"quality":"good","updated_at":"","source":"system"},)"
      R"("references":[],"used":false,)"
      R"("collect_policy":{"mode":"auto","effective":"system","reason":"系统内置只读运行变量"}}]})");
}

TEST(TagView, ConfiguredModeOfThePolicyIsTheTagsWord) {
  // The caller fills `mode` from the tag; the writer writes what it is given.
  CollectPolicy p{model::CollectMode::kOnDemand, model::EffectivePolicy::kOnDemand, "按需读取"};
  EXPECT_EQ(core::json::to_compact(p), R"({"mode":"on_demand","effective":"on_demand","reason":"按需读取"})");
}

TEST(TagSummary, CountsAndGoldenField) {
  TagDef internal;
  internal.name = "I1";
  internal.kind = model::TagKind::kInternal;
  TagValueMap live;
  live["I1"] = model::TagValueEntry{"I1", model::PointValue(3.0), Quality::kGood, "", "internal"};
  ReferenceIndex index;
  index["FT1"] = {TagReference{}, TagReference{}};
  const std::vector<TagView> table = {table_tag_view(flow_tag(), live, index, std::nullopt),
                                      table_tag_view(internal, live, index, std::nullopt)};
  const TagSummary s = TagSummary::of(table, 5);
  EXPECT_EQ(answer([&](core::json::Sink& w) { s.serialize_field(w); }),
            R"({"summary":{"total":2,"used":1,"unused":1,"io":1,"internal":1,"calc":0,"system":5,"bad_quality":1}})");
  EXPECT_EQ(
      answer([&](core::json::Sink& w) {
        TagView::serialize(w, "tags", {});
        TagSummary::of({}, 0).serialize_field(w);
      }),
      R"({"tags":[],"summary":{"total":0,"used":0,"unused":0,"io":0,"internal":0,"calc":0,"system":0,"bad_quality":0}})");
}

namespace pt = project::testing;

class TagIndexTest : public pt::StoreTest {
 protected:
  void SetUp() override {
    pt::StoreTest::SetUp();
    TagDef ft1;
    ft1.name = "FT1";
    TagDef free;
    free.name = "FREE";
    ASSERT_TRUE(project::save_tags(store(), {ft1, free}));
    ASSERT_TRUE(project::save_screen(store(), pt::screen("line-1", {pt::unit("p1", "泵", {pt::point("pv", "FT1")})})));
    ASSERT_TRUE(project::save_alarm_rules(store(), {pt::alarm_rule("r1", "高", "FT1")}));
  }

  std::size_t refs(const TagIndex& index, std::string_view name) {
    return tags::batch::references_of(index.references, name).size();
  }
};

TEST_F(TagIndexTest, OneSnapshotHasOneIndexForEveryListing) {
  const auto snap = store().snapshot();
  const auto first = tag_index(*snap);
  EXPECT_EQ(tag_index(*snap), first);  // the tag page and the tag tool share it
  ASSERT_FALSE(first->table_error);
  EXPECT_FALSE(first->uses_error);
  ASSERT_EQ(first->tags.size(), 2U);
  EXPECT_EQ(first->tags.data(), snap->tags()->data());  // no copy of the table
  // The screen point, the rule and the generated history group, which
  // archives every tag.
  EXPECT_EQ(refs(*first, "FT1"), 3U);
  EXPECT_EQ(refs(*first, "FREE"), 1U);

  pt::write_file(project() / project::kTagsFile, R"([{"name":"LT1"}])");
  const auto later = store().snapshot();
  const auto next = tag_index(*later);
  EXPECT_NE(next, first);
  ASSERT_EQ(next->tags.size(), 1U);
  EXPECT_EQ(next->tags[0].name, "LT1");
}

TEST_F(TagIndexTest, UnreadableFilesAreToldApart) {
  pt::write_file(project() / project::kAlarmsFile, "{");
  const auto unreadable_rules = store().snapshot();
  const auto uses = tag_index(*unreadable_rules);
  ASSERT_FALSE(uses->table_error);
  ASSERT_TRUE(uses->uses_error);  // a listing that needs the rules refuses, a tolerant one goes on
  EXPECT_EQ(uses->tags.size(), 2U);
  EXPECT_EQ(refs(*uses, "FT1"), 2U);  // the screen point and the history group still count

  pt::write_file(project() / project::kTagsFile, "[");
  const auto unreadable_table = store().snapshot();
  const auto table = tag_index(*unreadable_table);
  ASSERT_TRUE(table->table_error);
  EXPECT_TRUE(table->tags.empty());
}

}  // namespace
}  // namespace vexa::server::views
