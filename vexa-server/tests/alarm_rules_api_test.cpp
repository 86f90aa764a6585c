/*
 * Drives the alarm rule and device status endpoints of a served app and compares whole answers,
 * the project files and the resulting alarms. The fixture writes tags, screens and one rule before
 * the app starts, then sets live values, so that r1 is active from the outset. Tests change a rule
 * or a binding over HTTP and then read the active list, the history or the file to see that the
 * change took effect. Refused requests must leave the files byte for byte as they were.
 */
#include "vexa-server/src/api/alarm_rules_api.hpp"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::api {
namespace {

using server::testing::ClientResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// A high limit matters beyond the tag itself: generated rules come from it, so T2 with its 50
// yields alm_t2_hi while tags without a limit yield nothing.
model::TagDef tag(std::string name, std::optional<double> hi = std::nullopt) {
  model::TagDef t;
  t.name = std::move(name);
  t.hi = hi;
  return t;
}

// Gives a reference into v, or to a shared null value when the key is missing, so a wrong answer
// fails the test without a null dereference. The value passed in has to outlive the result.
const core::json::Value& member(const core::json::Value& v, std::string_view key) {
  static const core::json::Value null;
  const core::json::Value* found = v.find(key);
  EXPECT_NE(found, nullptr) << key;
  return found ? *found : null;
}

// The served app over the tags T1, T2 and M1_State (T1 reads 90, M1_State
// 0, both unbound to any point), the rule r1 above 80 on T1 whose device is
// the pump p1 of screen line-1 and which is silent while it stops, and the
// screen s1 with the units u2 and u1 in that order.
class AlarmRulesEndpointTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    // The store has to be filled before start_app, so that the app comes up with the tags, rule
    // and screens in place. Live values follow afterwards because they are written into the
    // runtime of the running app.
    StoreTest::SetUp();
    ASSERT_TRUE(project::save_tags(store(), {tag("T1"), tag("T2", 50), tag("M1_State")}));
    model::AlarmRule r1 = project::testing::alarm_rule("r1", "出口温度", "T1");
    r1.device_screen_id = "line-1";
    r1.device_unit_id = "p1";
    r1.suppress_statuses = {"stop"};
    ASSERT_TRUE(project::save_alarm_rules(store(), {r1}));
    model::Screen line = project::testing::screen("line-1", {project::testing::unit("p1", "一号泵")});
    ASSERT_TRUE(project::save_screen(store(), line));
    ASSERT_TRUE(project::save_screen(store(), project::testing::screen("s1", {project::testing::unit("u2", "乙"),
                                                                              project::testing::unit("u1", "甲")})));
    start_app();
    set_live("T1", 90.0);
    set_live("M1_State", 0.0);
  }

  void set_live(const std::string& name, double value) {
    collect::Runtime& rt = *app_.state.runtime;
    rt.live.update([&](collect::CollectState& s) {
      // Replaces the whole sample under that name, with good quality. Nothing is collected for
      // these unbound tags, so the tests supply the readings themselves.
      s.live[name] = collect::LiveSample{name, model::PointValue(value), model::Quality::kGood, "", {}};
    });
  }

  std::vector<std::string> active_rule_ids() {
    const ClientResponse res = call("GET", "/api/alarms/active");
    EXPECT_EQ(res.status, 200) << res.body;
    std::vector<std::string> ids;
    // Kept in a named variable because member returns references into it; looping straight over
    // member(parsed(res), ...) would read a destroyed value.
    const core::json::Value body = parsed(res);
    for (const auto& a : member(body, "alarms").as_array()) ids.push_back(member(a, "rule_id").as_string());
    return ids;
  }

  fs::path alarms_file() const { return project() / "alarms.json"; }
};

