#include "vexa-collect/src/collect_policy.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-collect/src/policy_cache.hpp"
#include "vexa-model/src/screen.hpp"

namespace vexa::collect {
namespace {

using model::CollectMode;
using model::TagKind;

model::TagDef tag(std::string name, TagKind kind = TagKind::kIo, CollectMode mode = CollectMode::kAuto,
                  std::string channel = "", std::string expression = "") {
  model::TagDef t;
  t.name = std::move(name);
  t.kind = kind;
  t.collect_mode = mode;
  t.channel_id = std::move(channel);
  t.expression = std::move(expression);
  return t;
}

model::Screen screen(std::string id, std::vector<std::string> point_tags, std::optional<std::string> status_tag = {}) {
  model::Unit u;
  u.id = "u1";
  u.name = "设备";
  for (std::string& t : point_tags) {
    model::PointDef p;
    p.id = "p" + t;
    p.label = t;
    p.tag = std::move(t);
    u.points.push_back(std::move(p));
  }
  u.status_tag = std::move(status_tag);
  model::Screen s;
  s.id = std::move(id);
  s.title = "画面";
  s.archetype = "process";
  s.units = {u};
  return s;
}

model::CollectConfig two_channels(std::optional<CollectMode> override_line1 = {}) {
  model::CollectConfig c;
  model::ChannelConfig sim;
  sim.id = "sim1";
  sim.protocol = "sim";
  model::ChannelConfig line;
  line.id = "line1";
  line.kind = model::ChannelKind::kZentra;
  line.protocol = "zentra";
  line.collect_mode_override = override_line1;
  line.enabled = false;  // the default channel stays sim1
  c.channels = {sim, line};
  return c;
}

struct Inputs {
  std::vector<model::TagDef> tags;
  std::vector<model::Screen> screens;
  std::vector<AlarmRuleRefs> alarms;
  std::vector<HistoryGroupRefs> history;
  std::optional<OeeRefs> oee;
  model::CollectConfig config = two_channels();

