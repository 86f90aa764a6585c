/*
 * Checks how tags get a collection policy from alarm rules, history groups, OEE equipment, screens
 * and channel settings, and that concurrent callers of the policy cache share one value. The
 * fixture functions fill an Inputs value, whose resolve() hands its fields to
 * resolve_collect_policies. Hand-written tables pin the effective mode and the reason text for
 * chosen tags. A second resolver in namespace plain then works out the same result from ordered
 * sets, and both are run over small and generated inputs and compared field by field. A change to
 * a policy rule or a reason text therefore has to be made in the resolver, in plain::resolve and
 * in the tables together.
 */
#include "vexa-collect/src/collect_policy.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-collect/src/policy_cache.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-tags/src/expr.hpp"

namespace vexa::collect {
namespace {

using model::CollectMode;
using model::TagKind;
using EP = model::EffectivePolicy;

// With the name alone this gives an IO tag in auto mode with no channel, which resolution places
// on the default channel. The formula comes last because only calculated tags read it.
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

// Builds a screen with a single unit that holds one point per tag name. The status tag goes on the
// unit and not among the points, so a test can bind a tag through status alone.
model::Screen screen(std::string id, std::vector<std::string> point_tags, std::optional<std::string> status_tag = {}) {
  model::Unit u;
  u.id = "u1";
  u.name = "设备";
  for (std::string& t : point_tags) {
    model::PointDef p;
    // The id and the label are copied from t before the move below, which leaves t unspecified;
    // moving first could give points without a usable id.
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

// The override sits on line1 alone, so a test can compare forced and unforced tags in one
// configuration. It takes effect although the channel is disabled: DecisionTable expects F_auto on
// line1 to be forced.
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

// Everything one resolution reads. A default value has no tags or references but still has both
// channels and no override, which is the "empty" case further down.
struct Inputs {
  std::vector<model::TagDef> tags;
  std::vector<model::Screen> screens;
  std::vector<AlarmRuleRefs> alarms;
  std::vector<HistoryGroupRefs> history;
  std::optional<OeeRefs> oee;
  model::CollectConfig config = two_channels();

  CollectPolicies resolve() const { return resolve_collect_policies(tags, screens, alarms, history, oee, config); }
};

// The expected outcome for one tag. The effective policy is held as the word model::word returns,
// so a mismatch prints readable text.
struct Row {
  std::string name;
  CollectMode mode;
  std::string effective;
  std::string reason;
};

// Only the listed names are checked, so an extra policy passes unnoticed here; a test that needs a
// name to be absent asserts that itself.
void expect_rows(const CollectPolicies& p, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const auto it = p.policies.find(r.name);
    // A missing name must stop the helper, since the lines below dereference the iterator. ASSERT
    // returns from this function only, and the calling test goes on.
    ASSERT_NE(it, p.policies.end()) << r.name;
    EXPECT_EQ(it->second.mode, r.mode) << r.name;
    EXPECT_EQ(model::word(it->second.effective), r.effective) << r.name;
    EXPECT_EQ(it->second.reason, r.reason) << r.name;
  }
}

// Walks through the order of precedence: a live reference beats everything, then the channel
// override, then the tag's own mode, and last whether a screen shows it. The A_ tags are
// referenced, the F_ tags sit on the forced channel, and the rest stand on their own mode or on
// screen use.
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
  // The padded " A_auto " must match the tag A_auto. The third rule is disabled, so it lifts
  // neither Idle nor Scr: Idle ends up unreferenced and Scr counts as used by a screen only.
  in.alarms = {{true, " A_auto ", {"A_pro", "A_rea"}}, {true, "A_od", {}}, {false, "Idle", {"Scr"}}};
  // A_od is named by an alarm and by this enabled group, so its reason joins both words with a
  // slash. The group naming R is disabled, and R keeps its plain reactive mode.
  in.history = {{true, {"A_od", "A_auto"}}, {false, {"R"}}};
  in.oee = OeeRefs{{{true, "A_auto", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}};
  // Unknown is not in the tag table. It is still collected, as if it were an auto tag on the
  // default channel.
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
  // Ghost names a channel the configuration lacks and falls back to sim1, while F_rea reaches
  // line1 although its channel id is padded with spaces.
  EXPECT_EQ(p.tag_channels.at("Ghost"), "sim1");
  EXPECT_EQ(p.tag_channels.at("F_rea"), "line1");
  EXPECT_EQ(p.tag_channels.at("Unknown"), "sim1");
  EXPECT_EQ(p.tag_channels.at("Idle"), "sim1");
  // An idle tag has a policy and a channel but belongs to none of the three collection sets.
  EXPECT_FALSE(p.proactive.contains("Idle") || p.reactive.contains("Idle") || p.on_demand.contains("Idle"));
  EXPECT_TRUE(p.proactive.contains("F_auto"));
  EXPECT_TRUE(p.reactive.contains("Scr"));
  EXPECT_TRUE(p.on_demand.contains("F_od"));
  EXPECT_EQ(p.screen_tags.at("s1"), (NameSet{"Scr", "Unknown"}));
}

// References to a calculated tag pass through to the tags its formula reads: the alarm on C1 makes
// A and B proactive while C1 itself is only labelled as calculated. Loop1 and Loop2 read each
// other, so this also shows that expansion ends.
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
  // System_Time is outside the table but carries the system prefix, so it gets no policy. The
  // prefix match is case sensitive: system_time is treated as an ordinary unknown tag and
  // collected.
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
  // Calculated and internal tags are not read from a device, so they have no channel entry even
  // when an alarm names them.
  EXPECT_FALSE(p.tag_channels.contains("C1"));
  EXPECT_FALSE(p.tag_channels.contains("I"));
  EXPECT_FALSE(p.proactive.contains("C1"));
}

// A unit's status tag is collected all the time as soon as one enabled alarm rule or OEE equipment
// exists, even if that record names a different tag. This label is the weakest one: in the last
// case an alarm names St itself and the alarm wording wins.
TEST(CollectPolicyTest, DeviceStatusLabel) {
  struct Case {
    std::vector<AlarmRuleRefs> alarms;
    std::optional<OeeRefs> oee;
    std::string reason;
  };
  // In the third case the records exist but are disabled, so St drops back to being collected by
  // page.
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
    // The screen has no points here, so St can only have come from the unit's status tag.
    EXPECT_TRUE(p.screen_tags.at("s1").contains("St"));
  }
}

TEST(ExpandTagRefsTest, TrimsDeduplicatesAndFollowsFormulas) {
  const std::vector<model::TagDef> tags = {tag("A"), tag("K", TagKind::kCalc, CollectMode::kAuto, "", "A + Z")};
  // The index stores pointers into tags, so that vector must outlive it and must not grow in
  // between.
  TagIndex index;
  for (const auto& t : tags) index.emplace(t.name, &t);
  // " K " is trimmed to K, whose formula "A + Z" yields A and Z. The repeated A and K add nothing,
  // the empty name is dropped, System_X goes because of its prefix, and Z stays although it is not
  // in the table.
  EXPECT_EQ(expand_tag_refs({" K ", "", "A", "K", "System_X"}, index), (NameSet{"A", "Z"}));
}

// The policies worked out name by name with ordered sets, as plainly as the
// rules read: the resolution must give the same, whatever it files them in.
namespace plain {

// A work list replaces recursion. A name enters seen when it is queued and not when it is handled,
// so formulas that read each other cannot queue one twice and the loop ends.
NameSet expand(const std::vector<std::string>& names, const std::map<std::string, const model::TagDef*>& index) {
  NameSet seen, out;
  std::vector<std::string> todo;
  for (const std::string& n : names) {
    std::string t(core::trim_unicode(n));
    if (!t.empty() && seen.insert(t).second) todo.push_back(t);
  }
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    const auto it = index.find(name);
    if (it == index.end()) {
      // A name outside the table is kept as something to collect unless it has the system prefix.
      // Internal and system tags found in the table match no branch and fall away.
      if (!name.starts_with(model::kSystemTagPrefix)) out.insert(name);
    } else if (it->second->kind == TagKind::kIo) {
      out.insert(name);
    } else if (it->second->kind == TagKind::kCalc) {
      auto tree = tags::expr::parse(it->second->expression);
      // A formula that does not parse contributes no names, and the other queued names are still
      // handled.
      if (!tree) continue;
      std::set<std::string, std::less<>> refs;
      tags::expr::collect_tag_refs(*tree, refs);
      for (const std::string& r : refs) {
        if (seen.insert(r).second) todo.push_back(r);
      }
    }
  }
  return out;
}

CollectPolicies resolve(const Inputs& in) {
  std::map<std::string, const model::TagDef*> index;
  // Assignment lets the last definition of a repeated name win. With B given first as IO and then
  // as internal, B ends up internal and gets no channel.
  for (const model::TagDef& t : in.tags) index[t.name] = &t;
  auto opt = [](std::vector<std::string>& v, const std::optional<std::string>& s) {
    if (s) v.push_back(*s);
  };
  std::vector<std::string> alarm, history, statistics, status;
  bool any_alarm = false, any_equipment = false;
  for (const AlarmRuleRefs& a : in.alarms) {
    if (!a.enabled) continue;
    any_alarm = true;
    alarm.push_back(a.tag);
    alarm.insert(alarm.end(), a.snapshot_tags.begin(), a.snapshot_tags.end());
  }
  for (const HistoryGroupRefs& h : in.history) {
    if (h.enabled) history.insert(history.end(), h.tags.begin(), h.tags.end());
  }
  // The conditional yields a temporary vector, a copy or an empty one, which the range-for keeps
  // alive for the whole loop.
  for (const OeeEquipmentRefs& e : in.oee ? in.oee->equipments : std::vector<OeeEquipmentRefs>{}) {
    if (!e.enabled) continue;
    any_equipment = true;
    for (const auto* t : {&e.run_tag, &e.stop_tag, &e.alarm_tag, &e.output_tag, &e.reject_tag}) opt(statistics, *t);
  }
  CollectPolicies out;
  NameSet on_screens;
  for (const model::Screen& s : in.screens) {
    std::vector<std::string> bound;
    for (const model::ScreenPoint& p : model::screen_points(s)) opt(bound, p.point.tag);
    for (const model::Unit& u : s.units) {
      opt(bound, u.status_tag);
      // The status tag is entered twice: as a binding of this screen, and in the list that can
      // earn the device status label.
      opt(status, u.status_tag);
    }
    NameSet set = expand(bound, index);
    on_screens.insert(set.begin(), set.end());
    // When two screens share an id the later one replaces the entry, but on_screens keeps the
    // names of both.
    out.screen_tags[s.id] = set;
  }
  const NameSet a = expand(alarm, index), h = expand(history, index), st = expand(statistics, index);
  // Without an enabled alarm rule or equipment the set stays empty, so status tags then count as
  // screen use only.
  const NameSet device = any_alarm || any_equipment ? expand(status, index) : NameSet{};
  NameSet considered;
  for (const auto& [name, t] : index) {
    switch (t->kind) {
      case TagKind::kInternal:
        out.policies[name] = {t->collect_mode, EP::kInternal, "内部变量（不轮询外部设备）"};
        break;
      case TagKind::kCalc: out.policies[name] = {t->collect_mode, EP::kCalc, "计算点（随源点实时求值）"}; break;
      case TagKind::kSystem: out.policies[name] = {CollectMode::kAuto, EP::kSystem, "系统内置运行变量"}; break;
      case TagKind::kIo: considered.insert(name); break;
    }
  }
  // The device set can be left out because status tags were also added to each screen's bindings
  // and are already in on_screens. The cast gives the list a single pointer type, as on_screens is
  // not const.
  for (const NameSet* s : {&a, &h, &st, static_cast<const NameSet*>(&on_screens)})
    considered.insert(s->begin(), s->end());
  const std::vector<model::ChannelConfig> channels = model::effective_channels(in.config);
  for (const std::string& name : considered) {
    const auto it = index.find(name);
    const model::TagDef* t = it == index.end() ? nullptr : it->second;
    const CollectMode mode = t ? t->collect_mode : CollectMode::kAuto;
    std::string channel = t ? std::string(core::trim_unicode(t->channel_id)) : "";
    const model::ChannelConfig* serving = nullptr;
    for (const model::ChannelConfig& c : channels) {
      if (c.id == channel) serving = &c;
    }
    // An empty or unknown channel id falls back to the default channel. The lookup is repeated
    // because that channel's override has to apply to the tag as well.
    if (serving == nullptr) {
      channel = model::default_channel_id(in.config);
      for (const model::ChannelConfig& c : channels) {
        if (c.id == channel) serving = &c;
      }
    }
    const bool forced = serving != nullptr && serving->collect_mode_override == CollectMode::kProactive;
    std::string refs;
    // The order of the pairs fixes the wording, so a tag in all three sets reads "报警/历史/统计".
    for (const auto& [set, word] : {std::pair{&a, "报警"}, std::pair{&h, "历史"}, std::pair{&st, "统计"}}) {
      if (set->contains(name)) refs += (refs.empty() ? "" : "/") + std::string(word);
    }
    // Used only when no stronger reference was found, so it never joins the other words.
    if (refs.empty() && device.contains(name)) refs = "设备状态";
    TagCollectPolicy p{mode, EP::kIdle, ""};
    // This test must come first: a referenced tag becomes proactive even if its own mode is
    // reactive or on demand, and the mode only changes the wording.
    if (!refs.empty()) {
      p.effective = EP::kProactive;
      p.reason = mode == CollectMode::kAuto        ? "自动·常采（" + refs + "引用）"
                 : mode == CollectMode::kProactive ? "强制常采（" + refs + "引用）"
                                                   : "被" + refs + "引用，自动升为常采";
    } else if (forced) {
      // The channel override lifts auto and reactive tags but leaves on-demand ones on demand.
      p.effective = mode == CollectMode::kOnDemand ? EP::kOnDemand : EP::kProactive;
      p.reason = mode == CollectMode::kOnDemand ? "按需直读（不周期轮询）" : "通道强制常采";
    } else if (mode == CollectMode::kProactive) {
      p = {mode, EP::kProactive, "强制常采"};
    } else if (mode == CollectMode::kReactive) {
      p = {mode, EP::kReactive, "仅页面可见时采"};
    } else if (mode == CollectMode::kOnDemand) {
      p = {mode, EP::kOnDemand, "按需直读（不周期轮询）"};
    } else if (on_screens.contains(name)) {
      p = {mode, EP::kReactive, "自动·按页采（仅画面引用）"};
    } else {
      // The effective policy is still the kIdle set when p was created.
      p.reason = "未引用（暂不轮询）";
    }
    if (p.effective == EP::kProactive) out.proactive.insert(name);
    if (p.effective == EP::kReactive) out.reactive.insert(name);
    if (p.effective == EP::kOnDemand) out.on_demand.insert(name);
    out.tag_channels[name] = channel;
    out.policies[name] = p;
  }
  return out;
}

}  // namespace plain

