/*
 * Checks the choice of tags for a collect pass and the plan that splits them over channels. Wanted
 * tags come from policies, watched screens and the kind of pass. The plan then groups them by
 * channel and updates the due times in the channel statistics, which carry over from one call to
 * the next. Later tests also check the loop's sleep time, which is derived from those same due
 * times.
 */
#include "vexa-collect/src/read_plan.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vexa-collect/src/collect_loop.hpp"

namespace vexa::collect::runtime {
namespace {

using std::chrono::milliseconds;

model::ChannelConfig gateway(std::string id, bool enabled = true) {
  model::ChannelConfig c;
  c.id = std::move(id);
  c.kind = model::ChannelKind::kZentra;
  c.enabled = enabled;
  // Interval for tags that set none of their own, as the due times below show.
  c.default_poll_ms = 1500;
  return c;
}

model::Screen screen(std::string id) {
  model::Screen s;
  s.id = std::move(id);
  return s;
}

// Tags: p proactive, r reactive on screen "line" only, o on demand on "line".
CollectPolicies policies() {
  CollectPolicies p;
  for (const char* t : {"p", "r", "o"}) p.tag_channels[t] = "gw";
  p.proactive = {"p"};
  p.reactive = {"r"};
  p.on_demand = {"o"};
  // All three tags sit on the same screen and channel, so any difference in the results comes from
  // their policy.
  p.screen_tags["line"] = {"p", "r", "o"};
  return p;
}

TEST(WantedTags, DependOnWatchersInterestAndPassKind) {
  const auto pol = policies();
  const std::vector<model::Screen> screens = {screen("line")};
  struct Case {
    const char* name;
    std::set<std::string> watched;
    bool interest;
    bool scheduled;
    NameSet expected;
  };
  // In a bucket pass, r needs a watched screen or an interest in the tag list, while a full pass
  // takes it regardless. The on-demand tag o is in none of the results, even when its screen is
  // watched.
  const std::vector<Case> cases = {
      {"bucket pass, nobody watching", {}, false, true, {"p"}},
      {"bucket pass, screen watched", {"line"}, false, true, {"p", "r"}},
      {"bucket pass, tag list viewed", {}, true, true, {"p", "r"}},
      {"full pass takes the screens' tags but on-demand ones", {}, false, false, {"p", "r"}},
  };
  for (const auto& c : cases) {
    // Names already in the storage must not leak into this call's tags.
    NameSet storage = {"left by an earlier pass"};
    EXPECT_EQ(wanted_tags(pol, c.watched, c.interest, c.scheduled, screens, storage), c.expected) << c.name;
  }
}

TEST(PlanReads, BucketPassReadsOnlyDueTagsAndRestartsThem) {
  const auto pol = policies();
  model::TagDef fast;
  fast.name = "p";
  fast.poll_interval_ms = 20;  // counts as 100 ms
  // The index holds pointers, so the tag definition must stay alive as long as the index is used.
  const TagIndex index = {{"p", &fast}};
  const std::vector<model::ChannelConfig> channels = {gateway("gw")};
  ChannelRunStatsMap stats;
  const SteadyTime t0{};

  // A full pass reads all wanted tags, due or not, and starts their intervals at t0.
  auto plan = plan_reads({"p", "r"}, pol, channels, index, false, t0, stats);
  EXPECT_EQ(plan.reads.at("gw"), (std::vector<std::string>{"p", "r"}));
  EXPECT_EQ(stats.at("gw").next_due.at("p"), t0 + milliseconds(100));
  EXPECT_EQ(stats.at("gw").next_due.at("r"), t0 + milliseconds(1500));  // not in the index: channel default

  // At 50 ms nothing is due. At 100 ms p is due, as the exact instant counts, and moves on to 200
  // ms, while r waits for 1500 ms.
  plan = plan_reads({"p", "r"}, pol, channels, index, true, t0 + milliseconds(50), stats);
  EXPECT_TRUE(plan.reads.empty());
  plan = plan_reads({"p", "r"}, pol, channels, index, true, t0 + milliseconds(100), stats);
  EXPECT_EQ(plan.reads.at("gw"), std::vector<std::string>{"p"});
  EXPECT_EQ(stats.at("gw").next_due.at("p"), t0 + milliseconds(200));
}

TEST(PlanReads, DisabledAndUnknownChannelsAreSkippedSimulationTagsHandedOn) {
  CollectPolicies pol;
  // Three tags for three outcomes: a disabled channel, a channel that does not exist, and a
  // simulation channel.
  pol.tag_channels = {{"a", "off"}, {"b", "nowhere"}, {"s", "sim1"}};
  model::ChannelConfig sim;
  sim.id = "sim1";
  const std::vector<model::ChannelConfig> channels = {gateway("off", false), sim};
  ChannelRunStatsMap stats;
  const auto plan = plan_reads({"a", "b", "s"}, pol, channels, {}, false, SteadyTime{}, stats);
  EXPECT_TRUE(plan.reads.empty());
  // Simulated tags are handed back by name instead of being put into a channel read.
  EXPECT_EQ(plan.simulated, NameSet{"s"});
  EXPECT_TRUE(stats.at("sim1").online);
  EXPECT_FALSE(stats.at("off").online);
}

// A reactive tag read by a full pass on a screen that nobody watches must
// not keep the loop at its shortest sleep once its instant has passed.
TEST(PlanReads, UnwantedTagsNoLongerHoldTheLoopAwake) {
  const auto pol = policies();
  model::CollectConfig config;
  config.poll_interval_ms = 2000;
  config.channels = {gateway("gw")};
  ChannelRunStatsMap stats;
  const SteadyTime t0 = std::chrono::steady_clock::now();

  // Called for its effect on stats: r becomes due at t0 + 1500 ms.
  plan_reads({"r"}, pol, config.channels, {}, false, t0, stats);  // collect-now after an edit
  const SteadyTime later = t0 + std::chrono::seconds(5);
  // At 5 s that instant is long past, and the sleep is held at its minimum of 100 ms.
  ASSERT_EQ(sleep_time(config, stats, later), milliseconds(100));  // the overdue instant

  NameSet storage;
  // With nobody watching, a bucket pass wants p alone.
  const NameSet bucket = wanted_tags(pol, {}, false, true, std::vector<model::Screen>{screen("line")}, storage);
  // This pass drops the due time of r, reads p, and sets p due 1500 ms later. The sleep then
  // follows p and not the longer 2000 ms of the configuration.
  plan_reads(bucket, pol, config.channels, {}, true, later, stats);
  EXPECT_FALSE(stats.at("gw").next_due.contains("r"));
  EXPECT_EQ(sleep_time(config, stats, later), milliseconds(1500));  // the proactive tag's own interval
}

// A channel's due times keep only the tags it serves and a pass wants, in
// whatever way the others left it.
TEST(PlanReads, DueTimesKeepOnlyTheWantedTagsOfTheirChannel) {
  // Each row changes what happens between two passes: which tags are still wanted and which
  // channel serves r. The last two fields are the tags expected to have a due time on each channel
  // afterwards.
  struct Case {
    const char* name;
    NameSet wanted_after;
    const char* r_channel_after;
    std::set<std::string> gw_due;
    std::set<std::string> gw2_due;
  };
  const Case cases[] = {
      {"nothing changed", {"p", "r"}, "gw", {"p", "r"}, {}},
      {"a tag no longer wanted", {"p"}, "gw", {"p"}, {}},
      {"a tag moved to another channel", {"p", "r"}, "gw2", {"p"}, {"r"}},
      {"a tag moved and no longer wanted", {"p"}, "gw2", {"p"}, {}},
      {"no tag wanted", {}, "gw", {}, {}},
  };
  const auto due_names = [](const ChannelRunStatsMap& stats, const std::string& id) {
    std::set<std::string> out;
    // A channel without statistics counts the same as one without due times.
    if (const auto it = stats.find(id); it != stats.end()) {
      for (const auto& [tag, due] : it->second.next_due) out.insert(tag);
    }
    return out;
  };
  for (const Case& c : cases) {
    auto pol = policies();
    const std::vector<model::ChannelConfig> channels = {gateway("gw"), gateway("gw2")};
    ChannelRunStatsMap stats;
    const SteadyTime t0 = std::chrono::steady_clock::now();
    // The full pass gives both tags a due time on gw, 1500 ms ahead.
    plan_reads({"p", "r"}, pol, channels, {}, false, t0, stats);
    pol.tag_channels["r"] = c.r_channel_after;
    // After 100 ms p is not yet due, so its entry must survive without a read. When r has moved,
    // it has no due time on gw2 yet and gets one there, while the entry on gw goes.
    plan_reads(c.wanted_after, pol, channels, {}, true, t0 + milliseconds(100), stats);
    EXPECT_EQ(due_names(stats, "gw"), c.gw_due) << c.name;
    EXPECT_EQ(due_names(stats, "gw2"), c.gw2_due) << c.name;
  }
}

}  // namespace
}  // namespace vexa::collect::runtime
