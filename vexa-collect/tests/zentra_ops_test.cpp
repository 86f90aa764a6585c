/*
 * Exercises tag reads, fetches, variable discovery and the overview against a fake gateway,
 * judging them by results and by request counts per path. A read normally goes to kRead and may
 * follow up on kReadExt for tags that came back without a value. When such a follow-up supplies
 * values after a plain read that had none, a credit shared by client copies is filled, and later
 * reads spend it by going straight to kReadExt. Tests that check the credit therefore depend on
 * the order of their reads.
 */
#include "vexa-collect/src/zentra_ops.hpp"

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_gateway.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/log.hpp"

namespace vexa::collect {
namespace {

using namespace std::chrono_literals;
using model::Quality;
using testing::FakeAnswer;
using testing::FakeGateway;
namespace paths = zentra_paths;

class ZentraOpsTest : public ::testing::Test {
 protected:
  // client_ is built from gateway_.url() and runtime_.blocking(), so both members must stay
  // declared before it.
  ZentraOpsTest() : runtime_(2, 8), client_(make(gateway_.url())) {}
  ~ZentraOpsTest() override { gateway_.expect_only_read_paths(); }

  ZentraClient make(const std::string& url) {
    auto c = ZentraClient::create(url, 3s, runtime_.blocking());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  std::expected<LiveSampleMap, model::CollectError> read(std::vector<std::string> names) {
    return runtime_.block_on(zentra::read_values(client_, std::move(names)));
  }

  GatewayOverview overview(std::string address) {
    return runtime_.block_on(zentra_overview(std::move(address), runtime_.blocking()));
  }

  core::AsyncRuntime runtime_;
  FakeGateway gateway_;
  ZentraClient client_;
};

TEST_F(ZentraOpsTest, CreditSequence) {
  gateway_.answer(paths::kRead, R"({"tagDatas":{"A":{},"B":{}}})");
  gateway_.answer(paths::kReadExt, R"({"tagDatas":{"A":{"value":1},"B":{"value":2}}})");
  // The plain read lists both tags without values, so this one call also asks kReadExt and then
  // fills the credit.
  auto first = read({"A", "B"});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->at("A").value, model::PointValue(1.0));
  EXPECT_EQ(gateway_.count(paths::kRead), 1u);
  EXPECT_EQ(gateway_.count(paths::kReadExt), 1u);
  EXPECT_EQ(client_.ext_read_credit().load(), kExtReadCredit);

  const ZentraClient copy = client_;  // copies share the credit
  // Sixty reads, alternating between the two clients, take one unit each: kReadExt goes from 1 to
  // 61, kRead stays at 1 and the credit ends at 0.
  for (int i = 0; i < 60; ++i) {
    auto r = runtime_.block_on(zentra::read_values(i % 2 ? copy : client_, {"A", "B"}));
    ASSERT_TRUE(r.has_value());
  }
  EXPECT_EQ(gateway_.count(paths::kRead), 1u);
  EXPECT_EQ(gateway_.count(paths::kReadExt), 61u);
  EXPECT_EQ(client_.ext_read_credit().load(), 0u);

