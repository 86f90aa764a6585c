#include "vexa-server/src/api/history_api.hpp"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-collect/src/reload.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

// g++ 12 at -O3 takes the optionals of the case tables below for
// uninitialised (a false -Wmaybe-uninitialized).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace vexa::server::api {
namespace {

using server::testing::ClientResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<model::HistoryGroup> groups_of(std::vector<std::vector<std::string>> tag_lists) {
  std::vector<model::HistoryGroup> out;
  for (std::size_t i = 0; i < tag_lists.size(); ++i) {
    out.push_back(project::testing::history_group(fmt::format("g{}", i + 1), "G", std::move(tag_lists[i])));
  }
  return out;
}

TEST(HistoryQueryString, RefusesWhatDoesNotReadAsItsType) {
  const char* refused[] = {"max_points=-1",
                           "start_ms=abc",
                           "start_ms=",
                           "end_ms=1.5",
                           "tags=a&tags=b",
                           "max_points=18446744073709551616",
                           "end_ms=9223372036854775808"};
  for (const char* q : refused) {
    const auto parsed = parse_history_query(net::Request::make("GET", fmt::format("/api/history/query?{}", q)));
    ASSERT_FALSE(parsed) << q;
    EXPECT_EQ(parsed.error().status, 400) << q;
    EXPECT_EQ(parsed.error().headers.get("content-type"), "text/plain; charset=utf-8");
    EXPECT_THAT(parsed.error().body, StartsWith("Failed to deserialize query string: ")) << q;
  }
  const auto read = parse_history_query(net::Request::make("GET", "/x?foo=1&tags=a%2Cb+c&start_ms=-5&max_points=7"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tags, "a,b c");
  EXPECT_EQ(read->start_ms, -5);
  EXPECT_EQ(read->end_ms, std::nullopt);
  EXPECT_EQ(read->max_points, 7u);
  EXPECT_EQ(parse_history_query(net::Request::make("GET", "/x"))->max_points, 600u);
}

TEST(HistoryQueryResolve, NamesAndWindows) {
  constexpr std::int64_t kNow = 1'000'000'000;
  constexpr std::int64_t kDay = 86'400'000;
  std::string many;
  for (int i = 1; i <= 25; ++i) many += fmt::format("{}t{},", i == 3 ? " " : "", i);
  struct Case {
    const char* what;
    HistoryQuery query;
    core::Result<std::vector<model::HistoryGroup>> groups;
    std::vector<std::string> tags;
    std::int64_t start, end;
  };
  const std::vector<std::string> twenty = split_tags(many.substr(0, many.find("t21")));
  const Case cases[] = {
      {"pieces", {" a , b,,a\u3000", {}, {}, 600}, groups_of({{"x"}}), {"a", "b", "a"}, kNow - kDay, kNow},
      {"25 names", {many, {}, {}, 600}, groups_of({}), twenty, kNow - kDay, kNow},
      {"default tags", {{}, {}, {}, 600}, groups_of({{"x", "y"}, {"y", "z", "w"}}), {"x", "y", "z"}, kNow - kDay, kNow},
      {"blank tags default", {" , ", {}, {}, 600}, groups_of({{"x"}, {}}), {"x"}, kNow - kDay, kNow},
      {"unreadable groups",
       {{}, {}, {}, 600},
       core::fail(core::Error("broken", core::ErrorKind::kInternal)),
       {},
       kNow - kDay,
       kNow},
      {"only end", {"a", {}, 5 * kDay, 600}, groups_of({}), {"a"}, 4 * kDay, 5 * kDay},
      {"only start", {"a", kNow - 10, {}, 600}, groups_of({}), {"a"}, kNow - 10, kNow},
      {"start in the future", {"a", kNow + 10, {}, 600}, groups_of({}), {"a"}, kNow, kNow + 10},
      {"start after end", {"a", 9, 3, 600}, groups_of({}), {"a"}, 3, 9},
  };
  for (const Case& c : cases) {
    const ResolvedQuery r = resolve_query(c.query, c.groups, kNow);
    EXPECT_EQ(r.tags, c.tags) << c.what;
    EXPECT_EQ(r.start_ms, c.start) << c.what;
    EXPECT_EQ(r.end_ms, c.end) << c.what;
  }
  EXPECT_EQ(twenty.size(), 20u);
  EXPECT_EQ(twenty.back(), "t20");
}

// The served app over the tags T1 ("反应釜,温度", ℃, 0..100), T2 (text) and
// T3, the periodic group g1 on T1 and T3, a screen s1, and 200 samples of T1
// 18 s apart over the hour before now.
class HistoryEndpointTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    std::vector<model::TagDef> tags(3);
    tags[0].name = "T1";
    tags[0].desc = "反应釜,温度";
    tags[0].unit = "℃";
    tags[0].lo = 0;
    tags[0].hi = 100;
    tags[1].name = "T2";
    tags[1].data_type = model::TagDataType::kString;
    tags[2].name = "T3";
    tags[2].kind = model::TagKind::kInternal;
    ASSERT_TRUE(project::save_tags(store(), tags));
    group_ = project::testing::history_group("g1", "Line", {"T1", "T3"});
    group_.mode = model::HistoryMode::kPeriodic;
    group_.interval_sec = 1;
    ASSERT_TRUE(project::save_history_groups(store(), {group_}));
    ASSERT_TRUE(project::save_screen(store(), project::testing::screen("s1")));
    start_app();
    now_ = core::unix_ms(rt().clock.system());
    record_samples(200, now_ - 3'600'000);
  }