// Compares whole containers, so a surplus entry fails as well as a missing one. The text in what
// tells which input set differed.
void expect_same(const CollectPolicies& got, const CollectPolicies& want, const std::string& what) {
  EXPECT_EQ(got.policies, want.policies) << what;
  EXPECT_EQ(got.tag_channels, want.tag_channels) << what;
  EXPECT_EQ(got.screen_tags, want.screen_tags) << what;
  EXPECT_EQ(got.proactive, want.proactive) << what;
  EXPECT_EQ(got.reactive, want.reactive) << what;
  EXPECT_EQ(got.on_demand, want.on_demand) << what;
}

// A table of `n` tags in a scrambled order, some names twice, a mix of kinds,
// modes and channels, formulas reading each other (chains, loops, names
// outside the table, formulas that do not parse), and records that name the
// tags with and without white space, overlapping, disabled, or naming
// nothing the table holds.
Inputs generated(int n, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
  // Indexes 16, 33, 50 and so on get the system prefix: 16 gives "System_16" and 17 gives "T17".
  auto name = [&](int i) { return i % 17 == 16 ? "System_" + std::to_string(i) : "T" + std::to_string(i); };
  auto named = [&](int i) {
    // About one reference in eight is padded with white space and one in eight uses a "Gone" name
    // that the table never holds.
    const int form = pick(8);
    return form == 0 ? " " + name(i) + "\t" : form == 1 ? "Gone" + std::to_string(i) : name(i);
  };
  Inputs in;
  in.config = two_channels(pick(2) == 0 ? std::optional(CollectMode::kProactive) : std::nullopt);
  const std::vector<std::string> channel_ids = {"", "sim1", " line1 ", "line1", "nowhere"};
  for (int k = 0; k < n + n / 10; ++k) {
    // The first n rounds visit each index once, because 7919 is a prime that divides none of the
    // sizes used; for n = 60 the order runs 0, 59, 58 and on. The extra n / 10 rounds, 6 for 60,
    // repeat random names with a fresh definition.
    const int i = k < n ? (k * 7919) % n : pick(n);
    const TagKind kind = i % 17 == 16
                             ? TagKind::kSystem
                             : std::array{TagKind::kIo, TagKind::kIo, TagKind::kCalc, TagKind::kInternal}[pick(4)];
    std::string formula;
    if (kind == TagKind::kCalc) {
      formula = pick(10) == 0 ? "((" : name(pick(n)) + " + max(" + name(pick(n)) + ", Gone" + std::to_string(i) + ")";
    }
    in.tags.push_back(tag(name(i), kind, static_cast<CollectMode>(pick(4)), channel_ids[pick(5)], formula));
  }
  for (int r = 0; r < n / 8; ++r) in.alarms.push_back({pick(4) != 0, named(pick(n)), {named(pick(n)), named(pick(n))}});
  for (int g = 0; g < 3; ++g) {
    HistoryGroupRefs group{g != 2, {}};
    for (int t = 0; t < n / 4; ++t) group.tags.push_back(named(pick(n)));
    in.history.push_back(group);
  }
  OeeRefs oee;
  for (int e = 0; e < 6; ++e) {
    // The last equipment is disabled and two of the five tags are left unset, so skipped records
    // and empty fields both occur.
    oee.equipments.push_back({e != 5, named(pick(n)), std::nullopt, named(pick(n)), named(pick(n)), std::nullopt});
  }
  in.oee = oee;
  for (int s = 0; s < 12; ++s) {
    std::vector<std::string> bound;
    for (int p = 0; p < 8; ++p) bound.push_back(named(pick(n)));
    // Twelve screens share ten ids, so s0 and s1 occur twice and the later one has to replace the
    // earlier in screen_tags.
    in.screens.push_back(screen("s" + std::to_string(s % 10), bound, named(pick(n))));
  }
  return in;
}