  // With the credit spent, the next read returns to kRead. Its answer is complete, so there is no
  // follow-up and no new credit.
  gateway_.answer(paths::kRead, R"({"tagDatas":{"A":1,"B":2}})");
  ASSERT_TRUE(read({"A", "B"}).has_value());
  EXPECT_EQ(gateway_.count(paths::kRead), 2u);
  EXPECT_EQ(gateway_.count(paths::kReadExt), 61u);
  EXPECT_EQ(client_.ext_read_credit().load(), 0u);
}

TEST_F(ZentraOpsTest, ConcurrentReadsTakeEachCreditUnitOnce) {
  gateway_.answer(paths::kRead, R"({"tagDatas":{"A":1}})");
  gateway_.answer(paths::kReadExt, R"({"tagDatas":{"A":2}})");
  // Five units for twenty reads must give exactly 5 kReadExt and 15 kRead calls. The plain answer
  // carries a value, so it triggers no follow-up that would blur these counts. Testing and
  // decrementing the credit in separate steps could let two reads take the same unit.
  client_.ext_read_credit().store(5);
  std::vector<std::future<std::expected<LiveSampleMap, model::CollectError>>> reads;
  for (int i = 0; i < 20; ++i) {
    const ZentraClient copy = client_;
    auto task = [copy]() -> asio::awaitable<std::expected<LiveSampleMap, model::CollectError>> {
      std::vector<std::string> names = {"A"};
      auto r = co_await zentra::read_values(copy, std::move(names));
      co_return r;
    };
    // The lambda itself is passed, not the result of calling it, so co_spawn keeps the captured
    // client alive for as long as the coroutine uses it.
    reads.push_back(asio::co_spawn(runtime_.executor(), task, asio::use_future));
  }
  // get() waits for each read, so the counts below are taken after all twenty have finished.
  for (auto& f : reads) ASSERT_TRUE(f.get().has_value());
  EXPECT_EQ(gateway_.count(paths::kReadExt), 5u);
  EXPECT_EQ(gateway_.count(paths::kRead), 15u);
  EXPECT_EQ(client_.ext_read_credit().load(), 0u);
}

TEST_F(ZentraOpsTest, PartialAnswers) {
  // B came back without value, C not at all, Z was not asked for.
  gateway_.answer(paths::kRead, R"({"tagDatas":{"A":{"value":1},"B":{"quality":"good"},"Z":5}})");
  gateway_.answer(paths::kReadExt, R"({"tagDatas":{"B":{"value":"on"}}})");
  auto r = read({"A", " B ", "C", "", "B"});
  ASSERT_TRUE(r.has_value());
  // Names are trimmed and blank ones dropped, but the duplicate B is kept in the request.
  EXPECT_EQ(gateway_.requests()[0].body, R"({"tagNames":["A","B","C","B"]})");
  // The follow-up asks only for B, which was listed without a value. C was not listed at all, so
  // it becomes kNotExist without a second request.
  EXPECT_EQ(gateway_.requests()[1].body, R"({"tagNames":["B","B"]})");
  EXPECT_EQ(r->at("B").value, model::PointValue("on"));
  EXPECT_EQ(r->at("C").quality, Quality::kNotExist);
  EXPECT_FALSE(r->at("C").value.has_value());
  EXPECT_EQ(r->at("Z").value, model::PointValue(5.0));
  // A had a value in the plain answer, so this follow-up grants no credit, unlike the one in
  // CreditSequence.
  EXPECT_EQ(client_.ext_read_credit().load(), 0u);
}

TEST_F(ZentraOpsTest, EmptyTagTableLeavesCredit) {
  auto r = read({"A", "B"});
  ASSERT_TRUE(r.has_value());
  // Tags absent from the table are reported as kNotExist entries, not as a failed read, and do not
  // lead to kReadExt.
  EXPECT_EQ(r->at("A").quality, Quality::kNotExist);
  EXPECT_EQ(gateway_.count(paths::kReadExt), 0u);
  EXPECT_EQ(client_.ext_read_credit().load(), 0u);
}

// Log sink that keeps each message for later checks. It accepts every level, copies the text
// because the view belongs to the caller, and locks because runtime threads may write.
class CapturedLog final : public core::log::Sink {
 public:
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void write(core::log::Level level, std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(level, std::string(message));
  }
  std::mutex mutex;
  std::vector<std::pair<core::log::Level, std::string>> lines;
};

TEST_F(ZentraOpsTest, FailedReReadKeepsThePlainResult) {
  gateway_.answer(paths::kRead, R"({"tagDatas":{"A":{},"B":{"value":2}}})");
  gateway_.answer(paths::kReadExt, "down", 500);
  auto log = std::make_shared<CapturedLog>();
  auto previous = core::log::replace(log);
  auto r = read({"A", "B"});
  // The former sink goes back before the assertions, since a failing ASSERT returns early and
  // would leave the capture installed for later tests.
  core::log::replace(previous);
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_EQ(log->lines[0].first, core::log::Level::kWarn);
  EXPECT_EQ(log->lines[0].second, "ZENTRA 单点直读失败：通讯断开或超时：ZENTRA 返回 HTTP 500（/v1/cms/io/readext2）");
  ASSERT_TRUE(r.has_value());
  // A was listed without a value, hence kNotInited and not kNotExist. The failed follow-up is only
  // logged, and B keeps its 2.
  EXPECT_EQ(r->at("A").quality, Quality::kNotInited);
  EXPECT_FALSE(r->at("A").value.has_value());
  EXPECT_EQ(r->at("B").value, model::PointValue(2.0));
}

TEST_F(ZentraOpsTest, FirstReadFailureIsTheReadsError) {
  gateway_.answer(paths::kRead, "oops", 500);
  auto r = read({"A"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().fmt(), "通讯断开或超时：ZENTRA 返回 HTTP 500（/v1/cms/io/read）");
  EXPECT_EQ(gateway_.count(paths::kReadExt), 0u);
}

TEST_F(ZentraOpsTest, FetchWithoutNames) {
  // An empty list acts as a connection check: a heartbeat, then a version request, and an empty
  // map on success.
  auto r = runtime_.block_on(zentra_fetch(client_, {}));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(gateway_.count(paths::kHeartbeat), 1u);
  EXPECT_EQ(gateway_.count(paths::kInfo), 1u);
  // A list holding only blank names is a different case: it sends nothing, so the total stays at
  // 2.
  r = runtime_.block_on(zentra_fetch(client_, {"", "  "}));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(gateway_.total(), 2u);
  gateway_.answer(paths::kHeartbeat, "no", 503);
  r = runtime_.block_on(zentra_fetch(client_, {}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(gateway_.count(paths::kInfo), 1u);  // no version request after a failed heartbeat
}

TEST_F(ZentraOpsTest, Variables) {
  // T1 is named by its "id", while the number 5, the blank vName and "junk" are skipped. The blank
  // pName gets the placeholder device name, and its P1 is dropped because the first P1 wins.
  gateway_.answer(paths::kDeviceConfig, R"({"device_params":[
      {"pId":7,"proName":"S7","variables":[{"vName":"P1","vAddress":"DB1.0","unit":"bar"},{"id":"T1","Remark":"r"},5,{"vName":" "}]},
      {"pName":"  ","tags":[{"name":"P1"},{"name":"P2","dataType":"float"}]},
      "junk"]})");
  // P1 is already taken by a device, and an "id" alone does not name an inner variable, so only I1
  // is added.
  gateway_.answer(paths::kInnerConfig, R"({"innerVariables":[{"vName":"P1"},{"id":"I0"},{"name":"I1","desc":"d"}]})");
  const auto vars = runtime_.block_on(zentra::read_variables(client_));
  const std::vector<ExternalTagInfo> expected = {
      {"P1", "7", "S7", "DB1.0", "", "", "bar", "device"},
      {"T1", "7", "S7", "", "r", "", "", "device"},
      {"P2", "未命名设备", "", "", "", "float", "", "device"},
      {"I1", "内部变量", "", "", "d", "", "", "inner"},
  };
  EXPECT_EQ(vars, expected);

  // A "device_params" that is present but not an array hides "DeviceParams", so X is not found.
  // The failing inner request yields an empty list, not an error.
  gateway_.answer(paths::kDeviceConfig, R"({"device_params":{},"DeviceParams":[{"variables":[{"name":"X"}]}]})");
  gateway_.answer(paths::kInnerConfig, "", 500);
  EXPECT_TRUE(runtime_.block_on(zentra::read_variables(client_)).empty());
}

TEST_F(ZentraOpsTest, OverviewListsAtMost120) {
  std::string vars;
  for (int i = 0; i < 150; ++i) vars += fmt::format("{}{{\"vName\":\"V{}\"}}", i ? "," : "", i);
  gateway_.answer(paths::kDeviceConfig, R"({"device_params":[{"pName":"D","variables":[)" + vars + "]}]}");
  const GatewayOverview o = overview("  " + gateway_.url() + "/ ");
  EXPECT_TRUE(o.configured);
  EXPECT_TRUE(o.online);
  EXPECT_EQ(o.base_url, gateway_.url());
  EXPECT_EQ(o.version, "3.2.1");
  EXPECT_EQ(o.time, "2026-12-21 08:00:00");
  // The count and the message cover all 150 variables; only the list is cut, so its last entry is
  // V119.
  EXPECT_EQ(o.tag_count, 150u);
  ASSERT_EQ(o.tags.size(), 120u);
  EXPECT_EQ(o.tags.back().tag, "V119");
  EXPECT_EQ(o.message, "ZENTRA 在线（共发现 150 个只读点位）");
  const auto reqs = gateway_.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, paths::kHeartbeat);
  EXPECT_EQ(reqs[1].target, paths::kInfo);
  EXPECT_EQ(reqs[2].target, paths::kDeviceConfig);
  EXPECT_EQ(reqs[3].target, paths::kInnerConfig);
}

TEST_F(ZentraOpsTest, OverviewFindings) {
  GatewayOverview o = overview(" \u3000 ");
  EXPECT_FALSE(o.configured);
  EXPECT_EQ(o.message, "尚未填写 ZENTRA 地址");
  EXPECT_EQ(gateway_.total(), 0u);

  o = overview("ftp://h");
  EXPECT_TRUE(o.configured);
  EXPECT_FALSE(o.online);
  EXPECT_TRUE(o.message.starts_with("驱动配置无效：")) << o.message;

  // Only the heartbeat decides online here: failing version and configuration requests leave an
  // empty version and a count of 0.
  gateway_.answer(paths::kInfo, "", 500);
  gateway_.answer(paths::kDeviceConfig, "", 500);
  gateway_.answer(paths::kInnerConfig, "", 500);
  o = overview(gateway_.url());
  EXPECT_TRUE(o.online);
  EXPECT_EQ(o.version, "");
  EXPECT_EQ(o.tag_count, 0u);
  EXPECT_EQ(o.message, "ZENTRA 在线，但当前尚未配置采集点位或内部变量");

  const std::uint16_t port = testing::unused_loopback_port();
  o = overview(fmt::format("http://ops:pw@127.0.0.1:{}", port));
  EXPECT_FALSE(o.online);
  EXPECT_EQ(o.base_url, fmt::format("http://***@127.0.0.1:{}", port));
  EXPECT_EQ(o.message.find("pw"), std::string::npos) << o.message;
}

TEST(ExternalTagsTest, JsonForm) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("online");
  w.boolean(true);
  // The function adds the "tags" key to an object the caller has already opened and must close.
  // Empty fields are written as "" and not left out.
  write_external_tags(w, {{"T", "D", "", "A1", "", "int", "", "device"}});
  w.end_object();
  EXPECT_EQ(out, R"({"online":true,"tags":[{"tag":"T","device":"D","protocol":"","address":"A1","desc":"",)"
                 R"("data_type":"int","unit":"","source":"device"}]})");
}

}  // namespace
}  // namespace vexa::collect