  void record_samples(int n, std::int64_t from) {
    model::HistoryGroup periodic = group_;
    periodic.tags = {"T1"};
    auto pass = [&](history::HistoryStore& s) -> core::Result<std::uint64_t> {
      for (int i = 0; i < n; ++i) {
        model::TagValueMap values;
        values["T1"] = model::TagValueEntry{"T1", model::PointValue(12.0 + i % 3), model::Quality::kGood, "", ""};
        if (auto r = s.record(std::vector{periodic}, values, from + i * 18'000); !r) return r;
      }
      return 0;
    };
    ASSERT_TRUE(runtime_.block_on(rt().history.run(pass)));
  }

  collect::Runtime& rt() { return *app_.state.runtime; }
  std::uint64_t ticks() {
    return rt().live.read([](const collect::CollectState& s) -> std::uint64_t {
      const auto found = s.ticks.find("s1");
      return found == s.ticks.end() ? 0 : found->second;
    });
  }
  core::json::Value get_json(const std::string& target) {
    const ClientResponse res = call("GET", target);
    EXPECT_EQ(res.status, 200) << target << " " << res.body;
    return parsed(res);
  }

  model::HistoryGroup group_;
  std::int64_t now_ = 0;
};

TEST_F(HistoryEndpointTest, TheFirstQueryRunsOnePassAndTheSecondNone) {
  EXPECT_EQ(ticks(), 0u);
  get_json("/api/history/query?tags=T1");
  EXPECT_EQ(ticks(), 1u);
  get_json("/api/history/query?tags=T1");
  get_json("/api/history/config");
  call("GET", "/api/history/export?tags=T1");
  EXPECT_EQ(ticks(), 1u);
}

TEST_F(HistoryEndpointTest, TheQueryAnswersTheSeriesDownsampledToTheBudget) {
  const auto v = get_json(
      fmt::format("/api/history/query?tags=T1,,nope&max_points=10&end_ms={}&start_ms={}", now_, now_ - 3'600'000));
  EXPECT_EQ(v.find("end_ms")->as_double(), static_cast<double>(now_));
  EXPECT_EQ(v.find("start_ms")->as_double(), static_cast<double>(now_ - 3'600'000));
  EXPECT_TRUE(v.find("read_only")->as_bool());
  const auto& series = v.find("series")->as_array();
  ASSERT_EQ(series.size(), 2u);
  const auto& t1 = series[0];
  EXPECT_EQ(t1.find("label")->as_string(), "反应釜,温度");
  EXPECT_TRUE(t1.find("downsampled")->as_bool());
  EXPECT_LE(t1.find("points")->as_array().size(), 31u);
  EXPECT_GE(t1.find("points")->as_array().size(), 20u);
  EXPECT_EQ(t1.find("hi")->as_double(), 100.0);
  EXPECT_EQ(series[1].find("label")->as_string(), "nope");
  EXPECT_TRUE(series[1].find("points")->as_array().empty());
}

TEST_F(HistoryEndpointTest, WithoutTagsTheGroupsGiveTheDefaultNames) {
  const auto v = get_json("/api/history/query");
  const auto& series = v.find("series")->as_array();
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].find("tag")->as_string(), "T1");
  EXPECT_EQ(series[1].find("tag")->as_string(), "T3");
  EXPECT_GE(series[0].find("points")->as_array().size(), 200u);
  EXPECT_FALSE(series[0].find("downsampled")->as_bool());
}

