/*
 * Runs the alarm rule operations and the device status binding against a project saved on disk,
 * then compares both the answers and the files left behind. The fixture saves tags, rules and
 * screens first, and the tests hand its lock guard to the create, update, delete, seed and bind
 * calls. Refusals are judged by error kind, message and details, often with a check that the
 * stored text or unit did not change. In the two case tables kInternal marks an accepted case, and
 * the cases of one table share a store, so a case sees what earlier ones saved.
 */
#include "vexa-project/src/alarm_ops.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

using testing::alarm_rule;
using testing::point;
using testing::screen;
using testing::unit;

// A limit left out stays nullopt, and seeding makes no rule for that side: a tag with only hi = 5
// can get a high rule but no low one.
model::TagDef tag(std::string name, std::optional<double> lo = std::nullopt, std::optional<double> hi = std::nullopt) {
  model::TagDef t;
  t.name = std::move(name);
  t.lo = lo;
  t.hi = hi;
  return t;
}

// A project with the tags T1, T2 and M1_State, the rules r1 (on T1) and r2,
// screen line-1 with the pump p1 binding T1 and screens a and b that both
// hold a unit "dup".
class AlarmOpsTest : public testing::StoreTest {
 protected:
  // The base set-up comes first because the saves below need its store. A failed save is fatal
  // here, so gtest does not run the test body on a half-built project.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(save_tags(store(), {tag("T1"), tag("T2"), tag("M1_State")}));
    ASSERT_TRUE(save_alarm_rules(store(), {alarm_rule("r1", "规则一", "T1"), alarm_rule("r2", "规则二", "T2")}));
    ASSERT_TRUE(save_screen(store(), screen("line-1", {unit("p1", "一号泵", {point("pt1", "T1")})})));
    ASSERT_TRUE(save_screen(store(), screen("a", {unit("dup", "甲", {point("pa", "T1")})})));
    ASSERT_TRUE(save_screen(store(), screen("b", {unit("dup", "乙", {point("pb", "T1")})})));
  }

  // Keeps the order in which the rules load, so comparing the result with a list checks the order
  // as well as the ids. It needs a readable alarms.json, as the load result is unwrapped directly.
  std::vector<std::string> rule_ids() {
    std::vector<std::string> ids;
    const std::vector<model::AlarmRule> rules = load_alarm_rules(store()).value();
    for (const model::AlarmRule& r : rules) ids.push_back(r.id);
    return ids;
  }
  // Raw file text, so a comparison also notices changed formatting or order, not just changed
  // rules.
  std::string alarms_text() const { return project_file("alarms.json"); }
  // The first value() unwraps the load, the second the screen, which may be absent even when the
  // load succeeded.
  model::Unit saved_unit(const std::string& screen_id, std::size_t index = 0) {
    return load_screen(store(), screen_id).value().value().units.at(index);
  }

  // The order of these three members matters: the mutex is built from the runtime's executor and
  // the guard from the mutex. They are destroyed in reverse, so the guard lets go while the mutex
  // and runtime still exist.
  core::AsyncRuntime runtime_{1, 1};
  core::AsyncMutex lock_{runtime_.executor()};
  // The mutex was created just above and has no other holder, so try_lock succeeds. The guard then
  // stays held for the whole test, and the operations receive it as an argument.
  core::AsyncMutex::Guard guard_ = std::move(*lock_.try_lock());
};

// The change runs last and can override the name, tag or any other preset field. An empty
// std::function throws when called, hence the test before it.
model::AlarmRule body(std::string id, std::string tag, std::function<void(model::AlarmRule&)> change = {}) {
  model::AlarmRule r = alarm_rule(std::move(id), "新规则", std::move(tag));
  if (change) change(r);
  return r;
}

