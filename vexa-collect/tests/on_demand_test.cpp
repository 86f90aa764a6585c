/*
 * Reads tags by name through a runtime whose channels point at a fake gateway, and checks both the
 * answer and its side effects. A test sets up channels and tags, fixes what the gateway replies,
 * and calls read, which blocks until the results are there. It then looks at the requests the
 * gateway received, the live cache and the active alarms. Together the cases show which names
 * reach a device, which samples are stored, and how one channel's failure stays apart from the
 * others.
 */
#include "vexa-collect/src/on_demand.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vexa-collect/tests/fake_gateway.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_value.hpp"

namespace vexa::collect::runtime {
namespace {

using model::Quality;

// The defaults give a plain device tag with no channel of its own.
model::TagDef tag(std::string name, std::string channel = "", model::TagKind kind = model::TagKind::kIo) {
  model::TagDef t;
  t.name = std::move(name);
  t.channel_id = std::move(channel);
  t.kind = kind;
  return t;
}

// A runtime whose channels are gateways at the fake gateway's address.
class OnDemandRead : public ::testing::Test {
 protected:
  OnDemandRead() : project_(std::make_shared<testing::FakeProject>()) {
    // async_ is declared before rt_, so its blocking pool exists when the runtime is built and is
    // destroyed after the fixture's reference to the runtime.
    rt_ = std::make_shared<Runtime>(dir_.path(), project_, RuntimeClock{}, async_.blocking());
  }

  // Replaces the whole configuration with one gateway channel per pair, in the order given.
  void gateways(std::vector<std::pair<std::string, std::string>> id_and_url) {
    model::CollectConfig config;
    for (auto& [id, url] : id_and_url) {
      model::ChannelConfig c;
      c.id = id;
      c.name = "网关 " + id;
      c.kind = model::ChannelKind::kZentra;
      // Doubled braces are literal ones for fmt, so a url U gives {"base_url":"U"}.
      c.params = *core::json::parse_value(fmt::format(R"({{"base_url":"{}"}})", url));
      config.channels.push_back(std::move(c));
    }
    auto normal = model::normalize_collect_config(std::move(config));
    // A failed assertion returns from this helper alone. The test is marked as failed, but its
    // body runs on with the old configuration.
    ASSERT_TRUE(normal) << normal.error().fmt();
    rt_->config.set(std::move(*normal));
  }

  std::vector<TagReadResult> read(std::vector<std::string> names) {
    return async_.block_on(read_tags_on_demand(rt_, std::move(names)));
  }

