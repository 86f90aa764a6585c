/*
 * Tests the OEE endpoints at two levels. The plain tests call the functions that build the screen
 * list and parse the summary query; the fixture tests send requests to a served app whose project
 * lies on disk. The fixture writes tags, screens and settings first and starts the app last, and
 * keeps the saved settings in config_ so that a test can change, save and compare them. Several
 * tests overwrite or remove a project file while the app runs, then check both the answer and what
 * is left on disk. Many checks compare raw body text, so key order and number form are part of
 * what they hold fixed.
 */
#include "vexa-server/src/api/oee_api.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-history/src/oee_seed.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::api {
namespace {

using server::testing::ClientResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Entries = std::vector<OeeScreenEntry>;

// The id is joined before the two moves, as both parameters are unspecified after them; for the
// same reason the device name is built from eq.unit_id. ("line1", "a") gives the id "line1/a" and
// the name "设备a".
model::EquipmentOeeConfig equipment(std::string screen, std::string unit, bool enabled = true) {
  model::EquipmentOeeConfig eq;
  eq.id = screen + "/" + unit;
  eq.screen_id = std::move(screen);
  eq.unit_id = std::move(unit);
  eq.device_name = "设备" + eq.unit_id;
  eq.enabled = enabled;
  return eq;
}

// The title reads s.id because `id` has already been moved from.
model::ScreenSummary summary_of(std::string id) {
  model::ScreenSummary s;
  s.id = std::move(id);
  s.title = "画面 " + s.id;
  return s;
}

// An entry's number counts enabled equipment only, while a screen of the project is listed even at
// 0.
TEST(OeeScreenEntries, CountsEnabledEquipmentPerScreenAndMarksDeletedOnes) {
  const std::vector<model::ScreenSummary> project{summary_of("line1"), summary_of("line2"), summary_of("pack")};
  struct Case {
    const char* what;
    std::vector<model::EquipmentOeeConfig> equipments;
    core::Result<std::vector<model::ScreenSummary>> screens;
    Entries want;
  };
  // Screen ids are matched exactly: "line1 " with its trailing space does not count for line1,
  // which stays at 0, but gets an entry of its own marked as deleted. "gone" has only disabled
  // equipment and so gets none. When the screens could not be listed, the call still gives a list,
  // in which every screen named by enabled equipment is marked as deleted.
  const Case cases[] = {
      {"counts",
       {equipment("line1", "a"), equipment("line1", "b"), equipment("line2", "a", false)},
       project,
       {{"line1", "画面 line1", 2}, {"line2", "画面 line2", 0}, {"pack", "画面 pack", 0}}},
      {"deleted screens after the listed ones, in id order; disabled ones not listed",
       {equipment("zz", "a"), equipment("old", "a"), equipment("old", "b"), equipment("gone", "a", false),
        equipment("line1 ", "a")},
       project,
       {{"line1", "画面 line1", 0},
        {"line2", "画面 line2", 0},
        {"pack", "画面 pack", 0},
        {"line1 ", "line1  · 画面已删除", 1},
        {"old", "old · 画面已删除", 2},
        {"zz", "zz · 画面已删除", 1}}},
      {"unlisted screens",
       {equipment("line1", "a")},
       core::fail(core::Error("x", core::ErrorKind::kInternal)),
       {{"line1", "line1 · 画面已删除", 1}}},
      {"nothing", {}, std::vector<model::ScreenSummary>{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(screen_entries(c.equipments, c.screens), c.want) << c.what;
}

// Percent escapes are decoded but the text is not trimmed here, so "%20all%20" arrives as " all ".
// A key without a value gives "", a missing key gives nullopt, and an unknown key such as n is
// ignored.
TEST(OeeSummaryQueryString, ReadsTheThreeTextsAndRefusesARepeatedKey) {
  const auto read =
      parse_summary_query(net::Request::make("GET", "/x?date=2026-12-01&shift_id=%20all%20&screen_id=&n=1"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->date, "2026-12-01");
  EXPECT_EQ(read->shift_id, " all ");
  EXPECT_EQ(read->screen_id, "");
  EXPECT_EQ(parse_summary_query(net::Request::make("GET", "/x"))->date, std::nullopt);
  // A repeat is refused whether the values are equal, different or empty. The refusal is plain
  // text, not the JSON error object that the settings endpoints give.
  for (const char* q : {"date=a&date=b", "shift_id=a&shift_id=a", "screen_id=1&screen_id="}) {
    const auto refused = parse_summary_query(net::Request::make("GET", fmt::format("/x?{}", q)));
    ASSERT_FALSE(refused) << q;
    EXPECT_EQ(refused.error().status, 400) << q;
    EXPECT_EQ(refused.error().headers.get("content-type"), "text/plain; charset=utf-8");
    EXPECT_THAT(refused.error().body, StartsWith("Failed to deserialize query string: ")) << q;
  }
}

// The served app over the tags T1 ("运行", no unit) and T2, the screens
// line1 (units a, b), line2 (a) and pack (p), and the OEE settings with the
// enabled equipment line1/a and line1/b and the disabled line2/a.
class OeeEndpointTest : public server::testing::ServedAppTest {
 protected:
  // Runs StoreTest::SetUp() and calls start_app() itself as the last step, so the app finds the
  // whole project in place when it starts.
  void SetUp() override {
    StoreTest::SetUp();
    std::vector<model::TagDef> tags(2);
    tags[0].name = "T1";
    tags[0].desc = "运行";
    tags[1].name = "T2";
    tags[1].unit = "件";
    ASSERT_TRUE(project::save_tags(store(), tags));
    using project::testing::unit;
    ASSERT_TRUE(
        project::save_screen(store(), project::testing::screen("line1", {unit("a", "灌装机"), unit("b", "封口机")})));
    ASSERT_TRUE(project::save_screen(store(), project::testing::screen("line2", {unit("a", "泵")})));
    ASSERT_TRUE(project::save_screen(store(), project::testing::screen("pack", {unit("p", "装箱机")})));
    // pack/p is left out and line2/a is disabled on purpose: the seeding tests count on exactly
    // one unit of the screens having no equipment yet.
    config_.equipments = {equipment("line1", "a"), equipment("line1", "b"), equipment("line2", "a", false)};
    ASSERT_TRUE(project::save_oee_config(store(), config_));
    start_app();
  }

  collect::Runtime& rt() { return *app_.state.runtime; }
  // How many passes line1 has had. A screen that is not in the map yet counts as 0, so this can be
  // asked before the first pass.
  std::uint64_t ticks() {
    return rt().live.read([](const collect::CollectState& s) -> std::uint64_t {
      const auto found = s.ticks.find("line1");
      return found == s.ticks.end() ? 0 : found->second;
    });
  }
  // Uses EXPECT because ASSERT works only in functions that return void. After a wrong status the
  // body is therefore still parsed, and the test goes on.
  core::json::Value get_json(const std::string& target) {
    const ClientResponse res = call("GET", target);
    EXPECT_EQ(res.status, 200) << target << " " << res.body;
    return parsed(res);
  }
  // Rebuilds the entries from the JSON so that a test can compare the whole list at once, order
  // included.
  static Entries entries_of(const core::json::Value& summary) {
    Entries out;
    for (const auto& s : summary.find("screens")->as_array()) {
      out.push_back(
          {s.find("id")->as_string(), s.find("title")->as_string(), s.find("equipment_count")->as_unsigned()});
    }
    return out;
  }
  // The keys in the order the object holds them, not sorted here, so a comparison also checks
  // their order.
  static std::vector<std::string> keys_of(const core::json::Value& v) {
    std::vector<std::string> out;
    for (const auto& [key, value] : v.as_object()) out.push_back(key);
    return out;
  }

  // The settings as SetUp() saved them. Changing this member does nothing to the app until the
  // test saves it again.
  model::OeeProjectConfig config_;
};

// Starting the app runs no pass. The first summary runs one, which takes the count from 0 to 1; a
// second summary and the configuration view leave it at 1.
TEST_F(OeeEndpointTest, TheFirstSummaryRunsOnePassAndTheNextNone) {
  EXPECT_EQ(ticks(), 0u);
  get_json("/api/oee/summary");
  EXPECT_EQ(ticks(), 1u);
  get_json("/api/oee/summary");
  get_json("/api/oee/config");
  EXPECT_EQ(ticks(), 1u);
}

TEST_F(OeeEndpointTest, TheSummaryListsEveryScreenWithItsCountWhateverTheFilter) {
  // The comparison is exact, so a summary with an extra config_error fails as well.
  const std::vector<std::string> kSummaryKeys{"daily_trend",     "date",      "equipments", "overview", "read_only",
                                              "recent_segments", "screen_id", "screens",    "shift_id", "shift_name",
                                              "shifts"};
  const Entries all{{"line1", "画面 line1", 2}, {"line2", "画面 line2", 0}, {"pack", "画面 pack", 0}};
  struct Case {
    std::string query;
    std::string shift_name, screen_id;
    std::size_t equipments;
  };
  // The shift text is trimmed before it is matched, so " all " gives the same name as no shift at
  // all. The screen filter narrows `equipments` only: line2 gives 0 there, as its one equipment is
  // disabled, while the screens list keeps all three entries with their full counts.
  const Case cases[] = {
      {"", "全天汇总", "all", 2},
      {"?shift_id=%20all%20", "全天汇总", "all", 2},
      {"?shift_id=day", "白班", "all", 2},
      {"?screen_id=line2", "全天汇总", "line2", 0},
      {"?screen_id=line1&date=2026-01-05", "全天汇总", "line1", 2},
  };
  for (const Case& c : cases) {
    const core::json::Value v = get_json("/api/oee/summary" + c.query);
    EXPECT_EQ(keys_of(v), kSummaryKeys) << c.query;
    EXPECT_EQ(entries_of(v), all) << c.query;
    EXPECT_EQ(v.find("shift_name")->as_string(), c.shift_name) << c.query;
    EXPECT_EQ(v.find("screen_id")->as_string(), c.screen_id) << c.query;
    EXPECT_EQ(v.find("equipments")->as_array().size(), c.equipments) << c.query;
    // The trend has seven entries, whether or not the query names a date.
    EXPECT_EQ(v.find("daily_trend")->as_array().size(), 7u) << c.query;
    EXPECT_THAT(keys_of(v.find("screens")->as_array()[0]), ElementsAre("equipment_count", "id", "title"));
  }
  const ClientResponse twice = call("GET", "/api/oee/summary?date=2026-01-01&date=2026-01-02");
  EXPECT_EQ(twice.status, 400);
  EXPECT_THAT(twice.body, StartsWith("Failed to deserialize query string: "));
}

// The settings change while the app runs, so the summary must take them from the changed file.
// "old" comes last with a count of 1 through its enabled equipment; "gone" has only a disabled one
// and does not appear.
TEST_F(OeeEndpointTest, TheSummaryNamesAScreenThatEnabledEquipmentStillNames) {
  config_.equipments.push_back(equipment("old", "x"));
  config_.equipments.push_back(equipment("gone", "x", false));
  ASSERT_TRUE(project::save_oee_config(store(), config_));
  const Entries want{
      {"line1", "画面 line1", 2}, {"line2", "画面 line2", 0}, {"pack", "画面 pack", 0}, {"old", "old · 画面已删除", 1}};
  EXPECT_EQ(entries_of(get_json("/api/oee/summary")), want);
}

TEST_F(OeeEndpointTest, ARecordedConfigurationErrorShowsUntilTheFileReadsAgain) {
  // This first summary reads the good file, which gives the runtime settings to fall back on once
  // the file is broken.
  get_json("/api/oee/summary");
  project::testing::write_file(project() / "oee.json", "{broken");
  const core::json::Value v = get_json("/api/oee/summary");
  ASSERT_NE(v.find("config_error"), nullptr);
  EXPECT_THAT(v.find("config_error")->as_string(), StartsWith("解析设备统计 JSON 失败："));
  // In key order config_error comes before daily_trend, so it is the first key whenever it is
  // present.
  EXPECT_EQ(keys_of(v).front(), "config_error");
  // The report goes on with the last good settings.
  EXPECT_EQ(entries_of(v)[0].equipment_count, 2u);
  // The configuration view has no fallback: it reads the file itself and answers 500 while the
  // file does not parse.
  const ClientResponse config = call("GET", "/api/oee/config");
  EXPECT_EQ(config.status, 500);
  EXPECT_THAT(config.body, StartsWith(R"({"error":"解析设备统计 JSON 失败：)"));

  ASSERT_TRUE(project::save_oee_config(store(), config_));
  const ClientResponse before_reload = call("GET", "/api/oee/config");
  EXPECT_THAT(before_reload.body, HasSubstr(R"(,"config_error":"解析设备统计 JSON 失败：)"))
      << "the configuration view tells what the runtime's last reload found";
  // This summary makes the runtime read the repaired file and drop its error. The last check
  // depends on it, because asking for the configuration view alone does not clear the error.
  EXPECT_EQ(get_json("/api/oee/summary").find("config_error"), nullptr);
  EXPECT_THAT(call("GET", "/api/oee/config").body, Not(HasSubstr("config_error")));
}

// The body is compared as text, which fixes the order of the keys, the order of the tags (as
// saved) and the form 12.0 for a whole number. A tag without a unit or description shows "".
TEST_F(OeeEndpointTest, TheConfigViewHoldsTheSettingsAndTheTagsInOrder) {
  const ClientResponse res = call("GET", "/api/oee/config");
  ASSERT_EQ(res.status, 200);
  EXPECT_THAT(res.body, StartsWith(R"({"config":{"shifts":[{"id":"day","name":"白班","start_time":"08:00",)"));
  EXPECT_THAT(res.body, HasSubstr(R"({"id":"line2/a","screen_id":"line2","unit_id":"a","device_name":"设备a",)"
                                  R"("enabled":false,"ideal_cycle_sec":12.0,)"));
  EXPECT_THAT(res.body, ::testing::EndsWith(R"("retention_days":180},"tags":[{"name":"T1","desc":"运行","unit":""},)"
                                            R"({"name":"T2","desc":"","unit":"件"}],"read_only":true})"));

  // A tag table that does not parse gives an empty list and no error; the settings are still
  // answered.
  project::testing::write_file(project() / "tags.json", "[broken");
  EXPECT_THAT(call("GET", "/api/oee/config").body, HasSubstr(R"("tags":[],"read_only":true})"));
}

// The steps share one app and run in order. The first is the only one accepted, so the file must
// still hold its result after all the refusals.
TEST_F(OeeEndpointTest, ReplacingTheSettings) {
  struct Step {
    const char* what;
    std::string body;
    int status;
    std::string answer;  // a prefix of the body
  };
  // What the first step's short body becomes: the shifts, the cycle and plan figures and the
  // retention days are filled with defaults, the texts are trimmed, and the id "x" is replaced by
  // "line1/p1". The blank run_tag leaves no key behind.
  const std::string saved_line1_p1 =
      R"({"shifts":[{"id":"day","name":"白班","start_time":"08:00","end_time":"20:00"},)"
      R"({"id":"night","name":"夜班","start_time":"20:00","end_time":"08:00"}],)"
      R"("equipments":[{"id":"line1/p1","screen_id":"line1","unit_id":"p1","device_name":"泵","enabled":true,)"
      R"("ideal_cycle_sec":12.0,"planned_run_min":660.0,"planned_output":2000.0}],"retention_days":180})";
  // Duplicates are found after trimming, so "line1 " with " a" clashes with "line1" and "a". When
  // several rules fail, `details` lists each message and `error` repeats the first. A body that is
  // not JSON gives 400; JSON of the wrong shape gives 422.
  const Step steps[] = {
      {"the id is the trimmed key; a blank run tag is dropped",
       R"({"equipments":[{"id":"x","screen_id":" line1 ","unit_id":"p1 ","device_name":"泵","run_tag":"  "}]})", 200,
       saved_line1_p1},
      {"a duplicate, whatever the ids",
       R"({"equipments":[{"id":"1","screen_id":"line1","unit_id":"a","device_name":"A"},)"
       R"({"id":"2","screen_id":"line1 ","unit_id":" a","device_name":"B"}]})",
       400, R"({"error":"设备配置重复：line1/a","details":["设备配置重复：line1/a"]})"},
      {"no shift, retention 6", R"({"shifts":[],"retention_days":6})", 400,
       R"({"error":"至少需要配置 1 个班次","details":["至少需要配置 1 个班次","设备状态统计保留天数需在 7 至 3650 天之间"]})"},
      {"a signal tag the table lacks",
       R"({"equipments":[{"id":"","screen_id":"s","unit_id":"u","device_name":"泵","run_tag":"T1","output_tag":" T9"}]})",
       400,
       R"({"error":"设备「泵」的产量计数器点「T9」不在点表中","details":["设备「泵」的产量计数器点「T9」不在点表中"]})"},
      {"not JSON", R"({"equipments":)", 400, "Failed to parse the request body as JSON"},
      {"a wrong shape", R"({"retention_days":"7"})", 422, "Failed to deserialize the JSON body into the target type"},
      {"an equipment without its unit", R"({"equipments":[{"id":"","screen_id":"s","device_name":"d"}]})", 422,
       "Failed to deserialize the JSON body into the target type"},
  };
  for (const Step& s : steps) {
    const ClientResponse res = call("PUT", "/api/oee/config", s.body);
    EXPECT_EQ(res.status, s.status) << s.what << ": " << res.body;
    EXPECT_THAT(res.body, StartsWith(s.answer)) << s.what;
  }
  // Only the first step was saved, in the file's own form.
  EXPECT_EQ(project_file("oee.json"), project::oee_file_text(project::load_oee_config(store()).value()));
  // The API number form is needed here for the text to match, with 12.0 and not 12.
  EXPECT_EQ(core::json::to_compact(project::load_oee_config(store()).value(), core::NumberForm::kApi), saved_line1_p1);
  // The content type alone causes this 415: the same body sent as JSON gets as far as saving.
  EXPECT_EQ(call("PUT", "/api/oee/config", "{}", "text/plain").status, 415);
}

// With a readable table an unknown signal tag is refused with 400. Here the table does not parse,
// so there is nothing to check against and T9 is saved as given.
TEST_F(OeeEndpointTest, SignalTagsAreNotLookedUpWithoutATagTable) {
  project::testing::write_file(project() / "tags.json", "[broken");
  const ClientResponse res =
      call("PUT", "/api/oee/config",
           R"({"equipments":[{"id":"","screen_id":"s","unit_id":"u","device_name":"泵","run_tag":"T9"}]})");
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(project::load_oee_config(store()).value().equipments.at(0).run_tag, "T9");
}

// A folder with content takes the name of the settings file, so the save fails whatever rights the
// tests run with. The body is valid, so the 500 comes from the save, and the folder must survive
// it.
TEST_F(OeeEndpointTest, ASettingsFileThatCannotBeReplacedIsAServerFailure) {
  std::filesystem::remove(project() / "oee.json");
  std::filesystem::create_directories(project() / "oee.json" / "inside");
  const ClientResponse res = call("PUT", "/api/oee/config", "{}");
  EXPECT_EQ(res.status, 500);
  EXPECT_THAT(res.body, StartsWith(R"({"error":"保存设备统计配置失败：)"));
  EXPECT_TRUE(std::filesystem::is_directory(project() / "oee.json" / "inside"));
}

TEST_F(OeeEndpointTest, SeedingSavesWhatTheSeedingGivesAndThenAddsNothing) {
  const std::vector<model::Screen> screens = project::load_all_screens(store()).value();
  model::OeeProjectConfig want = config_;
  // The expected settings come from the seeding function itself, appended to the saved ones. Three
  // equipments plus the new pack/p make 4, which is the total in the answer.
  for (auto& eq : history::seed_equipments_from_screens(screens, config_.equipments)) want.equipments.push_back(eq);
  ASSERT_EQ(want.equipments.size(), 4u);  // pack/p; line2/a stays covered though disabled

  const ClientResponse res = call("POST", "/api/oee/seed");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"added":1,"total":4})");
  EXPECT_EQ(project::load_oee_config(store()).value(), want);

  // The second call must leave the file the same byte for byte, not only equal in meaning.
  const std::string text = project_file("oee.json");
  EXPECT_EQ(call("POST", "/api/oee/seed").body, R"({"added":0,"total":4})");
  EXPECT_EQ(project_file("oee.json"), text);
}

// Loading without a settings file already seeds from the screens and saves the result: line1/a,
// line1/b, line2/a and pack/p. The endpoint then finds nothing to add, hence 0 added of 4.
TEST_F(OeeEndpointTest, SeedingWithoutASettingsFileFindsItSeededByTheLoad) {
  std::filesystem::remove(project() / "oee.json");
  EXPECT_EQ(call("POST", "/api/oee/seed").body, R"({"added":0,"total":4})");
  EXPECT_TRUE(exists(project() / "oee.json"));

  // Without screens the load has nothing to seed, and no settings file is created.
  std::filesystem::remove(project() / "oee.json");
  std::filesystem::remove_all(project() / "screens");
  EXPECT_EQ(call("POST", "/api/oee/seed").body, R"({"added":0,"total":0})");
  EXPECT_FALSE(exists(project() / "oee.json"));
}

// The seeding stops at the parse error and leaves the broken text as it was, so a file that
// someone could still mend by hand is not overwritten.
TEST_F(OeeEndpointTest, SeedingOverUnreadableSettingsChangesNothing) {
  project::testing::write_file(project() / "oee.json", "{broken");
  const ClientResponse res = call("POST", "/api/oee/seed");
  EXPECT_EQ(res.status, 500);
  EXPECT_THAT(res.body, StartsWith(R"({"error":"解析设备统计 JSON 失败：)"));
  EXPECT_EQ(project_file("oee.json"), "{broken");
}

}  // namespace
}  // namespace vexa::server::api
