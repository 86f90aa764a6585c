#include "vexa-collect/src/channel_service.hpp"

#include <gtest/gtest.h>

#include "vexa-collect/src/config_update.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-core/src/async_runtime.hpp"

namespace vexa::collect {
namespace {

class ChannelServiceTest : public ::testing::Test {
 protected:
  ChannelServiceTest() {
    model::TagDef io;
    io.name = "FT101";
    io.channel_id = "gw1";
    model::TagDef other = io;
    other.name = "PT101";
    other.channel_id = "";
    project_->tags = {io, other};
  }

  core::AsyncRuntime async_{2, 2};
  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_ = std::make_shared<testing::FakeProject>();
  std::shared_ptr<Runtime> rt_ = std::make_shared<Runtime>(dir_.path(), project_, RuntimeClock{}, async_.blocking());
};

TEST_F(ChannelServiceTest, TheFirstCycleRunsOnceInTheRuntimesLife) {
  EXPECT_FALSE(rt_->alarms_primed.load());
  async_.block_on(runtime::ensure_first_cycle(rt_));
  EXPECT_TRUE(rt_->alarms_primed.load());
  const std::uint64_t reads = project_->snapshots;
  EXPECT_GT(reads, 0u);
  async_.block_on(runtime::ensure_first_cycle(rt_));
  EXPECT_EQ(project_->snapshots, reads);
}

TEST_F(ChannelServiceTest, HealthsCountTheTagsOfTheConfigurationInForce) {
  model::CollectConfig config;
  model::ChannelConfig sim;
  sim.id = "sim1";
  model::ChannelConfig gw;
  gw.id = "gw1";
  gw.kind = model::ChannelKind::kZentra;
  gw.enabled = false;
  config.channels = {sim, gw};
  // As the runtime takes in a snapshot whose collect.json holds `config`.
  auto normalised = model::normalize_collect_config(config);
  ASSERT_TRUE(normalised.has_value());
  runtime::put_collect_config(*rt_, *normalised, *project_->snapshot());
  const std::vector<ChannelHealth> healths = runtime::channel_healths(*rt_);
  ASSERT_EQ(healths.size(), 2u);
  EXPECT_EQ(healths[0].id, "sim1");
  EXPECT_EQ(healths[0].tag_count, 1u);  // the default channel serves the tag without a channel
  EXPECT_EQ(healths[1].id, "gw1");
  EXPECT_EQ(healths[1].tag_count, 1u);
}

TEST(PluginsOfTest, ARuntimeWithoutHostServesNoDriver) {
  const testing::TempDataDir dir;
  const Runtime rt(dir.path(), std::make_shared<testing::FakeProject>());
  EXPECT_FALSE(plugins_of(rt).driver_plugin("modbus").has_value());
  EXPECT_TRUE(plugins_of(rt).driver_protocols().empty());
}

}  // namespace
}  // namespace vexa::collect