  core::AsyncRuntime async_{2, 2};
  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_;
  std::shared_ptr<Runtime> rt_;
  testing::FakeGateway gateway_;
};

TEST_F(OnDemandRead, ComputedTagsAreAnsweredWithoutADevice) {
  gateways({{"gw", gateway_.url()}});
  model::TagDef calc = tag("C1", "", model::TagKind::kCalc);
  // The expression needs no device: 1 + 2 gives 3.0 as both the raw and the scaled value.
  calc.expression = "1 + 2";
  project_->edit([&](auto& p) { p.tags = {calc, tag("M1", "", model::TagKind::kInternal)}; });
  const auto results = read({"C1", "M1"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].tag, "C1");
  EXPECT_EQ(results[0].channel_id, "");
  EXPECT_EQ(results[0].quality, Quality::kGood);
  EXPECT_EQ(results[0].value, model::PointValue(3.0));
  EXPECT_EQ(results[0].raw_value, model::PointValue(3.0));
  EXPECT_EQ(results[0].latency_ms, 0u);
  EXPECT_FALSE(results[0].error);
  EXPECT_EQ(results[1].tag, "M1");
  EXPECT_EQ(results[1].channel_id, "");
  // No request of any kind reached the gateway, although a channel is configured.
  EXPECT_EQ(gateway_.total(), 0u);
}

TEST_F(OnDemandRead, SystemTagsAreAnsweredLikeComputedTags) {
  gateways({{"gw", gateway_.url()}});
  project_->edit([&](auto& p) { p.tags = {tag("T1", "gw")}; });
  // Neither name is among the project's tags, yet both count as tags. The padded name is answered
  // in its trimmed form.
  const auto results = read({"System_Date", " System_Time "});
  ASSERT_EQ(results.size(), 2u);
  for (const TagReadResult& r : results) {
    EXPECT_TRUE(r.is_tag) << r.tag;
    EXPECT_EQ(r.channel_id, "") << r.tag;
    EXPECT_EQ(r.quality, Quality::kGood) << r.tag;
    EXPECT_FALSE(r.error) << r.tag;
    // Must hold before the length check below, which dereferences the value of the first result.
    ASSERT_TRUE(r.value) << r.tag;
    EXPECT_EQ(r.value, r.raw_value) << r.tag;
  }
  EXPECT_EQ(results[1].tag, "System_Time");
  EXPECT_EQ(std::get<std::string>(results[0].value->v).size(), 10u);  // YYYY-MM-DD
  EXPECT_EQ(gateway_.total(), 0u);
}

// The simulation animates screen points: a tag that a simulated point shows
// reads as that point's value; any other tag has no value. Neither enters the
// live table, so a rule on the tag without a value raises nothing.
TEST_F(OnDemandRead, ASimulationChannelAnswersWhatTheSimulationShows) {
  model::AlarmRule low;
  low.id = "r-low";
  low.name = "液位过低";
  low.tag = "LT9";
  low.condition = model::AlarmCondition::kLow;
  // The threshold makes a wrong default visible: if the missing value were taken as 0, it would be
  // below 10 and raise this alarm.
  low.threshold = 10;
  project_->edit([&](auto& p) {
    p.tags = {tag("FT1"), tag("LT9")};
    p.alarm_rules = {low};
  });
  rt_->live.update([&](CollectState& cs) {
    // Two screens show the same tag with different values. The higher id is written first, so the
    // expected 41 cannot come from the order of writing.
    for (const auto& [screen, value] : {std::pair{"b-line", 42.0}, std::pair{"a-line", 41.0}}) {
      FramePoint& p = cs.frames[screen].points["p1"];
      p.tag = "FT1";
      p.source = "sim";
      p.value = model::PointValue(value);
      p.quality = Quality::kGood;
      p.updated_at = "08:00:00";
    }
  });
  // No channels were set up here, so both tags are answered by the channel named default_sim that
  // the runtime already has.
  const auto results = read({"FT1", "LT9"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].channel_id, "default_sim");
  EXPECT_EQ(results[0].quality, Quality::kGood);
  EXPECT_EQ(results[0].value, model::PointValue(41.0));  // the screen of the lower id
  EXPECT_EQ(results[0].updated_at, "08:00:00");
  EXPECT_EQ(results[1].channel_id, "default_sim");
  EXPECT_EQ(results[1].quality, Quality::kNotInited);
  EXPECT_FALSE(results[1].value);
  EXPECT_FALSE(results[1].error);
  // Reading must leave no trace in the live cache: neither a value nor a source is recorded.
  rt_->live.update([&](CollectState& cs) {
    EXPECT_TRUE(cs.live.empty());
    EXPECT_TRUE(cs.sources.empty());
  });
  EXPECT_TRUE(active_alarms(*rt_).empty());
}

TEST_F(OnDemandRead, AGoodSampleIsScaledAndRefreshesTheLiveCache) {
  gateways({{"gw", gateway_.url()}});
  model::TagDef t = tag("FT1", "gw");
  // The raw 123 times 0.1 gives 12.3 in the answer, rounded to one decimal.
  t.scale = 0.1;
  t.decimals = 1;
  project_->edit([&](auto& p) { p.tags = {t}; });
  gateway_.answer(zentra_paths::kRead, R"({"tagDatas":{"FT1":{"value":123}}})");
  const auto results = read({"FT1"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].channel_id, "gw");
  EXPECT_EQ(results[0].raw_value, model::PointValue(123.0));
  EXPECT_EQ(results[0].value, model::PointValue(12.3));
  EXPECT_EQ(results[0].quality, Quality::kGood);
  // The 62 characters are exactly the length of the expected text, so the fields after value are
  // not compared. The form also keeps 123.0 with its decimal.
  EXPECT_EQ(core::json::to_compact(results[0], core::NumberForm::kApi).substr(0, 62),
            R"({"tag":"FT1","channel_id":"gw","raw_value":123.0,"value":12.3,)");
  rt_->live.update([&](CollectState& cs) {
    // The cache holds the raw 123 and not the scaled 12.3, so a reader of the cache has to apply
    // the scale itself.
    EXPECT_EQ(cs.live.at("FT1").value, model::PointValue(123.0));
    EXPECT_EQ(cs.sources.at("FT1"), "zentra");
  });
}

TEST_F(OnDemandRead, AStoredValueAboveARuleIsAnAlarmBeforeTheAnswer) {
  gateways({{"gw", gateway_.url()}});
  model::AlarmRule rule;
  rule.id = "r1";
  rule.name = "高温";
  rule.tag = "TT1";
  rule.threshold = 50;
  project_->edit([&](auto& p) {
    p.tags = {tag("TT1", "gw")};
    p.alarm_rules = {rule};
  });
  // The first sample, 20, lies below the threshold of 50 and raises nothing. The second, 80, lies
  // above it.
  gateway_.answer(zentra_paths::kRead, R"({"tagDatas":{"TT1":{"value":20}}})");
  read({"TT1"});
  EXPECT_TRUE(active_alarms(*rt_).empty());
  gateway_.answer(zentra_paths::kRead, R"({"tagDatas":{"TT1":{"value":80}}})");
  read({"TT1"});
  // No collect cycle runs in this test, so the alarm can come only from the on-demand read itself.
  const auto active = active_alarms(*rt_);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].rule_id, "r1");
  EXPECT_EQ(active[0].current_value, 80.0);
}

