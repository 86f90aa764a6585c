#include "vexa-server/src/api/tags_batch_api.hpp"

#include <gtest/gtest.h>

#include "vexa-server/tests/tag_endpoints_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::api {
namespace {

using testing::calc_tag;
using testing::io_tag;

class BatchCreateTest : public testing::TagEndpointsTest {};

TEST_F(BatchCreateTest, CopiesAreNumberedFromTheTemplate) {
  struct Case {
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"template":{"name":"TT01","desc":"1号泵","address":"40001"},"count":3,"address_step":2})",
       R"({"added":3,"names":["TT01","TT02","TT03"]})"},
      {R"({"template":{"name":"Pump"},"count":3})", R"({"added":3,"names":["Pump","Pump_2","Pump_3"]})"},
      {R"({"template":{"name":"T9"},"count":3,"other":1})", R"({"added":3,"names":["T9","T10","T11"]})"},
      {R"({"template":{"name":"TT01_PV"},"count":3,"name_step":10})",
       R"({"added":3,"names":["TT01_PV","TT11_PV","TT21_PV"]})"},
      {R"({"template":{"name":"TT10"},"count":3,"name_step":-1})", R"({"added":3,"names":["TT10","TT09","TT08"]})"},
      // Formulas may read the runtime's System_* tags.
      {R"({"template":{"name":"OK1","kind":"calc","expression":"System_Ch_default_sim_Online + TT1"},"count":2})",
       R"({"added":2,"names":["OK1","OK2"]})"},
  };
  for (const Case& c : cases) {
    const auto res = post_json("/api/tags/batch-create", c.body);
    EXPECT_EQ(res.status, 201) << c.body;
    EXPECT_EQ(res.body, c.answer) << c.body;
  }
  const auto tags = project::load_tags(store());
  ASSERT_TRUE(tags);
  std::map<std::string, const model::TagDef*> by_name;
  for (const model::TagDef& t : *tags) by_name[t.name] = &t;
  EXPECT_EQ(by_name.size(), 5u + 17u);
  const std::pair<const char*, const char*> numbered[] = {{"1号泵", "40001"}, {"2号泵", "40003"}, {"3号泵", "40005"}};
  for (int k = 0; k < 3; ++k) {
    const model::TagDef* t = by_name.at("TT0" + std::to_string(k + 1));
    EXPECT_EQ(t->desc, numbered[k].first);
    EXPECT_EQ(t->address, numbered[k].second);
  }
  EXPECT_EQ(by_name.at("Pump_3")->address, "");
  EXPECT_EQ(by_name.at("SUM1")->expression, "TT1 + TT11");
}