// The order of the table counts: the first blank id saves alm_t1_hi, so the second finds that id
// taken and gets alm_t1_hi_2.
TEST_F(AlarmOpsTest, CreateChecksNormalisesAndSaves) {
  struct Case {
    const char* name;
    model::AlarmRule rule;
    core::ErrorKind kind;  // kInternal: accepted
    std::vector<std::string> problems;
    std::string id;
  };
  const std::string device_problem = "关联设备「dup」不存在，或在多张画面里重名认不准，请重新选择设备";
  const std::vector<Case> cases = {
      {"blank id generated", body("", "T1"), core::ErrorKind::kInternal, {}, "alm_t1_hi"},
      {"blank id numbered", body(" 　", "T1"), core::ErrorKind::kInternal, {}, "alm_t1_hi_2"},
      {"own id", body(" mine ", " T2 "), core::ErrorKind::kInternal, {}, "mine"},
      {"taken id", body("r1", "T1"), core::ErrorKind::kConflict, {}, ""},
      {"taken id in spaces", body(" r2 ", "T1"), core::ErrorKind::kConflict, {}, ""},
      {"three problems",
       body("x", "T9",
            [](model::AlarmRule& r) {
              // Together with the unknown tag T9 this gives three faults in one body: a blank
              // name, and a delay of 4000 against the limit of 3600. They are reported together,
              // in the order name, tag, delay.
              r.name = " ";
              r.delay_sec = 4000;
            }),
       core::ErrorKind::kInvalid,
       {"规则名称不能为空", "监控变量「T9」不在点表中，请先在点表页创建", "触发延时不能超过 3600 秒"},
       ""},
      {"taken id but rejected body", body("r1", ""), core::ErrorKind::kInvalid, {"监控变量不能为空"}, ""},
      {"ambiguous unit",
       body("y", "T2", [](model::AlarmRule& r) { r.device_unit_id = "dup"; }),
       core::ErrorKind::kInvalid,
       {device_problem},
       ""},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, because the accepted cases change the file.
    const std::string before = alarms_text();
    const auto made = create_alarm_rule(store(), guard_, c.rule);
    if (c.kind == core::ErrorKind::kInternal) {
      ASSERT_TRUE(made) << c.name << ": " << made.error().error.message();
      EXPECT_EQ(made->id, c.id) << c.name;
      continue;
    }
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().error.kind(), c.kind) << c.name;
    // A conflict is expected to bring no problem list, and value_or makes an absent list equal to
    // an empty one.
    EXPECT_EQ(made.error().details.value_or(std::vector<std::string>{}), c.problems) << c.name;
    if (!c.problems.empty()) {
      // The message of a rejected body is the first entry of its problem list.
      EXPECT_EQ(made.error().error.message(), c.problems.front()) << c.name;
    }
    EXPECT_EQ(alarms_text(), before) << c.name << ": nothing saved";
  }
  // The rules are stored sorted by id, not in order of creation: r1 and r2 were saved first but
  // come last. The id " mine " was stored trimmed.
  EXPECT_EQ(rule_ids(), (std::vector<std::string>{"alm_t1_hi", "alm_t1_hi_2", "mine", "r1", "r2"}));
  // The id is trimmed before the lookup, so the message quotes r2 without its spaces.
  const auto conflict = create_alarm_rule(store(), guard_, body(" r2 ", "T1"));
  EXPECT_EQ(conflict.error().error.message(), "报警规则 ID「r2」已存在");
}

TEST_F(AlarmOpsTest, CreateResolvesTheDeviceAndAnswersTheSavedRule) {
  // The body names only the unit. p1 exists on one screen, line-1, so the operation can find the
  // screen id and device name by itself; "dup", held by two screens, is refused in the test above.
  const auto made = create_alarm_rule(store(), guard_, body("", " T1 ", [](model::AlarmRule& r) {
                                        r.device_unit_id = "p1";
                                        r.suppress_statuses = {" Stop", "fault", "", "stop"};
                                      }));
  ASSERT_TRUE(made) << made.error().error.message();
  EXPECT_EQ(made->tag, "T1");
  EXPECT_EQ(made->device_screen_id, "line-1");
  EXPECT_EQ(made->device_name, "一号泵");
  // " Stop" and "stop" become the same word once trimmed and lower-cased, the empty entry is
  // dropped, and the two that remain are sorted.
  EXPECT_EQ(made->suppress_statuses, (std::vector<std::string>{"fault", "stop"}));
  const auto stored = load_alarm_rules(store()).value();
  // The generated id starts with alm_ and sorts before r1 and r2, so the new rule is the first one
  // stored.
  EXPECT_EQ(stored.front(), *made);
}

