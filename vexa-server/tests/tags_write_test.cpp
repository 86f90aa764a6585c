/*
 * Creates and edits tags over HTTP and checks how far each write reaches. A successful PUT can
 * change more than the tag table, since a rename also rewrites formulas, screens, alarm rules,
 * history groups and equipment settings. A refused request must leave the stored files as they
 * were, so those tests take a copy of the text or the file tree first and compare it at the end.
 * The two suite names are aliases of one fixture class, and the tests start from the tags CALC1,
 * FREE, FT1 and LT1.
 */
#include <gtest/gtest.h>

#include "vexa-server/tests/tags_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::testing {
namespace {

using TagCreateEndpoint = TagEndpoints;
using TagUpdateEndpoint = TagEndpoints;

TEST_F(TagCreateEndpoint, StoresTheTrimmedNameOnce) {
  // In the raw string, \t is a JSON escape, so the name arrives with a real tab at its end. Spaces
  // and tab are trimmed before the name is stored, and the second request with PT7 collides with
  // the trimmed form.
  const ClientResponse created = call("POST", "/api/tags", R"({"name":"  PT7 \t","desc":"压力"})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_TRUE(created.body.starts_with(R"({"tag":{"name":"PT7","desc":"压力","group":"默认分组","kind":"io",)"))
      << created.body;
  EXPECT_TRUE(created.body.ends_with(R"(},"touched_screens":[],"touched_alarms":0})")) << created.body;
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"CALC1", "FREE", "FT1", "LT1", "PT7"}));

  const ClientResponse again = call("POST", "/api/tags", R"({"name":"PT7"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":"变量「PT7」已存在，不能重复创建"})");
  EXPECT_EQ(call("POST", "/api/tags", R"({"name":"pt7"})").status, 201);  // names are case-sensitive
}