TEST(CollectPolicyTest, PoliciesAgreeWithANameByNameResolution) {
  std::vector<std::pair<std::string, Inputs>> cases;
  cases.emplace_back("empty", Inputs{});
  {
    Inputs in;
    in.tags = {tag("B"), tag("A", TagKind::kCalc, CollectMode::kAuto, "", "B + Z"), tag("B", TagKind::kInternal),
               tag("C", TagKind::kIo, CollectMode::kReactive, "line1")};
    // The alarm on A leads to B and Z. B's later definition is internal, so only Z is left from
    // the formula, and " C " is trimmed to C.
    in.alarms = {{true, "A", {" C "}}};
    in.history = {{true, {"C", "Z", "", "  "}}};
    in.screens = {screen("s", {"A", "B", "System_Q"}, "St")};
    cases.emplace_back("unsorted, a name twice, status tag outside the table", in);
  }
  {
    Inputs in;
    // L1 reads itself and L2, and L2 reads L1 and X, so everything comes down to X.
    in.tags = {tag("L1", TagKind::kCalc, CollectMode::kAuto, "", "L2 + L1"),
               tag("L2", TagKind::kCalc, CollectMode::kAuto, "", "L1 + X"), tag("X")};
    in.oee = OeeRefs{{{true, "L1", "L2", std::nullopt, std::nullopt, "X"}}};
    in.screens = {screen("s", {}, "Only_status")};
    cases.emplace_back("formulas in a loop, device status alone", in);
  }
  for (const auto& [n, seed] : {std::pair{60, 1u}, std::pair{300, 2u}, std::pair{2000, 3u}}) {
    cases.emplace_back("generated " + std::to_string(n), generated(n, seed));
  }
  for (const auto& [what, in] : cases) {
    ASSERT_NO_FATAL_FAILURE(expect_same(in.resolve(), plain::resolve(in), what));
  }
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
    // Only the first make waits. It holds the value unfinished until the second caller has
    // announced itself, which gives the two calls time to overlap.
    const int n = ++makes;
    if (n == 1) {
      asked.wait();
      // The second caller is inside get() by now.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return n;
  };
  // The async policy is required: a deferred task would not start before first.get(), and the loop
  // below would spin for ever waiting for makes to change.
  auto first = std::async(std::launch::async, [&] { return cache.get(config, make); });
  while (makes.load() == 0) std::this_thread::yield();
  auto second = std::async(std::launch::async, [&] {
    // The signal has to precede get(). That call may block until the first make returns, and the
    // first make is itself waiting for this signal.
    second_asks.set_value();
    return cache.get(config, make);
  });
  const std::shared_ptr<const int> a = first.get();
  const std::shared_ptr<const int> b = second.get();
  EXPECT_EQ(makes.load(), 1);
  // Comparing the pointers shows that both callers hold the very same object and not two equal
  // numbers.
  EXPECT_EQ(a, b);
  // Another configuration is made anew.
  EXPECT_EQ(*cache.get(two_channels(model::CollectMode::kProactive), make), 2);
}

}  // namespace
}  // namespace vexa::collect
