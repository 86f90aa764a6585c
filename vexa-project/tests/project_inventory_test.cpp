/*
 * Checks load_project_dir, which turns a map of relative paths and file bytes into an inventory of
 * the ids and names found in them. In strict mode the first bad file fails the call; in tolerant
 * mode it adds a message and the remaining files are still loaded. The message list belongs to the
 * caller and is appended to, so the tests watch its content from one call to the next. Expected
 * messages that start with `~` are compared as prefixes, the others in full.
 */
#include "vexa-project/src/project_inventory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-model/src/screen.hpp"
#include "vexa-project/tests/project_fixture.hpp"

namespace vexa::project {
namespace {

using testing::screen;
using testing::unit;
using Files = std::map<std::string, std::string>;
using Messages = std::vector<std::string>;

std::string screen_file(std::string id) { return model::screen_file_text(screen(std::move(id))); }

// Mixes the object and the array form of a record and repeats T2 and rule a, so the expected
// inventory shows that both forms are read and what a duplicate does.
Files valid_project() {
  return {
      {"tags.json", R"([{"name":"T2"},{"name":"T1"},{"name":"T2","desc":"again"}])"},
      {"alarms.json", R"([{"id":"a","name":"x","tag":"T1","threshold":1},["a","y","T1","low",2]])"},
      {"history.json", R"([{"id":"g","name":"组","note":1},["h","H"]])"},
      {"oee.json",
       R"({"equipments":[["s/u","s","u","设备"]],"shifts":[["d","白班","08:00","20:00"],["e","白班","20:00","08:00"]]})"},
      {"screens/pump-1/screen.json", screen_file("pump-1")},
  };
}

TEST(ProjectInventory, ReadsTheIdentitiesOfEveryFile) {
  // Valid files must give the same inventory in both modes and no message.
  for (bool strict : {true, false}) {
    Messages messages;
    auto inv = load_project_dir(valid_project(), strict, messages);
    ASSERT_TRUE(inv) << inv.error().message();
    EXPECT_EQ(inv->tags, (std::set<std::string>{"T1", "T2"}));
    // Rule a occurs twice, and the later name y replaces x.
    EXPECT_EQ(inv->alarm_rules, (std::map<std::string, std::string>{{"a", "y"}}));
    // The extra field `note` in g is ignored, and h needs no more than its first two elements.
    EXPECT_EQ(inv->history_groups, (std::map<std::string, std::string>{{"g", "组"}, {"h", "H"}}));
    EXPECT_EQ(inv->equipments, (std::set<std::string>{"s/u"}));
    // Names keep their order and their duplicates, in step with shift_ids: d and e are both called
    // 白班.
    EXPECT_EQ(inv->shifts, (std::vector<std::string>{"白班", "白班"}));
    EXPECT_EQ(inv->shift_ids, (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(inv->screens, (std::map<std::string, std::string>{{"pump-1", "画面 pump-1"}}));
    EXPECT_TRUE(messages.empty());
  }
  Messages messages;
  EXPECT_EQ(*load_project_dir({}, true, messages), ProjectInventory{});
  // An oee.json without `shifts` gets the two default shifts, while an explicit empty list,
  // checked below, stays empty.
  auto defaults = load_project_dir({{"oee.json", "{}"}, {"tags.json", "[]"}}, true, messages);
  EXPECT_EQ(defaults->shifts, (std::vector<std::string>{"白班", "夜班"}));
  EXPECT_TRUE(load_project_dir({{"oee.json", R"({"shifts":[]})"}}, true, messages)->shifts.empty());
}

TEST(ProjectInventory, OneMessagePerUnreadableFile) {
  model::Screen invalid = screen("bad");
  invalid.title = "";
  // The empty title and the empty unit id are two problems in one file, and the last case expects
  // them joined by ； in a single message.
  invalid.units = {unit("", "泵")};
  struct Case {
    const char* path;
    std::string bytes;
    std::string message;
  };
  // Positions count from 1: in `[] x` the stray x is character 4, and the rule without a threshold
  // closes its brace at column 32. A path that is none of the known file names is read as a
  // screen, which is why readme.txt gets screen messages.
  const std::vector<Case> cases = {
      {"tags.json", "[] x", "点表 tags.json 解析失败：trailing characters at line 1 column 4"},
      {"tags.json", "\xef\xbb\xbf[]", "~点表 tags.json 解析失败："},
      {"tags.json", "", "点表 tags.json 解析失败：EOF while parsing a value at line 1 column 0"},
      {"alarms.json", R"([{"id":"a","name":"x","tag":"t"}])",
       "报警规则 alarms.json 解析失败：missing field `threshold` at line 1 column 32"},
      {"alarms.json", R"([["a","b","c"]])",
       "~报警规则 alarms.json 解析失败：invalid length 4, expected struct AlarmRule with 18 elements"},
      {"history.json", R"([{"id":"g","name":"n","mode":"Periodic"}])",
       "~归档组 history.json 解析失败：unknown variant `Periodic`, expected `on_change` or `periodic`"},
      {"oee.json", R"({"retention_days":-1})",
       "~设备统计与班次 oee.json 解析失败：invalid value: integer `-1`, expected u32"},
      {"screens/pump-1/screen.json", screen_file("pump-2"),
       "画面 screens/pump-1/screen.json 里的 id 是「pump-2」，和目录名不一致"},
      {"readme.txt", screen_file("a"), "画面 readme.txt 里的 id 是「a」，和目录名不一致"},
      {"readme.txt", "hello", "~画面 readme.txt 解析失败："},
      {"screens/bad/screen.json", model::screen_file_text(invalid),
       "画面 bad 校验未通过：title 必填且不超过 60 字；units[0].id 无效：''"},
  };
  for (const Case& c : cases) {
    Messages messages;
    auto strict = load_project_dir({{c.path, c.bytes}}, true, messages);
    ASSERT_FALSE(strict) << c.path << " " << c.bytes;
    if (c.message.starts_with("~")) {
      EXPECT_THAT(strict.error().message(), ::testing::StartsWith(c.message.substr(1))) << c.bytes;
    } else {
      EXPECT_EQ(strict.error().message(), c.message);
    }
    // Strict mode reports through the returned error alone, so the list is still empty when the
    // tolerant call below gets it.
    EXPECT_TRUE(messages.empty());
    auto tolerant = load_project_dir({{c.path, c.bytes}}, false, messages);
    ASSERT_TRUE(tolerant);
    // The bad file was the only one, so nothing reaches the inventory.
    EXPECT_EQ(*tolerant, ProjectInventory{});
    // Both modes use the same words for the same fault.
    EXPECT_EQ(messages, Messages{strict.error().message()});
  }
}

TEST(ProjectInventory, StrictStopsAtTheFirstFileTolerantKeepsMapOrder) {
  Files files = valid_project();
  files["tags.json"] = "{";
  files["alarms.json"] = "[1]";
  files["screens/a/screen.json"] = "[]";
  // Already filled, to show that strict mode leaves the list alone and tolerant mode appends to
  // it.
  Messages messages = {"earlier"};
  auto strict = load_project_dir(files, true, messages);
  ASSERT_FALSE(strict);
  // The map is walked in path order, so alarms.json comes before screens/a/screen.json and
  // tags.json, although tags.json was broken first.
  EXPECT_THAT(strict.error().message(), ::testing::StartsWith("报警规则 alarms.json"));
  EXPECT_EQ(messages, Messages{"earlier"});

  auto tolerant = load_project_dir(files, false, messages);
  ASSERT_TRUE(tolerant);
  // The earlier message plus one for each of the three broken files.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_THAT(messages[1], ::testing::StartsWith("报警规则 alarms.json 解析失败："));
  EXPECT_THAT(messages[2], ::testing::StartsWith("画面 screens/a/screen.json 解析失败："));
  EXPECT_THAT(messages[3], ::testing::StartsWith("点表 tags.json 解析失败："));
  EXPECT_TRUE(tolerant->tags.empty());
  EXPECT_TRUE(tolerant->alarm_rules.empty());
  // The files that were not broken still count: groups g and h, and the screen pump-1.
  EXPECT_EQ(tolerant->history_groups.size(), 2u);
  EXPECT_EQ(tolerant->screens.size(), 1u);
}

TEST(ProjectInventory, CollectConfigurationIsKeptNormalised) {
  Messages messages;
  auto inv =
      load_project_dir({{"collect.json", R"({"poll_interval_ms":10,"zentra_url":"gw.local:8080/"})"}}, true, messages);
  ASSERT_TRUE(inv) << inv.error().message();
  ASSERT_TRUE(inv->collect);
  EXPECT_EQ(inv->collect->poll_interval_ms, 500u);
  EXPECT_EQ(inv->collect->zentra_url, "http://gw.local:8080");

  // The first document parses but repeats a channel id, the other two fail while parsing; both
  // kinds share the same lead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"channels":[{"id":"c1","name":"A","kind":"sim"},{"id":"c1","name":"B","kind":"sim"}]})",
       "数据源配置 collect.json 无效：驱动配置无效：通道 ID「c1」重复"},
      {R"({"mode":"modbus"})", "~数据源配置 collect.json 无效：unknown variant `modbus`"},
      {"{} x", "~数据源配置 collect.json 无效：trailing characters"},
  };
  for (const auto& [bytes, message] : cases) {
    // The assignment in the argument empties the list before the call and passes that same list
    // on, so each case starts without messages.
    auto r = load_project_dir({{"collect.json", bytes}}, false, messages = {});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->collect) << bytes;
    ASSERT_EQ(messages.size(), 1u) << bytes;
    if (message.starts_with("~")) {
      EXPECT_THAT(messages[0], ::testing::StartsWith(message.substr(1)));
    } else {
      EXPECT_EQ(messages[0], message);
    }
  }
}

}  // namespace
}  // namespace vexa::project