TEST_F(BatchCreateTest, ARefusedBatchAddsNothing) {
  const std::string range = "批量生成数量需在 1..=100 之间";
  struct Case {
    std::string body;
    int status;
    std::string answer;  // the whole body, or its start for plain text
  };
  const Case cases[] = {
      {R"({"template":{"name":"X1"},"count":0})", 400,
       R"({"error":")" + range + R"(","details":[")" + range + R"("]})"},
      {R"({"template":{"name":"X1"},"count":101})", 400,
       R"({"error":")" + range + R"(","details":[")" + range + R"("]})"},
      {R"({"template":{"name":"X1"},"count":-1})", 422, "Failed to deserialize the JSON body"},
      {R"({"count":2})", 422, "Failed to deserialize the JSON body"},
      {R"({"template":{"name":"X1"},"count":2,"name_step":0})", 400,
       R"({"error":"第 2 条变量名 'X1' 在本批次内重复","details":["第 2 条变量名 'X1' 在本批次内重复"]})"},
      {R"({"template":{"name":"TT1"},"count":1})", 400,
       R"({"error":"第 1 条变量名 'TT1' 与现有点表重名","details":["第 1 条变量名 'TT1' 与现有点表重名"]})"},
      {R"({"template":{"name":"D1","decimals":7},"count":2})", 400,
       R"({"error":"变量 'D1' 的小数位 decimals 需在 0..=6 之间","details":["变量 'D1' 的小数位 decimals 需在 0..=6 之间",)"
       R"("变量 'D2' 的小数位 decimals 需在 0..=6 之间"]})"},
      {R"({"template":{"name":"N1","channel_id":"nope"},"count":2})", 400,
       R"({"error":"变量 'N1' 指定的通道「nope」不存在","details":["变量 'N1' 指定的通道「nope」不存在",)"
       R"("变量 'N2' 指定的通道「nope」不存在"]})"},
      {R"({"template":{"name":"C1","kind":"calc","expression":"NOPE + 1"},"count":1})", 400,
       R"({"error":"计算点 'C1' 引用了不存在的变量 'NOPE'","details":["计算点 'C1' 引用了不存在的变量 'NOPE'"]})"},
  };
  const auto before = project_files();
  for (const Case& c : cases) {
    const auto res = post_json("/api/tags/batch-create", c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    if (c.status == 422) {
      EXPECT_TRUE(res.body.starts_with(c.answer)) << res.body;
    } else {
      EXPECT_EQ(res.body, c.answer) << c.body;
    }
  }
  const auto untyped = call("POST", "/api/tags/batch-create", R"({"template":{"name":"X1"},"count":1})", "");
  EXPECT_EQ(untyped.status, 415);
  EXPECT_EQ(project_files(), before);
}

class BatchRenameTest : public testing::TagEndpointsTest {};

TEST_F(BatchRenameTest, ThePreviewPlansAndChangesNothing) {
  struct Case {
    std::string body;
    std::string plan;
  };
  const Case cases[] = {
      {R"({"names":["TT1","TT11"],"prefix":"P_"})",
       R"({"ok":true,"items":[{"old_name":"TT1","new_name":"P_TT1","ref_count":3,"error":null},)"
       R"({"old_name":"TT11","new_name":"P_TT11","ref_count":4,"error":null}],"total_refs_affected":7})"},
      {R"({"names":[]})", R"({"ok":true,"items":[],"total_refs_affected":0})"},
      {R"({"names":["NONE","FT1"],"find":"F","replace":"G"})",
       R"({"ok":false,"items":[{"old_name":"NONE","new_name":"NONE","ref_count":0,"error":"源变量不存在"},)"
       R"({"old_name":"FT1","new_name":"GT1","ref_count":0,"error":null}],"total_refs_affected":0})"},
      {R"({"names":["FT1"],"prefix":"1"})",
       R"({"ok":false,"items":[{"old_name":"FT1","new_name":"1FT1","ref_count":0,"error":"新变量名格式无效"}],)"
       R"("total_refs_affected":0})"},
      {R"({"names":["TT1"],"find":"TT","replace":"FT"})",
       R"({"ok":false,"items":[{"old_name":"TT1","new_name":"FT1","ref_count":3,"error":"与未选中的已有变量重名"}],)"
       R"("total_refs_affected":3})"},
      {R"({"names":["FT1","FT1"],"suffix":"_X"})",
       R"({"ok":false,"items":[{"old_name":"FT1","new_name":"FT1_X","ref_count":0,"error":null},)"
       R"({"old_name":"FT1","new_name":"FT1_X","ref_count":0,"error":"批量改名后出现重名冲突"}],)"
       R"("total_refs_affected":0})"},
  };
  const auto before = project_files();
  for (const Case& c : cases) {
    const auto res = post_json("/api/tags/batch-rename/preview", c.body);
    EXPECT_EQ(res.status, 200) << c.body;
    EXPECT_EQ(res.body, c.plan) << c.body;
  }
  EXPECT_EQ(call("POST", "/api/tags/batch-rename/preview", R"({"names":[]})", "").status, 415);
  EXPECT_EQ(post_json("/api/tags/batch-rename/preview", R"({"prefix":"P_"})").status, 422);
  EXPECT_EQ(project_files(), before);
}

TEST_F(BatchRenameTest, ARefusedApplyLeavesEveryFileAsItWas) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"names":["FT1","FT1"],"suffix":"_X"})", 400,
       R"({"error":"FT1 → FT1_X：批量改名后出现重名冲突","details":["FT1 → FT1_X：批量改名后出现重名冲突"]})"},
      {R"({"names":["NONE","TT1"],"find":"TT","replace":"FT"})", 400,
       R"({"error":"NONE → NONE：源变量不存在","details":["NONE → NONE：源变量不存在",)"
       R"("TT1 → FT1：与未选中的已有变量重名"]})"},
      {R"({"names":"TT1"})", 422, ""},
  };
  const auto before = project_files();
  for (const Case& c : cases) {
    const auto res = post_json("/api/tags/batch-rename", c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(res.body, c.answer) << c.body;
    }
  }
  EXPECT_EQ(project_files(), before);

  // A formula that cannot be tokenised stops the apply before anything is saved.
  ASSERT_TRUE(project::save_tags(store(), {io_tag("TT1"), calc_tag("BAD", "TT1 + $")}));
  const auto broken = project_files();
  const auto res = post_json("/api/tags/batch-rename", R"({"names":["TT1"],"prefix":"P_"})");
  EXPECT_EQ(res.status, 400);
  EXPECT_TRUE(res.body.starts_with(R"({"error":"改名 TT1 → P_TT1 失败，本次批量改名未保存：)")) << res.body;
  EXPECT_EQ(project_files(), broken);
}