TEST_F(HistoryEndpointTest, TheExportIsACsvDownloadWithAtLeastAHundredPoints) {
  const ClientResponse res =
      call("GET", fmt::format("/api/history/export?tags=T1&max_points=10&start_ms={}", now_ - 3'600'000));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(res.headers.get("content-disposition"), "attachment; filename=\"vexa-history.csv\"");
  EXPECT_THAT(res.body, StartsWith("\xEF\xBB\xBF变量名,名称,时间,数值,单位,最小值,最大值,质量码,桶内样本数\n"));
  EXPECT_THAT(res.body, HasSubstr("T1,\"反应釜,温度\","));
  const auto lines = std::count(res.body.begin(), res.body.end(), '\n');
  EXPECT_GT(lines, 31);
  EXPECT_LE(lines, 102);
  // Blank names fall back to the groups' tags; a name without samples gives no line.
  const ClientResponse empty = call("GET", "/api/history/export?tags=nope");
  EXPECT_EQ(empty.body, "\xEF\xBB\xBF变量名,名称,时间,数值,单位,最小值,最大值,质量码,桶内样本数\n");
  EXPECT_EQ(call("GET", "/api/history/export?start_ms=x").status, 400);
}

TEST_F(HistoryEndpointTest, TheConfigShowsGroupsStorageAndTheTagsAGroupCanName) {
  const ClientResponse res = call("GET", "/api/history/config");
  ASSERT_EQ(res.status, 200);
  EXPECT_THAT(res.body, StartsWith(R"({"groups":[{"id":"g1","name":"Line","enabled":true,"mode":"periodic",)"
                                   R"("interval_sec":1,"deadband":0.1,)"));
  EXPECT_THAT(res.body, HasSubstr(R"("tags":[{"name":"T1","desc":"反应釜,温度","unit":"℃","group":)"));
  EXPECT_THAT(res.body, HasSubstr(R"("is_numeric":false},{"name":"T3")"));
  EXPECT_THAT(res.body, ::testing::EndsWith(R"(],"read_only":true})"));
  EXPECT_THAT(res.body, ::testing::Not(HasSubstr("config_error")));
  const auto v = parsed(res);
  const auto* storage = v.find("storage");
  EXPECT_GE(storage->find("day_files")->as_unsigned(), 1u);  // two when the hour before now began yesterday
  EXPECT_GE(storage->find("total_rows")->as_unsigned(), 200u);
  EXPECT_EQ(storage->find("retention_days")->as_unsigned(), 90u);

  project::testing::write_file(project() / "history.json", "[broken");
  const ClientResponse failed = call("GET", "/api/history/config");
  EXPECT_EQ(failed.status, 500);
  EXPECT_THAT(failed.body, StartsWith(R"({"error":"解析历史归档 JSON 失败：)"));
}

TEST_F(HistoryEndpointTest, AFailedReloadKeepsTheLastGoodRetentionAndIsRecorded) {
  group_.retention_days = 400;
  ASSERT_TRUE(project::save_history_groups(store(), {group_}));
  EXPECT_EQ(get_json("/api/history/config").find("storage")->find("retention_days")->as_unsigned(), 400u);
  project::testing::write_file(project() / "history.json", "[broken");
  const ClientResponse purged = call("POST", "/api/history/purge");
  ASSERT_EQ(purged.status, 200) << purged.body;
  EXPECT_EQ(parsed(purged).find("storage")->find("retention_days")->as_unsigned(), 400u);
  EXPECT_THAT(collect::runtime::history_config_error(rt()).value_or(""), HasSubstr("解析历史归档 JSON 失败："));
  ASSERT_TRUE(project::save_history_groups(store(), {group_}));
  const auto v = get_json("/api/history/config");
  EXPECT_EQ(v.find("config_error"), nullptr);
}

TEST_F(HistoryEndpointTest, GroupEditing) {
  struct Step {
    const char* method;
    std::string target;
    std::optional<std::string> body;
    int status;
    std::string answer;  // a prefix of the body
  };
  const Step steps[] = {
      {"POST", "/api/history/groups", R"({"id":" ","name":"Line 1 Temps","tags":["T1"]})", 201,
       R"({"id":"grp_line1temps","name":"Line 1 Temps","enabled":true,"mode":"on_change","interval_sec":60,)"
       R"("deadband":0.1,"min_interval_sec":5,"heartbeat_sec":300,"retention_days":90,"tags":["T1"]})"},
      {"POST", "/api/history/groups", R"({"id":"g1","name":"","interval_sec":0})", 400,
       R"({"error":"归档组名称不能为空","details":["归档组名称不能为空","定时记录间隔需在 1 秒至 86400 秒之间"]})"},
      {"POST", "/api/history/groups", R"({"id":"g1","name":"A"})", 409, R"({"error":"归档组 ID「g1」已存在"})"},
      {"POST", "/api/history/groups", R"({"id":"g9","name":"A","tags":["T9"]})", 400,
       R"({"error":"归档变量「T9」不在点表中","details":["归档变量「T9」不在点表中"]})"},
      {"POST", "/api/history/groups", R"({"name":"A"})", 422, "Failed to deserialize the JSON body"},
      {"POST", "/api/history/groups", R"({"id":"x","name":"A","tags":[1]})", 422,
       "Failed to deserialize the JSON body"},
      {"POST", "/api/history/groups", R"({"id":"x")", 400, "Failed to parse the request body as JSON"},
      {"PUT", "/api/history/groups/nope", R"({"id":"g1","name":"A","retention_days":0})", 400,
       R"({"error":"历史保留天数需在 1 天至 3650 天之间",)"},
      {"PUT", "/api/history/groups/nope", R"({"id":"g1","name":"A"})", 404, R"({"error":"找不到归档组：nope"})"},
      {"PUT", "/api/history/groups/g1", R"({"id":"other","name":"Renamed","deadband":1})", 200,
       R"({"id":"g1","name":"Renamed","enabled":true,"mode":"on_change","interval_sec":60,"deadband":1.0,)"},
      {"DELETE", "/api/history/groups/%E6%97%A0", {}, 404, R"({"error":"找不到归档组：无"})"},
      {"DELETE", "/api/history/groups/g1", {}, 200, R"({"id":"g1","name":"Renamed",)"},
      {"DELETE", "/api/history/groups/grp_line1temps", {}, 200, R"({"id":"grp_line1temps",)"},
  };
  for (const Step& s : steps) {
    const ClientResponse res = call(s.method, s.target, s.body);
    EXPECT_EQ(res.status, s.status) << s.method << " " << s.target << " " << res.body;
    EXPECT_THAT(res.body, StartsWith(s.answer)) << s.method << " " << s.target;
  }
  EXPECT_EQ(project_file("history.json"), "[]\n");
  const ClientResponse no_type = call("POST", "/api/history/groups", R"({"id":"x","name":"A"})", "text/plain");
  EXPECT_EQ(no_type.status, 415);
}

TEST_F(HistoryEndpointTest, ThePurgeAnswersTheRemovedDaysAndTheStorageAfterIt) {
  // The first cycle's recording pass purges once an hour: run it first.
  get_json("/api/history/config");
  {
    // A day file of 200 days ago, written by a store of its own over the
    // same folder (the runtime's store remembers later samples).
    auto old = history::open_history_store(history::history_folder_path(dir_)).value();
    model::HistoryGroup periodic = group_;
    model::TagValueMap values;
    values["T1"] = model::TagValueEntry{"T1", model::PointValue(1.0), model::Quality::kGood, "", ""};
    ASSERT_TRUE(old->record(std::vector{periodic}, values, now_ - 200LL * 86'400'000));
  }
  const std::uint64_t before = get_json("/api/history/config").find("storage")->find("day_files")->as_unsigned();
  const ClientResponse res = call("POST", "/api/history/purge");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto v = parsed(res);
  EXPECT_EQ(v.find("removed_days")->as_unsigned(), 1u);
  EXPECT_EQ(v.find("storage")->find("day_files")->as_unsigned(), before - 1);
  EXPECT_EQ(v.find("storage")->find("retention_days")->as_unsigned(), 90u);
  EXPECT_THAT(res.body, StartsWith(R"({"removed_days":1,"storage":{"day_files":)"));
  EXPECT_EQ(parsed(call("POST", "/api/history/purge")).find("removed_days")->as_unsigned(), 0u);
}

TEST_F(HistoryEndpointTest, ABodyOverTheLimitRunsNoPurge) {
  get_json("/api/history/config");
  {
    auto old = history::open_history_store(history::history_folder_path(dir_)).value();
    model::TagValueMap values;
    values["T1"] = model::TagValueEntry{"T1", model::PointValue(1.0), model::Quality::kGood, "", ""};
    ASSERT_TRUE(old->record(std::vector{group_}, values, now_ - 200LL * 86'400'000));
  }
  const std::uint64_t before = get_json("/api/history/config").find("storage")->find("day_files")->as_unsigned();
  const ClientResponse over = call("POST", "/api/history/purge", std::string(3 * 1024 * 1024, ' '));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(get_json("/api/history/config").find("storage")->find("day_files")->as_unsigned(), before)
      << "the purge never ran";
  // The route reads no body: one within the limit is answered without it.
  const ClientResponse small = call("POST", "/api/history/purge", "{}");
  ASSERT_EQ(small.status, 200) << small.body;
  EXPECT_EQ(parsed(small).find("removed_days")->as_unsigned(), 1u);
}

}  // namespace
}  // namespace vexa::server::api