TEST_F(OnDemandRead, EachChannelIsReadOnceInIdOrder) {
  // Both channels share one gateway, so its request log shows the order in which they were read.
  // Channels and names are given with b-line first, yet a-line must be read first.
  gateways({{"b-line", gateway_.url()}, {"a-line", gateway_.url()}});
  project_->edit([&](auto& p) { p.tags = {tag("TB", "b-line"), tag("TA", "a-line"), tag("TA2", "a-line")}; });
  gateway_.answer(zentra_paths::kRead, R"({"tagDatas":{"TA":{"value":1},"TA2":{"value":2},"TB":{"value":3}}})");
  const auto results = read({"TB", "TA", "TA2"});
  std::vector<std::string> bodies;
  for (const auto& r : gateway_.requests()) {
    // Only read requests are compared. Whatever else the gateway was asked does not matter here.
    if (r.path == zentra_paths::kRead) bodies.push_back(r.body);
  }
  // TA and TA2 travel in a single request because they are on the same channel.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"tagNames":["TA","TA2"]})", R"({"tagNames":["TB"]})"}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].tag, "TB");  // the answer keeps the request's order
  EXPECT_EQ(results[0].channel_id, "b-line");
  EXPECT_EQ(results[2].value, model::PointValue(2.0));
}

TEST_F(OnDemandRead, NamesAreTrimmedAndListedOnce) {
  gateways({{"gw", gateway_.url()}});
  project_->edit([&](auto& p) { p.tags = {tag("X"), tag("Y")}; });
  // Six names shrink to two: blanks are trimmed, names with nothing left are dropped, and repeats
  // of X keep the place of the first.
  const auto results = read({" X ", "", "X", "\t", "Y", "X"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].tag, "X");
  EXPECT_EQ(results[1].tag, "Y");
  // Tags without a channel go to the default channel, which answers without them.
  EXPECT_EQ(results[0].channel_id, "gw");
  // A known tag that the device did not return has no error text and keeps is_tag. A name that is
  // no tag at all gets an error and is_tag false.
  EXPECT_EQ(results[0].quality, Quality::kNotExist);
  EXPECT_FALSE(results[0].error);
  EXPECT_TRUE(results[0].is_tag);
  EXPECT_TRUE(read({" ", ""}).empty());
}

TEST_F(OnDemandRead, NamesThatAreNoTagAreNeitherReadNorKept) {
  gateways({{"gw", gateway_.url()}});
  project_->edit([&](auto& p) { p.tags = {tag("T1", "gw")}; });
  // A device that answers any name, as the simulation does.
  gateway_.answer(zentra_paths::kRead, R"({"tagDatas":{"T1":{"value":1},"INVENTED":{"value":0}}})");
  const auto results = read({" INVENTED ", "T1"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].tag, "INVENTED");
  EXPECT_EQ(results[0].quality, Quality::kNotExist);
  EXPECT_EQ(results[0].error, "找不到变量：INVENTED");
  EXPECT_FALSE(results[0].is_tag);
  EXPECT_FALSE(results[0].value);
  EXPECT_EQ(results[1].quality, Quality::kGood);
  std::vector<std::string> bodies;
  for (const auto& r : gateway_.requests()) {
    if (r.path == zentra_paths::kRead) bodies.push_back(r.body);
  }
  // The unknown name is filtered out before the request is sent.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"tagNames":["T1"]})"}));
  // The flag is for callers in the program and does not appear in the JSON answer.
  EXPECT_EQ(core::json::to_compact(results[0], core::NumberForm::kApi).find("is_tag"), std::string::npos);
  rt_->live.update([&](CollectState& cs) { EXPECT_FALSE(cs.live.contains("INVENTED")); });
}

TEST_F(OnDemandRead, AFailingChannelFailsOnlyItsNames) {
  testing::FakeGateway down;
  down.answer(zentra_paths::kRead, "gateway busy", 503);
  // In id order "down" is read before "up", so the good result also shows that an earlier failure
  // does not stop the later channel.
  gateways({{"down", down.url()}, {"up", gateway_.url()}});
  project_->edit([&](auto& p) { p.tags = {tag("D1", "down"), tag("U1", "up")}; });
  gateway_.answer(zentra_paths::kRead, R"({"tagDatas":{"U1":{"value":5}}})");
  const auto results = read({"D1", "U1"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].quality, Quality::kDeviceDisconnect);
  // Stops here when there is no error, since the next line dereferences it.
  ASSERT_TRUE(results[0].error);
  EXPECT_FALSE(results[0].error->empty());
  EXPECT_FALSE(results[0].value);
  EXPECT_EQ(results[1].quality, Quality::kGood);
  rt_->live.update([&](CollectState& cs) { EXPECT_FALSE(cs.live.contains("D1")); });
}

// A sample that is not good still gets its row in the answer, without a raw value, and the live
// cache does not take up the tag.
TEST_F(OnDemandRead, NotGoodSamplesAreReportedButNotStored) {
  gateways({{"gw", gateway_.url()}});
  project_->edit([&](auto& p) { p.tags = {tag("B1", "gw")}; });
  gateway_.answer(zentra_paths::kRead, R"({"tagDatas":{"B1":""}})");
  const auto results = read({"B1"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].quality, Quality::kGood);
  EXPECT_FALSE(results[0].raw_value);
  rt_->live.update([&](CollectState& cs) { EXPECT_FALSE(cs.live.contains("B1")); });
}

}  // namespace
}  // namespace vexa::collect::runtime