TEST_F(TagCreateEndpoint, RefusalsLeaveTheTableAlone) {
  const std::string before = project_file("tags.json");
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // The error member repeats the first entry of details, and details lists all the problems found:
  // A1 has a zero scale and an unknown channel, and both are reported. A built-in tag is refused
  // by its name prefix or by its kind.
  const Case cases[] = {
      {R"({"name":"System_X"})", 400, R"({"error":"系统内置变量（System_*）由引擎自动维护，不能手动新建"})"},
      {R"({"name":"A1","kind":"system"})", 400, R"({"error":"系统内置变量（System_*）由引擎自动维护，不能手动新建"})"},
      {R"({"name":"A1","scale":0,"channel_id":"nowhere"})", 400,
       R"({"error":"变量 'A1' 的缩放系数 scale 必须是非零有限数","details":["变量 'A1' 的缩放系数 scale 必须是非零有限数",)"
       R"("变量 'A1' 指定的通道「nowhere」不存在"]})"},
      {R"({"name":"C2","kind":"calc","expression":"NOPE + 1"})", 400,
       R"({"error":"计算点 'C2' 引用了不存在的变量 'NOPE'","details":["计算点 'C2' 引用了不存在的变量 'NOPE'"]})"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call("POST", "/api/tags", c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, c.answer) << c.body;
  }
  // Text that is not JSON gives 400, while valid JSON without the required name gives 422.
  EXPECT_EQ(call("POST", "/api/tags", "{").status, 400);
  EXPECT_EQ(call("POST", "/api/tags", R"({"desc":"无名"})").status, 422);
  EXPECT_EQ(project_file("tags.json"), before);
}

TEST_F(TagCreateEndpoint, AValueOfTheWrongKindIsAShapeRefusalNamingItsMember) {
  struct Case {
    std::string body;
    int status;
    std::string text;
    // Empty when the answer must not carry the header at all.
    std::optional<std::string> field;  // the x-error-field header
  };
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  // The columns count from 1. The text before the value of data_type is 25 characters long, so a
  // wrong type is reported at 26, where the value starts. An unknown word is reported at its
  // closing quote: "5" takes up 26 to 28. The numbers shift when a body is edited.
  const Case cases[] = {
      {R"({"name":"A1","data_type":5})", 422, shape + "data_type: expected value at line 1 column 26", "data_type"},
      {R"({"name":"A1","data_type":true})", 422, shape + "data_type: expected value at line 1 column 26", "data_type"},
      {R"({"name":"A1","data_type":[1]})", 422, shape + "data_type: expected value at line 1 column 26", "data_type"},
      {R"({"name":"A1","access":null})", 422, shape + "access: expected value at line 1 column 23", "access"},
      {R"({"name":"A1","data_type":"5"})", 422,
       shape + "data_type: unknown variant `5`, expected one of `float`, `int`, `bool`, `string` at line 1 column 28",
       "data_type"},
      // Text that is not JSON stays a syntax refusal, whatever member it is in.
      {R"({"name":"A1","data_type":tru})", 400, syntax + "expected value at line 1 column 26", std::nullopt},
      {R"({"name":"A1","data_type":[1,)", 400, syntax + "expected value at line 1 column 26", std::nullopt},
      {R"({"name":"A1","data_type":})", 400, syntax + "expected value at line 1 column 26", std::nullopt},
  };
  const std::string before = project_file("tags.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Creating and updating must refuse a body in the same words. Each pair holds two plain
    // character pointers, so the entries have one type although the texts differ in length.
    for (const auto& [method, target] : {std::pair{"POST", "/api/tags"}, std::pair{"PUT", "/api/tags/FT1"}}) {
      const ClientResponse res = call(method, target, c.body);
      EXPECT_EQ(res.status, c.status) << method;
      EXPECT_EQ(res.body, c.text) << method;
      EXPECT_EQ(res.headers.get("x-error-field"), c.field) << method;
    }
  }
  EXPECT_EQ(project_file("tags.json"), before);
}

TEST_F(TagCreateEndpoint, AFormulaMayReadSystemTags) {
  // The built-in tag is not in the stored table, yet the formula check accepts its name.
  const ClientResponse res =
      call("POST", "/api/tags", R"({"name":"UP","kind":"calc","expression":"System_Ch_default_sim_Online"})");
  EXPECT_EQ(res.status, 201) << res.body;
}

TEST_F(TagUpdateEndpoint, ARenameIsCarriedThroughEveryUse) {
  auto oee = *project::load_oee_config(store());
  ASSERT_EQ(oee.equipments.size(), 1u);
  // The test points the only equipment at FT1 itself, so that the rename has an equipment setting
  // to carry through.
  oee.equipments[0].run_tag = "FT1";
  ASSERT_TRUE(project::save_oee_config(store(), oee));
  const ClientResponse res = call("PUT", "/api/tags/FT1", R"({"name":" FLOW1 ","unit":"t/h"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(res.body.starts_with(R"({"tag":{"name":"FLOW1",)")) << res.body;
  EXPECT_TRUE(res.body.ends_with(R"("touched_screens":["line-1"],"touched_alarms":1})")) << res.body;
  // The names come back in byte order, so FLOW1 stands before FREE, where FT1 came after it.
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"CALC1", "FLOW1", "FREE", "LT1"}));
  const auto tags = *project::load_tags(store());
  EXPECT_EQ(tags[0].expression, "FLOW1 * 2");
  const auto line = *project::load_screen(store(), "line-1");
  EXPECT_EQ(line->units[0].points[0].tag, "FLOW1");
  // This point is bound to LT1 with spaces around it. Renaming another tag must not tidy up that
  // text.
  EXPECT_EQ(line->units[0].points[1].tag, " LT1 ");
  // The rule counts as touched because it lists FT1 among its snapshot tags; the tag it monitors
  // is LT1.
  EXPECT_EQ((*project::load_alarm_rules(store()))[0].snapshot_tags, (std::vector<std::string>{"FLOW1"}));
  EXPECT_EQ((*project::load_history_groups(store()))[0].tags, (std::vector<std::string>{"FLOW1"}));
  EXPECT_EQ((*project::load_oee_config(store())).equipments[0].run_tag, "FLOW1");
}

TEST_F(TagUpdateEndpoint, ATrimmedPointTagAndTheMonitoredTagAreRenamedToo) {
  const ClientResponse res = call("PUT", "/api/tags/LT1", R"({"name":"LEVEL"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(res.body.ends_with(R"("touched_screens":["line-1"],"touched_alarms":1})")) << res.body;
  // The point held " LT1 ". It is matched by its trimmed name and then overwritten whole, so the
  // spaces are gone.
  EXPECT_EQ((*project::load_screen(store(), "line-1"))->units[0].points[1].tag, "LEVEL");
  EXPECT_EQ((*project::load_alarm_rules(store()))[0].tag, "LEVEL");
}

TEST_F(TagUpdateEndpoint, KeepingTheNameWritesOnlyTheTagTable) {
  const std::string screen_before = read(project() / "screens" / "line-1" / "screen.json");
  const std::string alarms_before = project_file("alarms.json");
  const ClientResponse res = call("PUT", "/api/tags/FREE", R"({"name":"FREE","kind":"internal","desc":"备用"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(res.body.ends_with(R"("touched_screens":[],"touched_alarms":0})"));
  // Index 1 is FREE, which follows CALC1 in the loaded order.
  EXPECT_EQ((*project::load_tags(store()))[1].desc, "备用");
  EXPECT_EQ(read(project() / "screens" / "line-1" / "screen.json"), screen_before);
  EXPECT_EQ(project_file("alarms.json"), alarms_before);
}

TEST_F(TagUpdateEndpoint, RefusalsLeaveTheProjectAlone) {
  // The whole project tree is compared, since a rename that stopped halfway could leave its mark
  // in a file other than the tag table.
  const auto before = project::testing::tree_of(project());
  struct Case {
    std::string target, body;
    int status;
    std::string answer;
  };
  // Neither the tag addressed nor the new name may be a built-in one. The name in the path is
  // taken with its trailing space, and a formula may not read its own tag.
  const Case cases[] = {
      {"/api/tags/System_Date", R"({"name":"X"})", 400,
       R"({"error":"系统内置变量（System_*）为只读运行态变量，不允许修改"})"},
      {"/api/tags/FT1", R"({"name":"System_F"})", 400,
       R"({"error":"系统内置变量（System_*）为只读运行态变量，不允许修改"})"},
      {"/api/tags/FT1%20", R"({"name":"FT1"})", 404, R"({"error":"找不到变量：FT1 "})"},
      {"/api/tags/FT1", R"({"name":"LT1"})", 409, R"({"error":"目标变量名「LT1」已存在"})"},
      {"/api/tags/FT1", R"({"name":"1bad"})", 400,
       R"({"error":"变量名 '1bad' 无效：需以字母或下划线开头，仅含字母/数字/下划线/点（1-64 字符且不能是保留字）",)"
       R"("details":["变量名 '1bad' 无效：需以字母或下划线开头，仅含字母/数字/下划线/点（1-64 字符且不能是保留字）"]})"},
      {"/api/tags/CALC1", R"({"name":"CALC1","kind":"calc","expression":"CALC1 + 1"})", 400,
       R"({"error":"计算点 'CALC1' 存在自循环引用","details":["计算点 'CALC1' 存在自循环引用"]})"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call("PUT", c.target, c.body);
    EXPECT_EQ(res.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(res.body, c.answer) << c.target << " " << c.body;
  }
  EXPECT_EQ(project::testing::tree_of(project()), before);
}

TEST_F(TagUpdateEndpoint, AnUnreadableHistoryFileIsLeftAsItIs) {
  // An unreadable history file does not stop the rename. It is passed over and keeps its broken
  // text, while the alarm rules still get the new name.
  project::testing::write_file(project() / "history.json", "[");
  const ClientResponse res = call("PUT", "/api/tags/FT1", R"({"name":"FLOW1"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(project_file("history.json"), "[");
  EXPECT_EQ((*project::load_alarm_rules(store()))[0].snapshot_tags, (std::vector<std::string>{"FLOW1"}));
}

TEST_F(TagUpdateEndpoint, ACaseChangeIsARename) {
  // The old entry must not count as a name already taken. In byte order lower case follows upper
  // case, so "free" moves to the end.
  const ClientResponse res = call("PUT", "/api/tags/FREE", R"({"name":"free","kind":"internal"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"CALC1", "FT1", "LT1", "free"}));
}

}  // namespace
}  // namespace vexa::server::testing
