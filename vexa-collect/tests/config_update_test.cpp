#include "vexa-collect/src/config_update.hpp"

#include <gtest/gtest.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-model/src/collect_file.hpp"

namespace vexa::collect::runtime {
namespace {

model::ChannelConfig gateway(std::string id, std::string url = "http://127.0.0.1:9") {
  model::ChannelConfig c;
  c.id = std::move(id);
  c.name = c.id;
  c.kind = model::ChannelKind::kZentra;
  core::json::Object params;
  params.insert_or_assign("base_url", core::json::Value(std::move(url)));
  c.params = std::move(params);
  return c;
}

model::ChannelConfig sim(std::string id) {
  model::ChannelConfig c;
  c.id = std::move(id);
  c.name = c.id;
  return c;
}

struct ChangeCase {
  const char* name;
  std::vector<model::ChannelConfig> before, after;
  std::set<std::string> expected;
};

TEST(ChangedChannels, OnlyConnectionChangesCount) {
  auto renamed = gateway("gw");
  renamed.name = "一号线";
  renamed.default_poll_ms = 500;
  renamed.collect_mode_override = model::CollectMode::kReactive;
  auto disabled = gateway("gw");
  disabled.enabled = false;
  auto slower = gateway("gw");
  slower.timeout_ms = 9000;
  const std::vector<ChangeCase> cases = {
      {"unchanged", {gateway("gw"), sim("s1")}, {gateway("gw"), sim("s1")}, {}},
      {"name, poll and override are no connection", {gateway("gw")}, {renamed}, {}},
      {"disabling", {gateway("gw")}, {disabled}, {"gw"}},
      {"time-out", {gateway("gw")}, {slower}, {"gw"}},
      {"new address", {gateway("gw")}, {gateway("gw", "http://127.0.0.1:10")}, {"gw"}},
      {"deleted", {gateway("gw"), sim("s1")}, {sim("s1")}, {"gw"}},
      {"new id", {gateway("gw")}, {gateway("gw2")}, {"gw", "gw2"}},
      {"added", {sim("s1")}, {sim("s1"), gateway("gw")}, {"gw"}},
  };
  for (const auto& c : cases) EXPECT_EQ(changed_channels(c.before, c.after), c.expected) << c.name;
}

TEST(ChannelSignature, IsTheCompactConnectionFields) {
  EXPECT_EQ(channel_signature(gateway("gw")),
            R"({"enabled":true,"kind":"zentra","params":{"base_url":"http://127.0.0.1:9"},"plugin_id":null,)"
            R"("protocol":"","timeout_ms":2500})");
}

class ConfigUpdate : public ::testing::Test {
 protected:
  ConfigUpdate() : project_(std::make_shared<testing::FakeProject>()) {
    rt_ = std::make_shared<Runtime>(dir_.path(), project_);
  }

  // What the runtime does with the configuration of a snapshot it takes in:
  // the normalised configuration put in force, then one full pass.
  core::Result<model::CollectConfig> update(model::CollectConfig config) {
    auto normalised = model::normalize_collect_config(std::move(config));
    if (!normalised) return core::fail(normalised.error().to_error());
    put_collect_config(*rt_, *normalised, *project_->snapshot());
    async_.block_on(collect_now(rt_));
    return std::move(*normalised);
  }
  void put_live(const std::string& tag, const std::string& source) {
    rt_->live.update([&](CollectState& cs) {
      cs.live[tag] = LiveSample{tag, model::PointValue(1.0), model::Quality::kGood, "08:00:00", {}};
      cs.sources[tag] = source;
    });
  }
  std::set<std::string> live_tags() const {
    std::set<std::string> out;
    return rt_->live.update([&](CollectState& cs) {
      for (const auto& [name, sample] : cs.live) out.insert(name);
      return out;
    });
  }
  model::TagDef tag(std::string name, std::string channel) {
    model::TagDef t;
    t.name = std::move(name);
    t.channel_id = std::move(channel);
    return t;
  }

  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_;
  std::shared_ptr<Runtime> rt_;
  core::AsyncRuntime async_{2, 1};
};

TEST_F(ConfigUpdate, ChangedChannelLosesOnlyItsOwnState) {
  model::CollectConfig config;
  config.channels = {gateway("gw"), gateway("other", "http://127.0.0.1:11")};
  ASSERT_TRUE(update(config));
  project_->edit([&](auto& p) { p.tags = {tag("a", "gw"), tag("b", "other"), tag("c", " ")}; });
  put_live("a", "gw");
  put_live("b", "other");
  put_live("c", "gw");
  {
    rt_->stats.update([&](ChannelRunStatsMap& table) {
      table["gw"].consecutive_failures = 3;
      table["other"].consecutive_failures = 4;
    });
  }
  const auto generation = rt_->live.generation();

  config.channels[1].timeout_ms = 9000;
  auto saved = update(config);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(rt_->live.generation(), generation + 1);
  // "c" has no channel of its own and follows the default channel "gw".
  EXPECT_EQ(live_tags(), (std::set<std::string>{"a", "c"}));
  rt_->stats.update([&](ChannelRunStatsMap& table) {
    EXPECT_EQ(table.at("gw").consecutive_failures, 3u);
    // The full pass after the update starts the changed channel afresh.
    EXPECT_EQ(table.at("other").consecutive_failures, 0u);
  });
}

TEST_F(ConfigUpdate, LegacyFormResetsEverythingEvenUnchanged) {
  put_live("a", "default_sim");
  ASSERT_TRUE(update(model::CollectConfig{}));
  EXPECT_TRUE(live_tags().empty());
  put_live("b", "default_sim");
  ASSERT_TRUE(update(model::CollectConfig{}));
  EXPECT_TRUE(live_tags().empty());
}

TEST_F(ConfigUpdate, LegacyGatewayConnectionIsDroppedOnlyWhenItsSettingsMayHaveChanged) {
  auto slower = [](model::ChannelConfig c) {
    c.timeout_ms = 9000;
    return c;
  };
  struct Case {
    const char* name;
    std::vector<model::ChannelConfig> before, after;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"no channels of its own, unchanged", {}, {}, true},
      {"channels unchanged", {gateway("gw"), sim("line1")}, {gateway("gw"), sim("line1")}, false},
      {"another channel changed", {gateway("gw"), sim("line1")}, {gateway("gw"), slower(sim("line1"))}, false},
      {"the default_zentra id changed",
       {gateway("gw"), sim("default_zentra")},
       {gateway("gw"), slower(sim("default_zentra"))},
       true},
      {"gateway address re-derived", {gateway("gw")}, {gateway("gw", "http://127.0.0.1:10")}, true},
      {"channels added", {}, {gateway("gw")}, true},
  };
  for (const auto& c : cases) {
    model::CollectConfig before;
    before.channels = c.before;
    ASSERT_TRUE(update(before)) << c.name;
    {
      auto client = zentra::ZentraClient::create("http://127.0.0.1:9", std::chrono::seconds(1), {});
      ASSERT_TRUE(client);
      rt_->gateway.update([&](std::optional<GatewayState>& gw) {
        gw.emplace(GatewayState{std::nullopt, "http://127.0.0.1:9", std::move(*client), std::nullopt, 3});
      });
    }
    model::CollectConfig after;
    after.channels = c.after;
    ASSERT_TRUE(update(after)) << c.name;
    rt_->gateway.update([&](std::optional<GatewayState>& gw) { EXPECT_EQ(!gw.has_value(), c.dropped) << c.name; });
  }
}

}  // namespace
}  // namespace vexa::collect::runtime