TEST_F(AlarmRulesEndpointTest, TheStatusBindingIsSavedAndSuppressesTheRule) {
  EXPECT_EQ(active_rule_ids(), std::vector<std::string>{"r1"});
  const std::string before = read(project() / "screens" / "line-1" / "screen.json");

  // The key " 1 " and the word " RUN " are stored as "1" and "run", so the answer and the saved
  // screen both show them trimmed and in lower case.
  const ClientResponse bound =
      call("PUT", "/api/alarms/devices/line-1/p1/status", R"({"status_tag":"M1_State","status_map":{" 1 ":" RUN "}})");
  ASSERT_EQ(bound.status, 200) << bound.body;
  EXPECT_EQ(bound.headers.get("content-type"), "application/json");
  EXPECT_EQ(bound.body, R"({"key":"line-1/p1","unit_id":"p1","name":"一号泵","screen_id":"line-1",)"
                        R"("screen_title":"画面 line-1","configured_status":"run","current_status":"run",)"
                        R"("status_tag":"M1_State","status_map":{"1":"run"}})");
  const auto stored = project::load_screen(store(), "line-1").value().value();
  EXPECT_EQ(stored.units[0].status_tag, "M1_State");
  EXPECT_EQ(stored.units[0].status_map, (std::map<std::string, std::string>{{"1", "run"}}));
  std::vector<std::string> backups;
  // Any one of the backups may hold the old text, so the check does not depend on how they are
  // named or how many there are.
  for (const auto& e : fs::directory_iterator(project() / "screens" / "line-1" / "backups")) {
    backups.push_back(read(e.path()));
  }
  EXPECT_THAT(backups, ::testing::Contains(before)) << "the previous file was kept";
  EXPECT_EQ(active_rule_ids(), std::vector<std::string>{"r1"}) << "0 maps to nothing: the unit still runs";

  // M1_State still reads 0, and only the map changes. Before, 0 had no entry and the unit kept its
  // configured status run; now 0 gives stop, which r1 lists among its suppressing statuses. The
  // alarm leaves the active list although T1 is still at 90, above the limit of 80.
  const ClientResponse stop = call("PUT", "/api/alarms/devices/line-1/p1/status",
                                   R"({"status_tag":"M1_State","status_map":{"1":"run","0":"Stop"}})");
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_THAT(stop.body, HasSubstr(R"("current_status":"stop")"));
  EXPECT_TRUE(active_rule_ids().empty());
  const ClientResponse history = call("GET", "/api/alarms/history");
  const core::json::Value page = parsed(history);
  const auto& items = member(page, "items").as_array();
  ASSERT_EQ(items.size(), 1u) << history.body;
  // Suppression closes the alarm as a history entry with a reason of its own, distinct from the
  // "disabled" that deleting a rule leaves.
  EXPECT_EQ(member(items[0], "recover_reason").as_string(), "suppressed");
}

