#include "vexa-server/src/api/alarms_api.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-access/src/access_store.hpp"
#include "vexa-access/src/admin.hpp"
#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-collect/src/reload.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::api {
namespace {

using server::testing::ClientResponse;
using ::testing::StartsWith;

// A parsed answer walked by key and index; a missing member fails the test
// and reads as null.
class J {
 public:
  explicit J(core::json::Value v) : v_(std::move(v)) {}
  static J of(const ClientResponse& res) {
    auto v = core::json::parse_value(res.body);
    EXPECT_TRUE(v.has_value()) << res.body;
    return J(v ? std::move(*v) : core::json::Value());
  }
  J operator[](std::string_view key) const {
    const core::json::Value* found = v_.find(key);
    EXPECT_NE(found, nullptr) << key;
    return J(found != nullptr ? *found : core::json::Value());
  }
  J operator[](std::size_t i) const {
    EXPECT_LT(i, v_.as_array().size());
    return J(i < v_.as_array().size() ? v_.as_array()[i] : core::json::Value());
  }
  const J& as_array() const { return *this; }
  std::size_t size() const { return v_.as_array().size(); }
  const std::string& as_string() const { return v_.as_string(); }
  std::uint64_t as_u64() const { return v_.as_unsigned(); }
  std::int64_t as_i64() const { return static_cast<std::int64_t>(v_.as_unsigned()); }
  bool as_bool() const { return v_.as_bool(); }
  bool is_null() const { return v_.is_null(); }

 private:
  core::json::Value v_;
};

// The served app over a project of four rules above 0 on A..D (critical,
// critical, high, low) whose tags read 5 in the live cache, and a fifth
// rule r5 on a tag without a value.
class AlarmEndpointTest : public server::testing::ServedAppTest {
 protected:
  AlarmEndpointTest() : ServedAppTest(2) {}

  void SetUp() override {
    StoreTest::SetUp();
    const std::pair<const char*, model::AlarmSeverity> shapes[] = {{"A", model::AlarmSeverity::kCritical},
                                                                   {"B", model::AlarmSeverity::kCritical},
                                                                   {"C", model::AlarmSeverity::kHigh},
                                                                   {"D", model::AlarmSeverity::kLow},
                                                                   {"E", model::AlarmSeverity::kMedium}};
    std::vector<model::AlarmRule> rules;
    int n = 0;
    for (const auto& [tag, severity] : shapes) {
      model::AlarmRule r = project::testing::alarm_rule(fmt::format("r{}", ++n), fmt::format("规则{}", tag), tag);
      r.threshold = 0;
      r.severity = severity;
      rules.push_back(r);
    }
    ASSERT_TRUE(project::save_alarm_rules(store(), rules));
    if (before_start) before_start();
    start_app();
    for (const char* tag : {"A", "B", "C", "D"}) {
      rt().live.update([&](collect::CollectState& cs) {
        cs.live[tag] = collect::LiveSample{tag, model::PointValue(5.0), model::Quality::kGood, "", {}};
      });
    }
  }

  collect::Runtime& rt() { return *app_.state.runtime; }

  J active() {
    const ClientResponse res = call("GET", "/api/alarms/active");
    EXPECT_EQ(res.status, 200) << res.body;
    return J::of(res);
  }