TEST_F(AlarmOpsTest, UnreadableFilesFailOrCountAsNone) {
  const std::string rules_before = alarms_text();
  // With a broken tag table the tag of a rule cannot be checked, so create, update and seed are
  // all expected to fail and leave the rules as they were.
  testing::write_file(project() / "tags.json", "{broken");
  const auto no_tags = create_alarm_rule(store(), guard_, body("n", "T1"));
  ASSERT_FALSE(no_tags);
  EXPECT_EQ(no_tags.error().error.kind(), core::ErrorKind::kInternal);
  EXPECT_TRUE(no_tags.error().error.message().starts_with("解析点表 JSON 失败：")) << no_tags.error().error.message();
  EXPECT_FALSE(update_alarm_rule(store(), guard_, "r1", body("r1", "T1")));
  EXPECT_FALSE(seed_alarm_rules(store(), guard_));
  EXPECT_EQ(alarms_text(), rules_before);
  // Puts a readable table back, so that the failures below can only come from the screens or the
  // rules.
  ASSERT_TRUE(save_tags(store(), {tag("T1")}));

  // Unreadable screens: create goes on without them, seeding fails.
  std::filesystem::rename(project() / "screens", dir_ / "screens-aside");
  // A plain file where the folder belongs makes the screens unreadable whatever rights the test
  // runs with.
  testing::write_file(project() / "screens", "not a folder");
  const auto device =
      create_alarm_rule(store(), guard_, body("d", "T1", [](model::AlarmRule& r) { r.device_unit_id = "p1"; }));
  // The refusal is kInvalid, not kInternal: with no screens to search, p1 counts as a unit that
  // does not exist.
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().error.kind(), core::ErrorKind::kInvalid);
  // A rule without a device does not depend on the screens and is still saved.
  EXPECT_TRUE(create_alarm_rule(store(), guard_, body("plain", "T1")));
  const auto seeded = seed_alarm_rules(store(), guard_);
  ASSERT_FALSE(seeded);
  EXPECT_EQ(seeded.error().error.kind(), core::ErrorKind::kInternal);
  // The plain file has to go first, since a directory cannot be renamed onto an existing file.
  std::filesystem::remove(project() / "screens");
  std::filesystem::rename(dir_ / "screens-aside", project() / "screens");

  // Tags and screens are readable again at this point, so the errors below stem from the rules
  // file alone.
  testing::write_file(project() / "alarms.json", "[1");
  // Both calls run while the list is being built, before the loop checks the first answer.
  for (const auto& failed :
       {create_alarm_rule(store(), guard_, body("z", "T1")), delete_alarm_rule(store(), guard_, "r1")}) {
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error.kind(), core::ErrorKind::kInternal);
    EXPECT_TRUE(failed.error().error.message().starts_with("解析报警规则 JSON 失败："))
        << failed.error().error.message();
  }
}

TEST_F(AlarmOpsTest, UpdateKeepsThePathIdAndItsPlace) {
  // The id in the body, "other", is ignored in favour of the path id r1, while the tag and
  // threshold are taken over.
  const auto updated =
      update_alarm_rule(store(), guard_, "r1", body("other", "T2", [](model::AlarmRule& r) { r.threshold = 5; }));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->id, "r1");
  const auto rules = load_alarm_rules(store()).value();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].tag, "T2");
  EXPECT_EQ(rules[0].threshold, 5.0);

  // Taken after the successful update, so it is the state the refused updates below have to
  // preserve.
  const std::string before = alarms_text();
  const auto rejected_unknown = update_alarm_rule(store(), guard_, "nope", body("nope", "T9"));
  EXPECT_EQ(rejected_unknown.error().error.kind(), core::ErrorKind::kInvalid) << "checks come before the lookup";
  // The same unknown id with a valid tag passes the checks, reaches the lookup and is answered
  // with kNotFound.
  const auto unknown = update_alarm_rule(store(), guard_, "nope", body("nope", "T1"));
  EXPECT_EQ(unknown.error().error.kind(), core::ErrorKind::kNotFound);
  EXPECT_EQ(unknown.error().error.message(), "找不到报警规则：nope");
  EXPECT_FALSE(update_alarm_rule(store(), guard_, " r1", body("r1", "T1"))) << "the path id is not trimmed";
  EXPECT_EQ(alarms_text(), before);
}

TEST_F(AlarmOpsTest, DeleteAnswersTheRemovedRule) {
  const std::string before = alarms_text();
  // Rule ids are matched with their case, so "R1" does not find r1.
  const auto unknown = delete_alarm_rule(store(), guard_, "R1");
  EXPECT_EQ(unknown.error().error.kind(), core::ErrorKind::kNotFound);
  EXPECT_EQ(alarms_text(), before);
  const auto removed = delete_alarm_rule(store(), guard_, "r1");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->name, "规则一");
  EXPECT_EQ(rule_ids(), std::vector<std::string>{"r2"});
}

