/*
 * Checks deleting a tag, adding the tags that screens use, previewing the impact of a change and
 * reading a live value. The suite names are aliases of one fixture class, so the tests start from
 * the same project with the tags CALC1, FREE, FT1 and LT1, where FREE is unused and FT1 is used in
 * four places. Requests go through call(), and the results are checked in the answer, in
 * tag_names() or in the project's files. Tests that need other data save it before their first
 * request.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "vexa-server/tests/tags_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::testing {
namespace {

using TagDeleteEndpoint = TagEndpoints;
using TagSyncEndpoint = TagEndpoints;
using TagImpactEndpoint = TagEndpoints;
using TagReadEndpoint = TagEndpoints;

TEST_F(TagDeleteEndpoint, AnUnusedTagGoesAndTheOthersKeepTheirOrder) {
  const ClientResponse res = call("DELETE", "/api/tags/FREE");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(
      res.body,
      R"({"tag":"FREE","action":"delete","blocked":false,)"
      R"("reason":"变量「FREE」未被任何画面、计算点、报警规则、历史归档或设备统计引用，可安全删除","references":[]})");
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"CALC1", "FT1", "LT1"}));
  EXPECT_EQ(call("DELETE", "/api/tags/FREE").body, R"({"error":"找不到变量：FREE"})");
}

TEST_F(TagDeleteEndpoint, AScreenBoundTagIsRefusedWithItsImpact) {
  const std::string before = project_file("tags.json");
  const ClientResponse res = call("DELETE", "/api/tags/FT1");
  EXPECT_EQ(res.status, 409);
  EXPECT_TRUE(res.body.starts_with(R"({"error":"变量「FT1」正在被 4 处引用，禁止直接删除，请先解除引用",)"
                                   R"("impact":{"tag":"FT1","action":"delete","blocked":true,)"))
      << res.body;
  // FT1 has one reference of each of these kinds, which makes up the 4 in the message.
  for (const char* kind : {"screen_unit_point", "calc_tag", "alarm_rule", "history_group"}) {
    EXPECT_NE(res.body.find(std::string(R"("kind":")") + kind + "\""), std::string::npos) << kind;
  }
  EXPECT_EQ(project_file("tags.json"), before);
}

TEST_F(TagDeleteEndpoint, NamesAreTakenAsSent) {
  struct Case {
    std::string target;
    int status;
    std::string answer;
  };
  // The path is percent-decoded but not trimmed for the lookup, so "FREE " is not FREE. The check
  // for built-in names does see through a leading space, yet it is case-sensitive. The byte FF is
  // never valid UTF-8; its empty answer means that only the status is compared.
  const Case cases[] = {
      {"/api/tags/System_Date", 400, R"({"error":"系统内置变量（System_*）不允许删除"})"},
      {"/api/tags/%20System_", 400, R"({"error":"系统内置变量（System_*）不允许删除"})"},
      {"/api/tags/system_date", 404, R"({"error":"找不到变量：system_date"})"},
      {"/api/tags/FREE%20", 404, R"({"error":"找不到变量：FREE "})"},
      {"/api/tags/%FF", 400, ""},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call("DELETE", c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    if (!c.answer.empty()) {
      EXPECT_EQ(res.body, c.answer) << c.target;
    }
  }
  EXPECT_EQ(tag_names().size(), 4u);
}

// Each deletion rewrites the same table. If one worked from a list loaded before the other had
// saved, its write would bring the other's tag back, so two 200s are not enough and the table must
// hold C alone.
TEST_F(TagDeleteEndpoint, ConcurrentDeletionsBothSucceed) {
  ASSERT_TRUE(project::save_tags(store(), {tag("A"), tag("B"), tag("C")}));
  int a = 0, b = 0;
  std::thread first([&] { a = call("DELETE", "/api/tags/A").status; });
  std::thread second([&] { b = call("DELETE", "/api/tags/B").status; });
  // Both joins must come before a and b are read, as the threads write them without a lock.
  first.join();
  second.join();
  EXPECT_EQ(a, 200);
  EXPECT_EQ(b, 200);
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"C"}));
}

TEST_F(TagSyncEndpoint, AddsTheBoundNamesTheTableLacksOnce) {
  namespace pt = project::testing;
  // Three names are bound here. NEW1 is on two screens but is added once, 1bad is no valid name
  // because it starts with a digit, and FT1 is already in the table: 4 + 1 = 5.
  ASSERT_TRUE(project::save_screen(
      store(),
      pt::screen("line-2",
                 {pt::unit("t1", "储罐", {pt::point("a", "NEW1"), pt::point("b", "1bad"), pt::point("c", "FT1")})})));
  ASSERT_TRUE(project::save_screen(store(), pt::screen("line-3", {pt::unit("t2", "储罐", {pt::point("a", "NEW1")})})));
  const ClientResponse res = call("POST", "/api/tags/sync-screens");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, R"({"added":1,"total":5})");
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"CALC1", "FREE", "FT1", "LT1", "NEW1"}));

  // A second run has nothing to add and must not rewrite the file, which an unchanged modification
  // time shows.
  const auto written = std::filesystem::last_write_time(project() / "tags.json");
  EXPECT_EQ(call("POST", "/api/tags/sync-screens").body, R"({"added":0,"total":5})");
  EXPECT_EQ(std::filesystem::last_write_time(project() / "tags.json"), written);
}

TEST_F(TagImpactEndpoint, DeletionCheckOrRenamePreview) {
  struct Case {
    std::string target;
    int status;
    std::string start;
  };
  // The action is matched exactly, so "Rename" falls back to the deletion check. A rename that
  // could not be done is still answered with 200, with blocked set and the reason in the body; a
  // missing "to" counts as an empty name. Renaming a tag to itself is not a conflict.
  const Case cases[] = {
      {"/api/tags/FREE/impact", 200, R"({"tag":"FREE","action":"delete","blocked":false,)"},
      {"/api/tags/FT1/impact?action=Rename&to=X", 200, R"({"tag":"FT1","action":"delete","blocked":true,)"},
      {"/api/tags/FT1/impact?action=rename", 200,
       R"({"tag":"FT1","action":"rename","blocked":true,"reason":"新变量名「」格式无效","references":[]})"},
      {"/api/tags/FT1/impact?action=rename&to=LT1", 200,
       R"({"tag":"FT1","action":"rename","blocked":true,"reason":"目标变量名「LT1」已存在","references":[]})"},
      {"/api/tags/FT1/impact?action=rename&to=FT1", 200,
       R"({"tag":"FT1","action":"rename","blocked":false,"reason":"变量「FT1」改名为「FT1」后，将自动联动更新以下 4 处引用",)"},
      {"/api/tags/NOPE/impact", 404, R"({"error":"找不到变量：NOPE"})"},
      {"/api/tags/FT1/impact?action=rename&action=rename", 400, "Failed to deserialize query string"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call("GET", c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_TRUE(res.body.starts_with(c.start)) << c.target << ": " << res.body;
  }
}

TEST_F(TagImpactEndpoint, OnlyTheAlarmFileIsRequired) {
  // A lone "[" is not valid JSON. With the history file in that state its references drop out of
  // the answer, while a broken alarm file fails the whole request. History is broken first so that
  // its effect is seen alone.
  project::testing::write_file(project() / "history.json", "[");
  const ClientResponse res = call("GET", "/api/tags/FT1/impact");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body.find("history_group"), std::string::npos);
  project::testing::write_file(project() / "alarms.json", "[");
  EXPECT_EQ(call("GET", "/api/tags/FT1/impact").status, 500);
}

// The simulation shows FT1 on screen line-1: the read answers the simulated
// value in engineering units. A tag that no screen point shows has no
// simulated value, whatever its initial value, and reads as not_inited.
TEST_F(TagReadEndpoint, ReadsOneTagNow) {
  model::TagDef t = tag("FT1");
  t.scale = 0.1;
  t.decimals = 1;
  model::TagDef off_screen = tag("TT9");
  off_screen.initial_value = model::PointValue(123.0);
  ASSERT_TRUE(project::save_tags(store(), {t, off_screen}));
  // Unlike deletion, reading trims the name: " FT1" finds FT1.
  const ClientResponse res = call("POST", "/api/tags/%20FT1/read");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(res.body.starts_with(R"({"tag":"FT1","channel_id":"default_sim","raw_value":)")) << res.body;
  const core::json::Value read = parsed(res);
  EXPECT_EQ(read.find("quality")->as_string(), "good");
  const double raw = read.find("raw_value")->as_double();
  // The value is the scaled raw value rounded to one decimal. A raw value of 123.4 gives 12.34,
  // times 10 is 123.4, rounded 123, and divided by 10 again 12.3.
  EXPECT_DOUBLE_EQ(read.find("value")->as_double(), std::round(raw * 0.1 * 10) / 10);
  EXPECT_EQ(res.body.find("\"error\""), std::string::npos);

  // The first 65 characters reach just past the quality. They show that no raw_value stands
  // between channel_id and quality, where FT1's answer has one.
  EXPECT_EQ(call("POST", "/api/tags/TT9/read").body.substr(0, 65),
            R"({"tag":"TT9","channel_id":"default_sim","quality":"not_inited","u)");
  EXPECT_EQ(call("POST", "/api/tags/%20/read").body, R"({"error":"变量名不能为空"})");
}

TEST_F(TagReadEndpoint, ANameThatIsNoTagIsNotFoundAndNotCached) {
  ASSERT_TRUE(project::save_tags(store(), {tag("FT1")}));
  const ClientResponse res = call("POST", "/api/tags/%20NOPE%20/read");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, R"({"error":"找不到变量：NOPE"})");
  // The failed read must not leave an entry behind that the tag list would then show.
  const ClientResponse list = call("GET", "/api/tags");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body.find("NOPE"), std::string::npos) << list.body;
}

}  // namespace
}  // namespace vexa::server::testing
