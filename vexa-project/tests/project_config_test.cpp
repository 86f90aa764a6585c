#include "vexa-project/src/project_config.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::point;
using testing::screen;
using testing::StoreTest;
using testing::unit;
using testing::write_file;

using ConfigFilesTest = StoreTest;

// A line with a pump that binds a limited temperature and an output counter,
// and a tank whose point binds no tag.
void write_line_screen(const fs::path& project) {
  model::PointDef temp = point("t", "TT_101");
  temp.lo = 4;
  temp.hi = 20;
  model::Screen s = screen("line1", {unit("p1", "泵", {temp, point("n", " FT_OUT ", "日产量", "count")}),
                                     unit("tk", "罐", {point("lv")}, "tank")});
  write_file(project / "screens/line1/screen.json", model::screen_file_text(s));
}

TEST_F(ConfigFilesTest, DataDirWithOnlyScreensGeneratesEveryFileOnce) {
  write_line_screen(project());

  auto rules = load_alarm_rules(store());
  ASSERT_TRUE(rules) << rules.error().full();
  ASSERT_TRUE(exists(project() / "tags.json")) << "the rules are seeded from tags stored first";
  auto tags = load_tags(store());
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].name, "FT_OUT");
  EXPECT_EQ((*tags)[1].name, "TT_101");

  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ((*rules)[0].id, "alm_tt_101_hi");
  EXPECT_EQ((*rules)[1].id, "alm_tt_101_lo");
  EXPECT_EQ((*rules)[0].device_screen_id, "line1");
  EXPECT_EQ((*rules)[0].device_unit_id, "p1");
  EXPECT_EQ(project_file("alarms.json"), alarms_file_text(*rules));

  auto groups = load_history_groups(store());
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].id, "grp_core_process");
  EXPECT_EQ((*groups)[0].tags, (std::vector<std::string>{"FT_OUT", "TT_101"}));
  EXPECT_EQ(project_file("history.json"), history_file_text(*groups));

  auto oee = load_oee_config(store());
  ASSERT_TRUE(oee);
  EXPECT_EQ(oee->shifts, model::default_shifts());
  EXPECT_EQ(oee->retention_days, 180u);
  ASSERT_EQ(oee->equipments.size(), 2u);
  EXPECT_EQ(oee->equipments[0].id, "line1/p1");
  EXPECT_EQ(oee->equipments[0].output_tag, "FT_OUT");
  EXPECT_EQ(project_file("oee.json"), oee_file_text(*oee));

  // From now on the stored files are read, whatever the screens say.
  const auto before = testing::tree_of(project());
  fs::remove_all(project() / "screens");
  EXPECT_EQ(load_alarm_rules(store())->size(), 2u);
  EXPECT_EQ(load_oee_config(store())->equipments.size(), 2u);
  auto after = testing::tree_of(project());
  EXPECT_EQ(after.size() + 1, before.size());
  for (const auto& [path, bytes] : after) EXPECT_EQ(bytes, before.at(path)) << path;
}

TEST_F(ConfigFilesTest, EmptyListsAndEmptyOeeObjectAreReadNotRegenerated) {
  write_line_screen(project());
  for (const char* name : {"tags.json", "alarms.json", "history.json"}) write_file(project() / name, "[]");
  write_file(project() / "oee.json", "{}");
  EXPECT_TRUE(load_tags(store())->empty());
  EXPECT_TRUE(load_alarm_rules(store())->empty());
  EXPECT_TRUE(load_history_groups(store())->empty());
  auto oee = load_oee_config(store());
  ASSERT_TRUE(oee);
  EXPECT_EQ(*oee, model::OeeProjectConfig{});
  EXPECT_EQ(oee->shifts.size(), 2u);
  EXPECT_EQ(oee->retention_days, 180u);
  for (const char* name : {"tags.json", "alarms.json", "history.json"}) EXPECT_EQ(project_file(name), "[]");
  EXPECT_EQ(project_file("oee.json"), "{}");
}

TEST_F(ConfigFilesTest, NothingToDeriveWritesNothing) {
  write_file(project() / "screens/s1/screen.json",
             model::screen_file_text(screen("s1", {unit("u", "", {point("a")})})));
  EXPECT_TRUE(load_tags(store())->empty());
  EXPECT_TRUE(load_alarm_rules(store())->empty());
  EXPECT_TRUE(load_history_groups(store())->empty());
  for (const char* name : {"tags.json", "alarms.json", "history.json"}) EXPECT_FALSE(exists(project() / name));
  fs::remove_all(project() / "screens");
  auto oee = load_oee_config(store());
  ASSERT_TRUE(oee);
  EXPECT_TRUE(oee->equipments.empty());
  EXPECT_FALSE(exists(project() / "oee.json"));
}