TEST_F(AlarmOpsTest, SeedingTwiceLeavesTheFileAlone) {
  // These limits allow four rules: low and high for T1, high for T2 and high for X, while Y has no
  // limit and gets none. The stored r1 and r2 already cover two of them, so 2 are added and 2 + 2
  // = 4 are stored.
  ASSERT_TRUE(save_tags(store(), {tag("T1", 4, 20), tag("T2", std::nullopt, 10), tag("X", std::nullopt, 5), tag("Y")}));
  const auto first = seed_alarm_rules(store(), guard_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->added, 2u) << "T1's low rule and X's high rule; r1 and r2 cover the high rules of T1 and T2";
  EXPECT_EQ(first->total, 4u);
  EXPECT_EQ(rule_ids(), (std::vector<std::string>{"alm_t1_lo", "alm_x_hi", "r1", "r2"}));
  const auto path = project() / "alarms.json";
  const std::string bytes = alarms_text();
  // Equal bytes alone would not reveal a rewrite with the same content; the unchanged modification
  // time shows that the second seeding did not write.
  const auto mtime = std::filesystem::last_write_time(path);
  const auto second = seed_alarm_rules(store(), guard_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->added, 0u);
  EXPECT_EQ(second->total, 4u);
  EXPECT_EQ(alarms_text(), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(path), mtime);
}

TEST_F(AlarmOpsTest, BindingRulesAndTheirPrecedence) {
  // Each of these characters takes 3 bytes in UTF-8, so cjk32 is 96 bytes long. That it is
  // accepted shows the limit of 32 counts characters, not bytes.
  std::string cjk32, cjk33;
  for (int i = 0; i < 32; ++i) cjk32 += "运";
  cjk33 = cjk32 + "行";
  std::map<std::string, std::string> many33, merging33;
  // The keys run from v00 to v32, one entry over the limit of 32.
  for (int i = 0; i < 33; ++i) many33[fmt::format("v{:02}", i)] = "run";
  for (int i = 0; i < 32; ++i) merging33[fmt::format("v{:02}", i)] = "run";
  // This is the 33rd raw entry, but its key trims to v00, which is already there. The limit is
  // applied after merging, so the map passes with 32.
  merging33[" v00 "] = "stop";

  // The word " " is trimmed before it is judged, so the message quotes an empty word.
  const std::string invalid_word =
      "状态值「1」对应的「」不是有效设备状态，可选：run/stop/standby/fault/maint/changeover/offline";
  struct Case {
    const char* name;
    std::string screen_id;
    std::string unit_id;
    std::optional<std::string> tag;
    std::map<std::string, std::string> map;
    core::ErrorKind kind;  // kInternal: accepted
    std::string message;
  };
  // Cases with two faults fix the order of the checks: the map first, then the tag, then the
  // screen and its unit. Within one map entry the length is judged before the word, and entries
  // are visited in key order, so "a" is reported before "b".
  const std::vector<Case> cases = {
      {"trimmed and lower-cased",
       "line-1",
       "p1",
       " M1_State ",
       {{" 1 ", " RUN "}, {"", "x"}, {" ", "y"}},
       core::ErrorKind::kInternal,
       ""},
      {"empty value", "line-1", "p1", "M1_State", {{"1", " "}}, core::ErrorKind::kInvalid, invalid_word},
      {"32 CJK characters", "line-1", "p1", "M1_State", {{cjk32, "stop"}}, core::ErrorKind::kInternal, ""},
      {"33 CJK characters",
       "line-1",
       "p1",
       "M1_State",
       {{cjk33, "stop"}},
       core::ErrorKind::kInvalid,
       fmt::format("状态值「{}」太长（最多 32 个字符）", cjk33)},
      {"too long before a bad word",
       "line-1",
       "p1",
       "M1_State",
       {{cjk33, "nonsense"}},
       core::ErrorKind::kInvalid,
       fmt::format("状态值「{}」太长（最多 32 个字符）", cjk33)},
      {"first bad entry in key order",
       "line-1",
       "p1",
       "M1_State",
       {{"b", "bad"}, {"a", "worse"}},
       core::ErrorKind::kInvalid,
       "状态值「a」对应的「worse」不是有效设备状态，可选：run/stop/standby/fault/maint/changeover/offline"},
      {"33 entries", "line-1", "p1", "M1_State", many33, core::ErrorKind::kInvalid, "值映射最多 32 项"},
      {"33 entries merging to 32", "line-1", "p1", "M1_State", merging33, core::ErrorKind::kInternal, ""},
      {"a bad map before an unknown tag",
       "line-1",
       "p1",
       "Nope",
       {{"1", "bad"}},
       core::ErrorKind::kInvalid,
       "状态值「1」对应的「bad」不是有效设备状态，可选：run/stop/standby/fault/maint/changeover/offline"},
      {"an unknown tag before an unknown screen",
       "nowhere",
       "p1",
       "Nope",
       {},
       core::ErrorKind::kInvalid,
       "运行状态点「Nope」不在点表中，请先在点表页创建"},
      {"unknown tag with a good map",
       "line-1",
       "p1",
       "Nope",
       {{"1", "run"}},
       core::ErrorKind::kInvalid,
       "运行状态点「Nope」不在点表中，请先在点表页创建"},
      {"tag case counts",
       "line-1",
       "p1",
       "m1_state",
       {},
       core::ErrorKind::kInvalid,
       "运行状态点「m1_state」不在点表中，请先在点表页创建"},
      {"unknown screen", "nowhere", "p1", "M1_State", {}, core::ErrorKind::kNotFound, "找不到画面：nowhere"},
      {"screen id outside the rule",
       "../line-1",
       "p1",
       std::nullopt,
       {},
       core::ErrorKind::kNotFound,
       "找不到画面：../line-1"},
      {"unknown unit", "line-1", "P1", "M1_State", {}, core::ErrorKind::kNotFound, "画面「line-1」里找不到设备：P1"},
  };
  for (const Case& c : cases) {
    // Read again for each case, because an accepted case changes the binding that a later refusal
    // has to leave alone.
    const model::Unit before = saved_unit("line-1");
    const auto bound = bind_device_status(store(), guard_, c.screen_id, c.unit_id, c.tag, c.map);
    if (c.kind != core::ErrorKind::kInternal) {
      ASSERT_FALSE(bound) << c.name;
      EXPECT_EQ(bound.error().error.kind(), c.kind) << c.name;
      EXPECT_EQ(bound.error().error.message(), c.message) << c.name;
      // An invalid request repeats its message as the only detail, while one that was not found
      // carries none.
      const std::vector<std::string> problems =
          c.kind == core::ErrorKind::kInvalid ? std::vector<std::string>{c.message} : std::vector<std::string>{};
      EXPECT_EQ(bound.error().details.value_or(std::vector<std::string>{}), problems) << c.name;
      EXPECT_EQ(saved_unit("line-1"), before) << c.name;
      continue;
    }
    ASSERT_TRUE(bound) << c.name << ": " << bound.error().error.message();
    // The answer joins the ids of the screen and the unit with a slash.
    EXPECT_EQ(*bound, "line-1/p1");
    EXPECT_EQ(saved_unit("line-1").status_tag, "M1_State") << c.name;
  }
}