  std::function<void()> before_start;
};

TEST_F(AlarmEndpointTest, TheActiveListRunsOnePassFirstAndCountsTheSummary) {
  EXPECT_FALSE(rt().alarms_primed.load());
  J first = active();
  EXPECT_TRUE(rt().alarms_primed.load());
  EXPECT_EQ(first["alarms"].as_array().size(), 4u);
  EXPECT_EQ(call("POST", "/api/alarms/r3/ack").status, 200);

  const ClientResponse res = call("GET", "/api/alarms/active");
  EXPECT_EQ(res.headers.get("content-type"), "application/json");
  EXPECT_THAT(res.body, ::testing::EndsWith(R"("shelves":[],"summary":{"active":4,"unacked":3,"critical":2,)"
                                            R"("high":1,"medium":0,"low":1,"shelved":0,"history_total":0,)"
                                            R"("rule_total":5},"read_only":true})"));
  const J view = J::of(res);
  const J alarms = view["alarms"];
  ASSERT_EQ(alarms.size(), 4u);
  EXPECT_EQ(alarms[std::size_t{0}]["severity"].as_string(), "critical");
  EXPECT_EQ(alarms[std::size_t{3}]["rule_id"].as_string(), "r4");
  EXPECT_TRUE(alarms[std::size_t{0}]["device_screen_id"].is_null());
  EXPECT_THAT(res.body, StartsWith(R"({"alarms":[{"id":")"));

  const ClientResponse health = call("GET", "/api/health");
  EXPECT_THAT(health.body, ::testing::HasSubstr(R"("active_alarm_count":4)"));
}

TEST_F(AlarmEndpointTest, TheRulesErrorShowsWhileAlarmsJsonIsUnreadable) {
  active();
  project::testing::write_file(project() / "alarms.json", "{broken");
  collect::runtime::reload_alarm_rules(rt());
  const J view = active();
  EXPECT_EQ(view["summary"]["rule_total"].as_u64(), 0u);
  EXPECT_THAT(view["rules_error"].as_string(), StartsWith("解析报警规则 JSON 失败"));
  EXPECT_EQ(view["alarms"].as_array().size(), 4u);
}

TEST_F(AlarmEndpointTest, AcknowledgementBodiesAreOptionalAndCleaned) {
  active();
  struct Case {
    const char* id;
    std::optional<std::string> body;
    const char* content_type;
    int status;
    const char* ack_by;
    std::size_t note_chars;
  };
  const std::string long_note(250, 'n');
  const Case cases[] = {
      {"r1", "garbage", "", 200, "值班员", 0},
      {"r2", "{}", "text/plain", 415, nullptr, 0},
      {"r2", "", "application/json", 400, nullptr, 0},
      {"r2", R"({"ack_by":null})", "application/json", 422, nullptr, 0},
      {"r2", R"(["a","b","c"])", "application/json", 400, nullptr, 0},
      {"r2", "{} x", "application/json", 400, nullptr, 0},
      {"r2", R"({"ack_by":" 　张三 ","note":")" + long_note + R"("})", "application/json; charset=utf-8", 200, "张三",
       200},
      {"r2", R"({"ack_by":"李四"})", "application/json", 200, "张三", 200},  // acknowledged once only
      {"r3", "[]", "application/json", 200, "值班员", 0},
      {"nobody", "{}", "application/json", 404, nullptr, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    const ClientResponse res = call("POST", fmt::format("/api/alarms/{}/ack", c.id), c.body, c.content_type);
    EXPECT_EQ(res.status, c.status) << c.id << " " << c.body.value_or("");
    if (c.status != 200) continue;
    const J alarm = J::of(res);
    EXPECT_TRUE(alarm["acknowledged"].as_bool());
    EXPECT_EQ(alarm["ack_by"].as_string(), c.ack_by);
    EXPECT_EQ(alarm["ack_note"].as_string().size(), c.note_chars);
  }
  EXPECT_EQ(call("POST", "/api/alarms/nobody/ack").body, R"({"error":"找不到活动报警：nobody"})");

  // By the alarm's own id too; then everything left, once.
  const std::string r4_id(active()["alarms"].as_array()[std::size_t{3}]["id"].as_string());
  EXPECT_EQ(J::of(call("POST", "/api/alarms/" + r4_id + "/ack"))["rule_id"].as_string(), "r4");
  EXPECT_EQ(call("POST", "/api/alarms/ack-all").body, R"({"acknowledged":0})");
}

// Access on, one operator who signs in.
class AlarmAccessTest : public AlarmEndpointTest {
 protected:
  void SetUp() override {
    before_start = [this] {
      auto store = access::open_access_store(access::access_store_path(dir_));
      ASSERT_TRUE(store) << store.error().full();
      auto added = access::add_user(**store, {"li", "李班长", access::Role::kOperator, "password-li"}, 1);
      ASSERT_TRUE(added) << added.error().full();
      ASSERT_TRUE(access::add_user(**store, {"boss", "", access::Role::kAdmin, "password-boss"}, 1));
      ASSERT_TRUE(access::set_enabled(dir_, **store, true));
    };
    AlarmEndpointTest::SetUp();
    const ClientResponse in = call("POST", "/api/access/login", R"({"name":"li","password":"password-li"})");
    ASSERT_EQ(in.status, 200) << in.body;
    const std::string cookie(*in.headers.get("set-cookie"));
    headers_ = {{"cookie", cookie.substr(0, cookie.find(';'))},
                {"origin", fmt::format("http://127.0.0.1:{}", server_->port())},
                {"content-type", "application/json"}};
  }

  ClientResponse signed_in(const std::string& method, const std::string& target, std::string body = "{}") {
    server::testing::HttpTestClient client(server_->port(), request_timeout_);
    auto res = client.request(method, target, headers_, std::move(body));
    EXPECT_TRUE(res);
    return res ? std::move(*res) : ClientResponse{};
  }

  std::vector<std::pair<std::string, std::string>> headers_;
};

TEST_F(AlarmAccessTest, TheAcknowledgementNamesTheSignedInUserWhateverTheBodySays) {
  ASSERT_EQ(signed_in("GET", "/api/alarms/active").status, 200);
  const J one = J::of(signed_in("POST", "/api/alarms/r1/ack", R"({"ack_by":"张三","note":" 已通知维修 "})"));
  EXPECT_EQ(one["ack_by"].as_string(), "李班长");
  EXPECT_EQ(one["ack_note"].as_string(), "已通知维修");
  EXPECT_EQ(signed_in("POST", "/api/alarms/ack-all", R"({"ack_by":"王五"})").body, R"({"acknowledged":3})");
  const J list = J::of(signed_in("GET", "/api/alarms/active"));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(list["alarms"][i]["ack_by"].as_string(), "李班长") << i;
  EXPECT_EQ(call("POST", "/api/alarms/r2/ack").status, 401) << "no one signed in";
}

TEST_F(AlarmEndpointTest, AcknowledgingAllCountsOnlyTheNewOnes) {
  active();
  EXPECT_EQ(call("POST", "/api/alarms/r1/ack").status, 200);
  EXPECT_EQ(call("POST", "/api/alarms/ack-all", R"({"ack_by":"王五"})").body, R"({"acknowledged":3})");
  EXPECT_EQ(call("POST", "/api/alarms/ack-all").body, R"({"acknowledged":0})");
  EXPECT_EQ(call("POST", "/api/alarms/ack-all", "", "text/plain").status, 415);
}

TEST_F(AlarmEndpointTest, ShelveBodiesLimitsAndTheLookup) {
  active();
  const std::int64_t before = core::unix_ms(std::chrono::system_clock::now());
  const ClientResponse shelved = call("POST", "/api/alarms/rules/r1/shelve", R"({"duration_min":30})");
  const std::int64_t after = core::unix_ms(std::chrono::system_clock::now());
  ASSERT_EQ(shelved.status, 200) << shelved.body;
  const J record = J::of(shelved);
  EXPECT_EQ(record["shelved_by"].as_string(), "值班员");
  EXPECT_EQ(record["reason"].as_string(), "");
  EXPECT_GE(record["expires_at_ms"].as_i64(), before + 1'800'000);
  EXPECT_LE(record["expires_at_ms"].as_i64(), after + 1'800'000);
  EXPECT_THAT(shelved.body, StartsWith(R"({"rule_id":"r1","rule_name":"规则A","shelved_by":"值班员","reason":"",)"));
  // The shelved rule's alarm was recovered and the lists re-evaluated.
  J view = active();
  EXPECT_EQ(view["alarms"].as_array().size(), 3u);
  EXPECT_EQ(view["summary"]["shelved"].as_u64(), 1u);
  EXPECT_EQ(view["summary"]["history_total"].as_u64(), 1u);

  struct Case {
    const char* id;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"r2", R"({"duration_min":30.5})", 422}, {"r2", R"({"duration_min":-1})", 422},
      {"r2", R"({"duration_min":"30"})", 422}, {"r2", R"({"duration_min":null})", 422},
      {"r2", R"({"shelved_by":"甲"})", 422},   {"r2", "[]", 422},
      {"r2", R"([1,"a","b","c"])", 400},       {"r2", "{", 400},
      {"r2", R"({"duration_min":0})", 400},    {"r2", R"({"duration_min":10081})", 400},
      {"nope", R"({"duration_min":0})", 404},  {"R2", R"({"duration_min":5})", 404},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call("POST", fmt::format("/api/alarms/rules/{}/shelve", c.id), c.body);
    EXPECT_EQ(res.status, c.status) << c.id << " " << c.body << " " << res.body;
  }
  EXPECT_EQ(call("POST", "/api/alarms/rules/r2/shelve", R"({"duration_min":0})").body,
            R"({"error":"屏蔽时长需在 1 分钟至 7 天（10080 分钟）之间"})");
  EXPECT_EQ(call("POST", "/api/alarms/rules/nope/shelve", R"({"duration_min":0})").body,
            R"({"error":"找不到报警规则：nope"})");
  EXPECT_EQ(call("POST", "/api/alarms/rules/r2/shelve", R"({"duration_min":5})", "text/plain").status, 415);

  const J array_form = J::of(call("POST", "/api/alarms/rules/r2/shelve", R"([60," A ","B"])"));
  EXPECT_EQ(array_form["shelved_by"].as_string(), "A");
  EXPECT_EQ(array_form["reason"].as_string(), "B");
  EXPECT_EQ(active()["alarms"].as_array().size(), 2u);
}

TEST_F(AlarmEndpointTest, UnshelvingAnswersWhetherAShelveExistedAndReevaluates) {
  active();
  ASSERT_EQ(call("POST", "/api/alarms/rules/r1/shelve", R"({"duration_min":60})").status, 200);
  EXPECT_EQ(active()["alarms"].as_array().size(), 3u);
  EXPECT_EQ(call("DELETE", "/api/alarms/rules/r1/shelve").body, R"({"existed":true,"rule_id":"r1"})");
  EXPECT_EQ(active()["alarms"].as_array().size(), 4u);  // raised again before the answer
  EXPECT_EQ(call("DELETE", "/api/alarms/rules/r1/shelve").body, R"({"existed":false,"rule_id":"r1"})");
  EXPECT_EQ(call("DELETE", "/api/alarms/rules/none/shelve").body, R"({"existed":false,"rule_id":"none"})");
}

TEST_F(AlarmEndpointTest, HistoryPagesAndTheirQueryLimits) {
  active();
  for (const char* id : {"r1", "r2"}) {
    ASSERT_EQ(call("POST", fmt::format("/api/alarms/rules/{}/shelve", id), R"({"duration_min":5})").status, 200);
  }
  const J page = J::of(call("GET", "/api/alarms/history"));
  ASSERT_EQ(page["items"].as_array().size(), 2u);
  EXPECT_EQ(page["total"].as_u64(), 2u);
  EXPECT_TRUE(page["read_only"].as_bool());
  const J item = page["items"][std::size_t{0}];
  EXPECT_EQ(item["recover_reason"].as_string(), "shelved");
  EXPECT_TRUE(item["recover_value"].is_null());

  struct Case {
    const char* query;
    int status;
    std::size_t items;
  };
  const Case cases[] = {
      {"limit=0", 200, 1},         {"limit=1000", 200, 2},          {"offset=1", 200, 1},
      {"offset=5", 200, 0},        {"start_ms=1&end_ms=0", 200, 0}, {"end_ms=-5", 200, 0},
      {"limit=-1", 400, 0},        {"limit=abc", 400, 0},           {"limit=", 400, 0},
      {"limit=1&limit=2", 400, 0}, {"offset=-1", 400, 0},           {"other=x", 200, 2},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call("GET", std::string("/api/alarms/history?") + c.query);
    EXPECT_EQ(res.status, c.status) << c.query;
    if (c.status != 200) {
      EXPECT_THAT(res.body, StartsWith("Failed to deserialize query string")) << c.query;
      continue;
    }
    const J p = J::of(res);
    EXPECT_EQ(p["items"].as_array().size(), c.items) << c.query;
    EXPECT_EQ(p["total"].as_u64(), 2u) << c.query;
  }
}

// A folder where the database file belongs: the server starts on a store in
// memory.
class AlarmStoreFallbackTest : public AlarmEndpointTest {
 protected:
  AlarmStoreFallbackTest() {
    before_start = [this] { std::filesystem::create_directories(dir_ / "data" / "alarms.sqlite"); };
  }
  core::log::ScopedCapture logs_;
};

TEST_F(AlarmStoreFallbackTest, AnUnusableDatabaseFileFallsBackToMemory) {
  const std::string warning =
      fmt::format("打开报警 SQLite 库 {} 失败（", core::display_path(dir_ / "data" / "alarms.sqlite"));
  EXPECT_TRUE(logs_.contains(core::log::Level::kWarn, "orvanta::runtime", warning));
  EXPECT_TRUE(logs_.contains(core::log::Level::kWarn, "orvanta::runtime", "），回退到内存模式"));
  EXPECT_EQ(active()["alarms"].as_array().size(), 4u);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data" / "alarms.sqlite"));
}

// A database file that is no database: alarms live in memory for the run,
// and the answers say so.
class CorruptAlarmDatabaseTest : public AlarmEndpointTest {
 protected:
  CorruptAlarmDatabaseTest() {
    before_start = [this] {
      std::filesystem::create_directories(dir_ / "data");
      std::ofstream(dir_ / "data" / "alarms.sqlite") << std::string(8192, 'x');
    };
  }
};

TEST_F(CorruptAlarmDatabaseTest, TheFallbackShowsAndWritesThatCannotLastAreRefused) {
  const J list = active();
  ASSERT_EQ(list["alarms"].size(), 4u);
  const std::string degraded = list["degraded"].as_string();
  EXPECT_THAT(degraded, ::testing::StartsWith("打开报警 SQLite 库 "));
  EXPECT_THAT(degraded, ::testing::EndsWith("），回退到内存模式"));
  EXPECT_EQ(J::of(call("GET", "/api/alarms/history"))["degraded"].as_string(), degraded);
  const J health = J::of(call("GET", "/api/health"));
  EXPECT_EQ(health["degraded"][0]["store"].as_string(), "alarms");
  EXPECT_EQ(health["degraded"][0]["message"].as_string(), degraded);

  // An acknowledgement answered 200 here would be gone after a restart.
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> body;
  };
  const std::vector<Case> writes = {
      {"POST", "/api/alarms/r1/ack", std::nullopt},
      {"POST", "/api/alarms/ack-all", std::nullopt},
      {"POST", "/api/alarms/rules/r1/shelve", R"({"duration_min":60})"},
      {"DELETE", "/api/alarms/rules/r1/shelve", std::nullopt},
  };
  for (const Case& c : writes) {
    const ClientResponse res = call(c.method, c.target, c.body);
    EXPECT_EQ(res.status, 503) << c.target << " " << res.body;
    EXPECT_THAT(res.body, ::testing::HasSubstr("报警库未能打开，当前在内存中运行，此操作重启后会丢失，已拒绝"))
        << c.target;
  }
  const J after = active();
  EXPECT_EQ(after["summary"]["unacked"].as_u64(), 4u) << "nothing was acknowledged";
  EXPECT_EQ(after["shelves"].size(), 0u);
}

TEST_F(AlarmEndpointTest, AStoreOnItsFileShowsNoDegradedState) {
  EXPECT_EQ(call("GET", "/api/alarms/active").body.find("degraded"), std::string::npos);
  EXPECT_EQ(call("GET", "/api/health").body.find("degraded"), std::string::npos);
}

}  // namespace
}  // namespace vexa::server::api