  CollectPolicies resolve() const { return resolve_collect_policies(tags, screens, alarms, history, oee, config); }
};

struct Row {
  std::string name;
  CollectMode mode;
  std::string effective;
  std::string reason;
};

void expect_rows(const CollectPolicies& p, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const auto it = p.policies.find(r.name);
    ASSERT_NE(it, p.policies.end()) << r.name;
    EXPECT_EQ(it->second.mode, r.mode) << r.name;
    EXPECT_EQ(model::word(it->second.effective), r.effective) << r.name;
    EXPECT_EQ(it->second.reason, r.reason) << r.name;
  }
}

TEST(CollectPolicyTest, DecisionTable) {
  Inputs in;
  in.config = two_channels(CollectMode::kProactive);
  in.tags = {
      tag("A_auto"),
      tag("A_pro", TagKind::kIo, CollectMode::kProactive),
      tag("A_rea", TagKind::kIo, CollectMode::kReactive),
      tag("A_od", TagKind::kIo, CollectMode::kOnDemand),
      tag("F_auto", TagKind::kIo, CollectMode::kAuto, "line1"),
      tag("F_rea", TagKind::kIo, CollectMode::kReactive, " line1 "),
      tag("F_od", TagKind::kIo, CollectMode::kOnDemand, "line1"),
      tag("P"),
      tag("R", TagKind::kIo, CollectMode::kReactive),
      tag("O", TagKind::kIo, CollectMode::kOnDemand),
      tag("Scr"),
      tag("Idle"),
      tag("Ghost", TagKind::kIo, CollectMode::kAuto, "nowhere"),
      tag("P2", TagKind::kIo, CollectMode::kProactive),
  };
  in.alarms = {{true, " A_auto ", {"A_pro", "A_rea"}}, {true, "A_od", {}}, {false, "Idle", {"Scr"}}};
  in.history = {{true, {"A_od", "A_auto"}}, {false, {"R"}}};
  in.oee = OeeRefs{{{true, "A_auto", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}};
  in.screens = {screen("s1", {"Scr", "Unknown"})};
  const CollectPolicies p = in.resolve();
  expect_rows(p, {
                     {"A_auto", CollectMode::kAuto, "proactive", "自动·常采（报警/历史/统计引用）"},
                     {"A_pro", CollectMode::kProactive, "proactive", "强制常采（报警引用）"},
                     {"A_rea", CollectMode::kReactive, "proactive", "被报警引用，自动升为常采"},
                     {"A_od", CollectMode::kOnDemand, "proactive", "被报警/历史引用，自动升为常采"},
                     {"F_auto", CollectMode::kAuto, "proactive", "通道强制常采"},
                     {"F_rea", CollectMode::kReactive, "proactive", "通道强制常采"},
                     {"F_od", CollectMode::kOnDemand, "on_demand", "按需直读（不周期轮询）"},
                     {"P2", CollectMode::kProactive, "proactive", "强制常采"},
                     {"R", CollectMode::kReactive, "reactive", "仅页面可见时采"},
                     {"O", CollectMode::kOnDemand, "on_demand", "按需直读（不周期轮询）"},
                     {"Scr", CollectMode::kAuto, "reactive", "自动·按页采（仅画面引用）"},
                     {"Unknown", CollectMode::kAuto, "reactive", "自动·按页采（仅画面引用）"},
                     {"Idle", CollectMode::kAuto, "idle", "未引用（暂不轮询）"},
                 });
  EXPECT_EQ(p.tag_channels.at("Ghost"), "sim1");
  EXPECT_EQ(p.tag_channels.at("F_rea"), "line1");
  EXPECT_EQ(p.tag_channels.at("Unknown"), "sim1");
  EXPECT_EQ(p.tag_channels.at("Idle"), "sim1");
  EXPECT_FALSE(p.proactive.contains("Idle") || p.reactive.contains("Idle") || p.on_demand.contains("Idle"));
  EXPECT_TRUE(p.proactive.contains("F_auto"));
  EXPECT_TRUE(p.reactive.contains("Scr"));
  EXPECT_TRUE(p.on_demand.contains("F_od"));
  EXPECT_EQ(p.screen_tags.at("s1"), (NameSet{"Scr", "Unknown"}));
}

TEST(CollectPolicyTest, CalculatedInternalAndSystemNames) {
  Inputs in;
  in.tags = {
      tag("A"),
      tag("B"),
      tag("C1", TagKind::kCalc, CollectMode::kAuto, "", "A + B"),
      tag("Loop1", TagKind::kCalc, CollectMode::kAuto, "", "Loop2 + 1"),
      tag("Loop2", TagKind::kCalc, CollectMode::kAuto, "", "Loop1 * 2"),
      tag("Broken", TagKind::kCalc, CollectMode::kReactive, "", "(("),
      tag("I", TagKind::kInternal, CollectMode::kOnDemand),
      tag("System_Up", TagKind::kSystem, CollectMode::kReactive),
  };
  in.alarms = {{true, "C1", {"Loop1", "Broken", "System_Time", "system_time", "I"}}};
  const CollectPolicies p = in.resolve();
  expect_rows(p, {
                     {"A", CollectMode::kAuto, "proactive", "自动·常采（报警引用）"},
                     {"B", CollectMode::kAuto, "proactive", "自动·常采（报警引用）"},
                     {"C1", CollectMode::kAuto, "calc", "计算点（随源点实时求值）"},
                     {"Broken", CollectMode::kReactive, "calc", "计算点（随源点实时求值）"},
                     {"I", CollectMode::kOnDemand, "internal", "内部变量（不轮询外部设备）"},
                     {"System_Up", CollectMode::kAuto, "system", "系统内置运行变量"},
                     {"system_time", CollectMode::kAuto, "proactive", "自动·常采（报警引用）"},
                 });
  EXPECT_FALSE(p.policies.contains("System_Time"));
  EXPECT_FALSE(p.tag_channels.contains("C1"));
  EXPECT_FALSE(p.tag_channels.contains("I"));
  EXPECT_FALSE(p.proactive.contains("C1"));
}

TEST(CollectPolicyTest, DeviceStatusLabel) {
  struct Case {
    std::vector<AlarmRuleRefs> alarms;
    std::optional<OeeRefs> oee;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{{true, "Other", {}}}, std::nullopt, "自动·常采（设备状态引用）"},
      {{}, OeeRefs{{{true, "Other", {}, {}, {}, {}}}}, "自动·常采（设备状态引用）"},
      {{{false, "Other", {}}}, OeeRefs{{{false, "Other", {}, {}, {}, {}}}}, "自动·按页采（仅画面引用）"},
      {{{true, "St", {}}}, std::nullopt, "自动·常采（报警引用）"},
  };
  for (const Case& c : cases) {
    Inputs in;
    in.tags = {tag("St"), tag("Other")};
    in.screens = {screen("s1", {}, "St")};
    in.alarms = c.alarms;
    in.oee = c.oee;
    const CollectPolicies p = in.resolve();
    EXPECT_EQ(p.policies.at("St").reason, c.reason);
    EXPECT_TRUE(p.screen_tags.at("s1").contains("St"));
  }
}

TEST(ExpandTagRefsTest, TrimsDeduplicatesAndFollowsFormulas) {
  const std::vector<model::TagDef> tags = {tag("A"), tag("K", TagKind::kCalc, CollectMode::kAuto, "", "A + Z")};
  TagIndex index;
  for (const auto& t : tags) index.emplace(t.name, &t);
  EXPECT_EQ(expand_tag_refs({" K ", "", "A", "K", "System_X"}, index), (NameSet{"A", "Z"}));
}

// The warm-up after the start and the first request ask for the same
// policies at nearly the same moment: the later caller waits for the value
// being made instead of making it a second time beside it.
TEST(PolicyCacheTest, CallDuringAMakeSharesItsValue) {
  PolicyCache<int> cache;
  const model::CollectConfig config = two_channels();
  std::atomic<int> makes{0};
  std::promise<void> second_asks;
  std::shared_future<void> asked = second_asks.get_future().share();
  const auto make = [&] {
    const int n = ++makes;
    if (n == 1) {
      asked.wait();
      // The second caller is inside get() by now.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return n;
  };
  auto first = std::async(std::launch::async, [&] { return cache.get(config, make); });
  while (makes.load() == 0) std::this_thread::yield();
  auto second = std::async(std::launch::async, [&] {
    second_asks.set_value();
    return cache.get(config, make);
  });
  const std::shared_ptr<const int> a = first.get();
  const std::shared_ptr<const int> b = second.get();
  EXPECT_EQ(makes.load(), 1);
  EXPECT_EQ(a, b);
  // Another configuration is made anew.
  EXPECT_EQ(*cache.get(two_channels(model::CollectMode::kProactive), make), 2);
}

}  // namespace
}  // namespace vexa::collect