TEST_F(BatchRenameTest, AChainMovesEveryReferenceWithItsTag) {
  const auto before = project_files();
  // TT1 -> TT11 while TT11 -> TT111: each reference follows the tag it named.
  const auto res = post_json("/api/tags/batch-rename", R"({"names":["TT1","TT11"],"find":"TT1","replace":"TT11"})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"renamed":2,"touched_screens":["line-1"],"touched_alarms":2})");

  EXPECT_EQ(tag_names(), (std::vector<std::string>{"FT1", "ONLINE", "SUM1", "TT11", "TT111"}));
  const auto tags = project::load_tags(store());
  ASSERT_TRUE(tags);
  EXPECT_EQ((*tags)[2].expression, "TT11 + TT111");
  EXPECT_EQ((*tags)[1].expression, "System_Ch_default_sim_Online * 1");
  const auto screen = project::load_screen(store(), "line-1");
  ASSERT_TRUE(screen && *screen);
  EXPECT_EQ((*screen)->units[0].points[0].tag, "TT11");
  EXPECT_EQ((*screen)->units[0].points[1].tag, "TT111");
  const auto rules = project::load_alarm_rules(store());
  ASSERT_TRUE(rules);
  EXPECT_EQ((*rules)[0].tag, "TT11");
  EXPECT_EQ((*rules)[0].snapshot_tags, std::vector<std::string>{"TT111"});
  const auto groups = project::load_history_groups(store());
  ASSERT_TRUE(groups);
  EXPECT_EQ((*groups)[0].tags, std::vector<std::string>{"TT111"});

  const auto after = project_files();
  EXPECT_EQ(after.at("screens/line-2/screen.json"), before.at("screens/line-2/screen.json"));
  EXPECT_EQ(after.at("oee.json"), before.at("oee.json"));
}

TEST_F(BatchRenameTest, OnlyTheFilesThatNameARenamedTagAreWritten) {
  const auto before = project_files();
  const auto res = post_json("/api/tags/batch-rename", R"({"names":["FT1"],"prefix":"P_"})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"renamed":1,"touched_screens":[],"touched_alarms":0})");
  auto after = project_files();
  EXPECT_NE(after.at("tags.json"), before.at("tags.json"));
  after.erase("tags.json");
  auto rest = before;
  rest.erase("tags.json");
  EXPECT_EQ(after, rest);
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"ONLINE", "P_FT1", "SUM1", "TT1", "TT11"}));

  const auto none = post_json("/api/tags/batch-rename", R"({"names":[]})");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, R"({"renamed":0,"touched_screens":[],"touched_alarms":0})");
}

TEST_F(BatchRenameTest, UnreadableHistoryAndOeeFilesAreNeitherNeededNorOverwritten) {
  project::testing::write_file(project() / "history.json", "{broken");
  project::testing::write_file(project() / "oee.json", "[1,");
  const auto preview = post_json("/api/tags/batch-rename/preview", R"({"names":["TT11"],"prefix":"P_"})");
  EXPECT_EQ(preview.status, 200);
  EXPECT_TRUE(preview.body.starts_with(R"({"ok":true,"items":[{"old_name":"TT11","new_name":"P_TT11","ref_count":3,)"))
      << preview.body;
  const auto res = post_json("/api/tags/batch-rename", R"({"names":["TT11"],"prefix":"P_"})");
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(read(project() / "history.json"), "{broken");
  EXPECT_EQ(read(project() / "oee.json"), "[1,");
}

}  // namespace
}  // namespace vexa::server::api