TEST_F(ConfigFilesTest, FilesThatCannotBeReadOrParsedAreErrors) {
  struct Case {
    const char* file;
    std::string bytes;
    const char* lead;
    std::function<bool()> load;
  };
  auto failed_with = [&](auto result, const char* file, const char* lead) {
    if (result) return false;
    return result.error().message() == lead + core::display_path(project() / file) && !result.error().causes().empty();
  };
  const std::vector<Case> cases = {
      {"alarms.json", "", "解析报警规则 JSON 失败：",
       [&] { return failed_with(load_alarm_rules(store()), "alarms.json", "解析报警规则 JSON 失败："); }},
      {"tags.json", "\xef\xbb\xbf[]", "解析点表 JSON 失败：",
       [&] { return failed_with(load_tags(store()), "tags.json", "解析点表 JSON 失败："); }},
      {"tags.json", "[] []", "解析点表 JSON 失败：",
       [&] { return failed_with(load_tags(store()), "tags.json", "解析点表 JSON 失败："); }},
      {"history.json", "[{\"id\":\"g\",\"name\":\"\xc3\"}]", "读取历史归档配置失败：",
       [&] { return failed_with(load_history_groups(store()), "history.json", "读取历史归档配置失败："); }},
      {"history.json", "{}", "解析历史归档 JSON 失败：",
       [&] { return failed_with(load_history_groups(store()), "history.json", "解析历史归档 JSON 失败："); }},
      {"oee.json", "{\"shifts\":[],\"shifts\":[]}", "解析设备统计 JSON 失败：",
       [&] { return failed_with(load_oee_config(store()), "oee.json", "解析设备统计 JSON 失败："); }},
      {"oee.json", "{\"retention_days\":180.0}", "解析设备统计 JSON 失败：",
       [&] { return failed_with(load_oee_config(store()), "oee.json", "解析设备统计 JSON 失败："); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(project());
    write_file(project() / c.file, c.bytes);
    EXPECT_TRUE(c.load()) << c.file << " " << c.bytes;
    EXPECT_EQ(read(project() / c.file), c.bytes) << "a file that exists is never replaced by a load";
  }
  write_file(project() / "oee.json", "{\"note\":[1,{}],\"retention_days\":30}");
  EXPECT_EQ(load_oee_config(store())->retention_days, 30u);
}

TEST_F(ConfigFilesTest, NameTakenByAFolderEndsWithTheGeneratedValueAndAWarning) {
  write_line_screen(project());
  fs::create_directories(project() / "tags.json");
  core::log::ScopedCapture logs;
  auto tags = load_tags(store());
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->size(), 2u);
  EXPECT_TRUE(logs.contains(core::log::Level::kWarn, "orvanta::project", "自动生成点表失败："));
  EXPECT_TRUE(fs::is_directory(project() / "tags.json"));
}

TEST_F(ConfigFilesTest, LoadedRulesFindTheScreenOfTheirUnitInMemoryOnly) {
  write_line_screen(project());
  model::AlarmRule r;
  r.id = "r1";
  r.name = "n";
  r.tag = "TT_101";
  r.device_unit_id = "tk";
  ASSERT_TRUE(save_alarm_rules(store(), {r}));
  const std::string file = project_file("alarms.json");
  auto rules = load_alarm_rules(store());
  ASSERT_TRUE(rules);
  EXPECT_EQ((*rules)[0].device_screen_id, "line1");
  EXPECT_EQ(project_file("alarms.json"), file);
  EXPECT_THAT(file, ::testing::Not(HasSubstr("device_screen_id")));
}

// Files edited by hand may list their records in any order: each list is
// read in byte order of its key, records of an equal key in file order.
TEST_F(ConfigFilesTest, ListsWrittenOutOfOrderAreReadInKeyOrder) {
  write_line_screen(project());
  // key:text of each record read back from `file`
  const auto read = [&](std::string_view file) {
    std::vector<std::string> out;
    if (file == "tags.json") {
      const auto tags = load_tags(store());
      for (const model::TagDef& t : tags.value()) out.push_back(t.name + ":" + t.desc);
    } else {
      const auto groups = load_history_groups(store());
      for (const model::HistoryGroup& g : groups.value()) out.push_back(g.id + ":" + g.name);
    }
    return out;
  };
  struct Case {
    std::string_view file;
    std::string_view text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"tags.json",
       R"([{"name":"b"},{"name":"a","desc":"1"},{"name":"a","desc":"2"},{"name":"B"}])",
       {"B:", "a:1", "a:2", "b:"}},
      {"tags.json",
       R"([{"name":"a"},{"name":"b","desc":"1"},{"name":"b","desc":"2"},{"name":"c"}])",
       {"a:", "b:1", "b:2", "c:"}},
      {"history.json",
       R"([{"id":"g2","name":"1"},{"id":"g1","name":"2"},{"id":"g2","name":"3"}])",
       {"g1:2", "g2:1", "g2:3"}},
  };
  for (const Case& c : cases) {
    write_file(project() / c.file, std::string(c.text));
    EXPECT_EQ(read(c.file), c.want) << c.text;
  }
}

TEST_F(ConfigFilesTest, SaversSortACopyAndCreateTheFolder) {
  model::TagDef b, a1, a2;
  b.name = "b";
  a1.name = "a";
  a1.desc = "first";
  a2.name = "a";
  a2.desc = "second";
  const std::vector<model::TagDef> given = {b, a1, a2};
  ASSERT_TRUE(save_tags(store(), given));
  EXPECT_EQ(given[0].name, "b");
  auto loaded = load_tags(store());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0].desc, "first");
  EXPECT_EQ((*loaded)[1].desc, "second");
  EXPECT_EQ((*loaded)[2].name, "b");
  ASSERT_TRUE(save_history_groups(store(), {}));
  EXPECT_EQ(project_file("history.json"), "[]\n");
  EXPECT_EQ(project_file("tags.json").back(), '\n');

  fs::remove_all(project());
  write_file(project(), "a file where the folder belongs");
  auto r = save_oee_config(store(), model::OeeProjectConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "创建设备统计配置目录失败：" + core::display_path(project()));
}

}  // namespace
}  // namespace vexa::project