TEST_F(AlarmOpsTest, BindingSavesOnlyTheBindingWithABackup) {
  // p0 comes first, so the binding has to find p1 by its id at index 1. The status "maint" set
  // below is a value that the binding must not touch.
  model::Screen s = screen("line-1", {unit("p0", "零"), unit("p1", "一号泵", {point("pt1", "T1")})});
  s.units[1].status = "maint";
  ASSERT_TRUE(save_screen(store(), s));
  // The directory iterator throws if the folder is missing, so this relies on the save just above,
  // which replaced the fixture's line-1, having left a backups folder.
  const std::size_t backups_before =
      std::distance(std::filesystem::directory_iterator(project() / "screens" / "line-1" / "backups"), {});

  ASSERT_TRUE(bind_device_status(store(), guard_, "line-1", "p1", " M1_State ", {{" 1 ", " RUN "}}));
  // Starts from a copy of the saved screen and changes just the two binding fields, so the
  // comparison catches any other difference.
  model::Screen expected = s;
  expected.units[1].status_tag = "M1_State";
  expected.units[1].status_map = {{"1", "run"}};
  EXPECT_EQ(load_screen(store(), "line-1").value().value(), expected);
  const std::size_t backups_after =
      std::distance(std::filesystem::directory_iterator(project() / "screens" / "line-1" / "backups"), {});
  EXPECT_EQ(backups_after, backups_before + 1);

  // A blank tag removes the binding and its map, and reads no tag table.
  testing::write_file(project() / "tags.json", "{broken");
  // The map passed along is valid but is dropped with the tag, and the screen equals s again.
  ASSERT_TRUE(bind_device_status(store(), guard_, "line-1", "p1", "  ", {{"1", "run"}}));
  EXPECT_EQ(load_screen(store(), "line-1").value().value(), s);
  // A real tag does need the table. Here a broken table counts as one without tags and gives the
  // unknown-tag message, unlike rule creation, which reports the parse error.
  const auto unreadable = bind_device_status(store(), guard_, "line-1", "p1", "M1_State", {});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().error.message(), "运行状态点「M1_State」不在点表中，请先在点表页创建");
}

}  // namespace
}  // namespace vexa::project