TEST_F(AlarmRulesEndpointTest, BindingRefusals) {
  struct Case {
    const char* path;
    const char* body;
    const char* content_type;
    int status;
    std::string answer;  // the whole body, or its start for plain-text refusals
  };
  const std::string not_a_word =
      "状态值「1」对应的「bad」不是有效设备状态，可选：run/stop/standby/fault/maint/changeover/offline";
  const std::string no_tag = "运行状态点「Nope」不在点表中，请先在点表页创建";
  // The cases fix the order of the checks. The first has a bad status word, an unknown tag and an
  // unknown screen, and only the word is reported; with the word gone the tag is, and with a good
  // tag the screen. Both validation errors are 400 and the lookups 404. Ids are matched with case,
  // so P1 and Line-1 are not found. Valid JSON of the wrong shape, including a repeated field, is
  // 422, broken JSON 400 and another content type 415.
  const Case cases[] = {
      {"nowhere/p1", R"({"status_tag":"Nope","status_map":{"1":"bad"}})", "application/json", 400,
       fmt::format(R"({{"error":"{0}","details":["{0}"]}})", not_a_word)},
      {"nowhere/p1", R"({"status_tag":"Nope"})", "application/json", 400,
       fmt::format(R"({{"error":"{0}","details":["{0}"]}})", no_tag)},
      {"nowhere/p1", R"({"status_tag":"M1_State"})", "application/json", 404, R"({"error":"找不到画面：nowhere"})"},
      {"line-1/P1", R"({})", "application/json", 404, R"({"error":"画面「line-1」里找不到设备：P1"})"},
      {"Line-1/p1", R"({})", "application/json", 404, R"({"error":"找不到画面：Line-1"})"},
      {"line-1/p1", R"({"status_map":{"1":2}})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"line-1/p1", R"({"status_tag":"a","status_tag":"b"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `status_tag`"},
      {"line-1/p1", R"({"status_tag":)", "application/json", 400, "Failed to parse the request body as JSON"},
      {"line-1/p1", R"({})", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
  };
  // Taken once for all cases, since none of them may write: a single stray save would show up in
  // the comparison after the loop.
  const std::string before = read(project() / "screens" / "line-1" / "screen.json");
  for (const Case& c : cases) {
    const ClientResponse res =
        call("PUT", fmt::format("/api/alarms/devices/{}/status", c.path), std::string(c.body), c.content_type);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.body << " " << res.body;
    EXPECT_THAT(res.body, StartsWith(c.answer)) << c.path << " " << c.body;
  }
  EXPECT_EQ(read(project() / "screens" / "line-1" / "screen.json"), before);

  // A blank tag removes the binding whatever map comes with it.
  ASSERT_EQ(call("PUT", "/api/alarms/devices/line-1/p1/status", R"({"status_tag":"M1_State","status_map":{"1":"run"}})")
                .status,
            200);
  // The binding was put in place just before, so the null tag and the empty map in this answer
  // show a removal and not a unit that never had one.
  const ClientResponse cleared =
      call("PUT", "/api/alarms/devices/line-1/p1/status", R"({"status_tag":"  ","status_map":{"1":"run"}})");
  EXPECT_THAT(cleared.body, ::testing::EndsWith(R"("status_tag":null,"status_map":{}})"));
}

// Both answers write an entry with its members in declared order.
TEST_F(AlarmRulesEndpointTest, TheDeviceListInBothAnswers) {
  const std::string first_entry = R"({"key":"line-1/p1","unit_id":"p1","name":"一号泵","screen_id":"line-1",)"
                                  R"("screen_title":"画面 line-1","configured_status":"run","current_status":"run",)"
                                  R"("status_tag":null,"status_map":{}})";
  const ClientResponse devices = call("GET", "/api/alarms/devices");
  ASSERT_EQ(devices.status, 200) << devices.body;
  // The comma at the end requires another entry to follow directly, which pins the entry's last
  // member as well as its first.
  EXPECT_THAT(devices.body, StartsWith(R"({"devices":[)" + first_entry + ","));
  std::vector<std::string> keys;
  const core::json::Value listed = parsed(devices);
  for (const auto& d : member(listed, "devices").as_array()) keys.push_back(member(d, "key").as_string());
  // Units keep the order they have in their screen, u2 before u1, and are not sorted by id.
  EXPECT_EQ(keys, (std::vector<std::string>{"line-1/p1", "s1/u2", "s1/u1"}));

  const ClientResponse view = call("GET", "/api/alarms/rules");
  ASSERT_EQ(view.status, 200) << view.body;
  EXPECT_THAT(view.body, HasSubstr(R"("shelves":[],"devices":[)" + first_entry + ","));
  // These default statuses come in an order of their own, while a rule created with the defaults
  // writes the same six sorted by name.
  EXPECT_THAT(view.body, ::testing::EndsWith(R"("status_tag":null,"status_map":{}}],)"
                                             R"("default_suppress_statuses":["stop","standby","changeover",)"
                                             R"("maint","fault","offline"],"read_only":true})"));
}

TEST_F(AlarmRulesEndpointTest, CreateAndUpdateAnswerTheRuleAsSaved) {
  // An empty id is made up from the tag in lower case and the condition, here T1 and high giving
  // alm_t1_hi. Members left out get defaults, and the threshold 1 is written as 1.0.
  const ClientResponse made = call("POST", "/api/alarms/rules", R"({"id":"","name":"x","tag":"T1","threshold":1})");
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.body, R"({"id":"alm_t1_hi","name":"x","tag":"T1","condition":"high","threshold":1.0,"deadband":0.0,)"
                       R"("delay_sec":0,"severity":"medium","group":"工艺越限","message":"","enabled":true,)"
                       R"("device_name":"","suppress_statuses":["changeover","fault","maint","offline","standby",)"
                       R"("stop"],"snapshot_tags":[],"notify_after_min":0,"notify_cooldown_min":30})");
  // T1 reads 90, far above the new threshold of 1, and the default delay is 0, so the new rule is
  // active at once.
  EXPECT_THAT(active_rule_ids(), ::testing::UnorderedElementsAre("r1", "alm_t1_hi")) << "evaluated before the answer";

  // The answer is compared as a prefix, so it may be a full body or just its start. A null body
  // sends the request without one.
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    std::string answer;
  };
  const std::string unknown_tag = "监控变量「T9」不在点表中，请先在点表页创建";
  // An id is trimmed before the search for duplicates, so " r1 " collides with r1. Validation
  // gathers every problem: a blank name, an unknown tag and a delay of 4000 seconds give three
  // details, the first repeated as the error. It also runs before the rule is looked up, so an
  // update of nope with an empty name is 400 and with a proper name 404. In an update the id in
  // the path wins, and "other" in the body is ignored.
  const Case cases[] = {
      {"POST", "/api/alarms/rules", R"({"id":" r1 ","name":"x","tag":"T1","threshold":1})", 409,
       R"({"error":"报警规则 ID「r1」已存在"})"},
      {"POST", "/api/alarms/rules", R"({"id":"n","name":" ","tag":"T9","threshold":1,"delay_sec":4000})", 400,
       fmt::format(R"({{"error":"规则名称不能为空","details":["规则名称不能为空","{}","触发延时不能超过 3600 秒"]}})",
                   unknown_tag)},
      {"POST", "/api/alarms/rules", R"({"id":"n","name":"x","tag":"T1","threshold":1,"device_unit_id":"zz"})", 400,
       R"({"error":"关联设备「zz」不存在，或在多张画面里重名认不准，请重新选择设备",)"
       R"("details":["关联设备「zz」不存在，或在多张画面里重名认不准，请重新选择设备"]})"},
      {"POST", "/api/alarms/rules", R"({"id":"n","name":"x","tag":"T1"})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `threshold`"},
      {"PUT", "/api/alarms/rules/nope", R"({"id":"nope","name":"","tag":"T1","threshold":1})", 400,
       R"({"error":"规则名称不能为空","details":["规则名称不能为空"]})"},
      {"PUT", "/api/alarms/rules/nope", R"({"id":"nope","name":"x","tag":"T1","threshold":1})", 404,
       R"({"error":"找不到报警规则：nope"})"},
      {"PUT", "/api/alarms/rules/r1", R"({"id":"other","name":" 改名 ","tag":"T1","threshold":95})", 200,
       R"({"id":"r1","name":"改名","tag":"T1","condition":"high","threshold":95.0,)"},
      {"DELETE", "/api/alarms/rules/nope", nullptr, 404, R"({"error":"找不到报警规则：nope"})"},
  };
  for (const Case& c : cases) {
    // Read anew for each case, because the one successful update changes the file for the cases
    // after it.
    const std::string before = read(alarms_file());
    const ClientResponse res = c.body ? call(c.method, c.path, std::string(c.body)) : call(c.method, c.path);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << res.body;
    EXPECT_THAT(res.body, StartsWith(c.answer)) << c.method << " " << c.path;
    if (c.status != 200) {
      EXPECT_EQ(read(alarms_file()), before) << c.method << " " << c.path;
    }
  }
  const ClientResponse list = call("GET", "/api/alarms/rules");
  std::vector<std::string> ids;
  const core::json::Value view = parsed(list);
  for (const auto& r : member(view, "rules").as_array()) ids.push_back(member(r, "id").as_string());
  // The created rule is listed ahead of r1, although r1 was in the project first.
  EXPECT_EQ(ids, (std::vector<std::string>{"alm_t1_hi", "r1"}));
  EXPECT_EQ(active_rule_ids(), std::vector<std::string>{"alm_t1_hi"}) << "r1's new limit is above T1's 90";
}

// An alarm whose rule disappears must not stay open: the deletion closes it into the history with
// the reason "disabled", and this is already visible when the answer arrives.
TEST_F(AlarmRulesEndpointTest, DeletingAnActiveRuleRecoversItBeforeTheAnswer) {
  EXPECT_EQ(active_rule_ids(), std::vector<std::string>{"r1"});
  const ClientResponse removed = call("DELETE", "/api/alarms/rules/r1");
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_THAT(removed.body, StartsWith(R"({"id":"r1","name":"出口温度","tag":"T1",)"));
  const ClientResponse history = call("GET", "/api/alarms/history");
  const core::json::Value page = parsed(history);
  const auto& items = member(page, "items").as_array();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(member(items[0], "rule_id").as_string(), "r1");
  EXPECT_EQ(member(items[0], "recover_reason").as_string(), "disabled");
  EXPECT_TRUE(active_rule_ids().empty());
  // The file stays behind with an empty list instead of being removed. This matters because a
  // missing file makes the next listing generate rules from the tag limits, which would bring
  // rules back after the last one was deleted.
  EXPECT_EQ(read(alarms_file()), "[]\n");
}

// A shelve is kept apart from the rule, as a list of its own in the rules view, so deleting the
// rule has to remove its shelve too or an entry for an unknown rule would remain.
TEST_F(AlarmRulesEndpointTest, DeletingAShelvedRuleEndsItsShelve) {
  active_rule_ids();
  ASSERT_EQ(call("POST", "/api/alarms/rules/r1/shelve", R"({"duration_min":30})").status, 200);
  EXPECT_THAT(call("GET", "/api/alarms/rules").body, HasSubstr(R"("shelves":[{"rule_id":"r1",)"));
  ASSERT_EQ(call("DELETE", "/api/alarms/rules/r1").status, 200);
  EXPECT_THAT(call("GET", "/api/alarms/rules").body, HasSubstr(R"("shelves":[],)"));
}

TEST_F(AlarmRulesEndpointTest, SeedingTwiceAddsNothingTheSecondTime) {
  const ClientResponse first = call("POST", "/api/alarms/rules/seed");
  // Only T2 has a limit, so one rule is added, and with r1 the total is two.
  EXPECT_EQ(first.body, R"({"added":1,"total":2})");
  const std::string bytes = read(alarms_file());
  const auto mtime = fs::last_write_time(alarms_file());
  const ClientResponse second = call("POST", "/api/alarms/rules/seed");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, R"({"added":0,"total":2})");
  EXPECT_EQ(read(alarms_file()), bytes);
  // Equal bytes alone would also pass if the same content were written again; the unchanged time
  // shows that nothing was written.
  EXPECT_EQ(fs::last_write_time(alarms_file()), mtime);
}

// With the file gone, the list starts with the rule generated from T2's limit, and the file is
// written as part of the listing.
TEST_F(AlarmRulesEndpointTest, ListingWithoutAlarmsJsonGeneratesIt) {
  fs::remove(alarms_file());
  const ClientResponse list = call("GET", "/api/alarms/rules");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_THAT(list.body, StartsWith(R"({"rules":[{"id":"alm_t2_hi","name":"T2 偏高","tag":"T2",)"));
  EXPECT_TRUE(fs::exists(alarms_file()));

  // A file that is there but does not parse is answered as an error naming its path; the listing
  // does not fall back to generated rules as it does for a missing one.
  project::testing::write_file(alarms_file(), "{broken");
  const ClientResponse broken = call("GET", "/api/alarms/rules");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, fmt::format(R"({{"error":"解析报警规则 JSON 失败：{}"}})", core::display_path(alarms_file())));
}

TEST(RuleValidationError, TheFirstProblemAndAllOfThem) {
  struct Case {
    std::vector<std::string> problems;
    std::string body;
  };
  // The first problem doubles as the error text. With no problems there is none to repeat, so a
  // general message takes its place and the details stay an empty list.
  const Case cases[] = {
      {{}, R"({"error":"报警规则参数校验失败","details":[]})"},
      {{"甲"}, R"({"error":"甲","details":["甲"]})"},
      {{"甲", "乙"}, R"({"error":"甲","details":["甲","乙"]})"},
  };
  for (const Case& c : cases) {
    const net::Response res = rule_validation_error(c.problems);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, c.body);
  }
}

}  // namespace
}  // namespace vexa::server::api
