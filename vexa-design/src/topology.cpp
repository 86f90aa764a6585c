/*
 * Judges the process graph of a screen by a series of rules and sums them up in a report with a
 * score. topology_check() first runs the structural validation and stops there on a problem, since
 * the rules build on a valid document. Otherwise it builds the shared Lookups, runs T1 to T4 and
 * the content rules, and computes score and verdict last. Rules do not stop one another: each
 * collects its own messages and hands them to rule_result(), which derives the status and adds
 * them to the report.
 */
#include "vexa-design/src/topology.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-design/src/topology_rules.hpp"
#include "vexa-design/src/unicode_text.hpp"
#include "vexa-design/src/validate.hpp"
#include "vexa-model/src/device_status.hpp"

namespace vexa::design {

namespace json = core::json;

const json::RecordOf<TopologyRuleResult>& json_record(std::type_identity<TopologyRuleResult>) {
  static const auto r = json::Record::of<TopologyRuleResult>("TopologyRuleResult",
                                                             {
                                                                 json::field<&TopologyRuleResult::id>("id"),
                                                                 json::field<&TopologyRuleResult::name>("name"),
                                                                 json::field<&TopologyRuleResult::status>("status"),
                                                                 json::field<&TopologyRuleResult::findings>("findings"),
                                                             });
  return r;
}

const json::RecordOf<TopologyReport>& json_record(std::type_identity<TopologyReport>) {
  static const auto r =
      json::Record::of<TopologyReport>("TopologyReport", {
                                                             json::field<&TopologyReport::ok>("ok"),
                                                             json::field<&TopologyReport::score>("score"),
                                                             json::field<&TopologyReport::errors>("errors"),
                                                             json::field<&TopologyReport::warnings>("warnings"),
                                                             json::field<&TopologyReport::rules>("rules"),
                                                         });
  return r;
}

namespace {

using core::trim_unicode;
using model::Unit;

// Searched for anywhere in a link's label, so a label such as "冷却回水管" counts as well.
constexpr std::string_view kReturnFlowWords[] = {"回流", "回水", "返料", "旁路", "泄压", "泄流", "循环回"};

bool includes(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The lookups that the graph rules share, built once per check. Keys view
// the document, which outlives them.
struct Lookups {
  std::string_view archetype;  // trimmed
  std::unordered_map<std::string_view, const Unit*> units;
  std::unordered_map<std::string_view, const model::Group*> groups;
  std::unordered_set<std::string_view> fleet;

  // Views and pointers into `s` are kept throughout, so the screen must stay unchanged while this
  // object is used. emplace() keeps the first entry if an id is repeated.
  explicit Lookups(const model::Screen& s) : archetype(trim_unicode(s.archetype)) {
    for (const Unit& u : s.units) units.emplace(u.id, &u);
    for (const model::Group& g : s.groups) groups.emplace(g.id, &g);
    // Zones must be gathered before the units are classed, because a unit may be in the fleet
    // through its zone alone. The zone's archetype is read from its extra members and compared
    // without trimming.
    std::unordered_set<std::string_view> fleet_zones;
    for (const model::Zone& z : s.zones) {
      const json::Value* a = z.extra.find("archetype");
      if (a && a->kind() == json::Kind::kString && a->as_string() == "fleet") fleet_zones.insert(z.id);
    }
    for (const Unit& u : s.units) {
      // A fleet screen makes every unit a fleet unit; on any other screen only units in a fleet
      // zone are, and a unit without a zone is not.
      if (archetype == "fleet" || (u.zone && fleet_zones.contains(*u.zone))) fleet.insert(u.id);
    }
  }

  const Unit* unit(std::string_view id) const {
    const auto it = units.find(id);
    return it == units.end() ? nullptr : it->second;
  }
  const model::Group* group(std::string_view id) const {
    const auto it = groups.find(id);
    return it == groups.end() ? nullptr : it->second;
  }

  // Calls `fn` with every unit id that the trimmed endpoint stands for: a
  // group's members in list order, or the endpoint itself.
  template <typename Fn>
  void for_each_resolved(std::string_view end, Fn fn) const {
    // A group id takes precedence over a unit id of the same text. Expansion is one level deep:
    // members are passed on as they are, even if one names a group. A group without members calls
    // `fn` not at all.
    if (const model::Group* g = group(end)) {
      for (const std::string& m : g->members) fn(std::string_view(m));
    } else {
      fn(end);
    }
  }

  // For a group, one fleet member is enough.
  bool fleet_side(std::string_view end) const {
    bool found = false;
    for_each_resolved(end, [&](std::string_view id) { found = found || fleet.contains(id); });
    return found;
  }
};

bool is_material_flow(std::string_view medium) {
  return medium == "material" || medium == "product" || medium == "web";
}

// Forbids material links between independent machines. Links of other media pass, and so does a
// material link with only one end in the fleet, such as one from a machine to a shared store
// outside it.
void rule_t1(const model::Screen& s, const Lookups& look, TopologyReport& report) {
  std::vector<std::string> errors;
  for (const model::Link& l : s.links) {
    const std::string_view medium = trim_unicode(l.medium);
    if (!is_material_flow(medium)) continue;
    const std::string_view from = trim_unicode(l.from);
    const std::string_view to = trim_unicode(l.to);
    if (look.fleet_side(from) && look.fleet_side(to)) {
      errors.push_back(fmt::format("独立机群禁止机间物流连线：{} -> {}（介质 {}）", from, to, medium));
    }
  }
  rule_result(report, "T1", "独立机群不连物流", std::move(errors), {});
}

void rule_t2(const model::Screen& s, const Lookups& look, TopologyReport& report) {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  for (const model::Group& g : s.groups) {
    if (g.kind != "parallel") continue;
    // Counts the entries of the member list, whether or not they name a unit; the loop below skips
    // those that do not.
    if (g.members.size() < 2) {
      errors.push_back(fmt::format("并联组 {} 至少需要 2 台独立设备，当前仅 {} 台", g.id, g.members.size()));
    }
    std::vector<std::string_view> names;
    std::unordered_set<std::string_view> seen;
    bool repeated = false;
    bool standby_role = false;
    bool standby_status = false;
    for (const std::string& m : g.members) {
      const Unit* u = look.unit(m);
      if (!u) continue;
      names.push_back(trim_unicode(u->name));
      // Names are compared after trimming, so "P-1" and "P-1 " in one group count as repeated.
      repeated = !seen.insert(names.back()).second || repeated;
      standby_role = standby_role || u->role == "standby";
      standby_status = standby_status || model::device_status_of(u->status) == model::DeviceStatus::kStandby;
    }
    if (repeated) errors.push_back(fmt::format("并联组 {} 存在重名设备，无法逐台辨识：{}", g.id, debug_list(names)));
    // Judged over the group as a whole: the warning appears when some member has the standby role
    // and no member has the standby status.
    if (standby_role && !standby_status) {
      warnings.push_back(
          fmt::format("并联组 {} 标了备用位(role=standby)，建议将其 status 设为 standby 以便与故障/停机区分", g.id));
    }
  }
  rule_result(report, "T2", "并联逐台与备用区分", std::move(errors), std::move(warnings));
}

// Cleaning-in-place auxiliaries of a batch screen may stand apart.
bool exempt_from_connectivity(const Unit& u, const Lookups& look) {
  // Fleet machines stand alone by design, so the lack of links is no fault for them, even on a
  // screen that is not a fleet as a whole.
  if (look.fleet.contains(u.id)) return true;
  return look.archetype == "batch" && (u.role == "cip" || u.zone == "cip");
}

void rule_t3(const model::Screen& s, const Lookups& look, TopologyReport& report) {
  std::vector<std::string> errors;
  // On fleet and portal screens the checks are skipped, but the rule is still reported, as passed,
  // and so counts in the score.
  if (look.archetype != "fleet" && look.archetype != "portal") {
    struct Degree {
      std::size_t in = 0;
      std::size_t out = 0;
    };
    // Counts link ends per unit. A link from a group of three to unit X gives each member one
    // output and X one input. Ends that name no known unit are ignored.
    std::unordered_map<std::string_view, Degree> degrees;
    for (const Unit& u : s.units) degrees.emplace(u.id, Degree{});
    for (const model::Link& l : s.links) {
      look.for_each_resolved(trim_unicode(l.from), [&](std::string_view id) {
        if (const auto it = degrees.find(id); it != degrees.end()) ++it->second.out;
      });
      look.for_each_resolved(trim_unicode(l.to), [&](std::string_view id) {
        if (const auto it = degrees.find(id); it != degrees.end()) ++it->second.in;
      });
    }
    for (const Unit& u : s.units) {
      if (exempt_from_connectivity(u, look)) continue;
      // at() cannot throw: every unit id was entered before the links were counted.
      const Degree d = degrees.at(u.id);
      if (d.in == 0 && d.out == 0) {
        errors.push_back(fmt::format("设备「{}」({}) 没有任何工艺连接（孤立设备）", u.name, u.id));
      }
      // Independent of the test above: a merge point with no links at all gets both messages.
      if (u.role == "merge" && d.in < 2) {
        errors.push_back(fmt::format("汇合点「{}」({}) 仅 {} 路输入，至少需要 2 路", u.name, u.id, d.in));
      }
      if (u.role == "split" && d.out < 2) {
        errors.push_back(fmt::format("分流点「{}」({}) 仅 {} 路输出，至少需要 2 路", u.name, u.id, d.out));
      }
    }
  }
  rule_result(report, "T3", "连通性与分流汇合", std::move(errors), {});
}

// Unit id -> its `order`, else its position from 1; group id -> the
// smallest value of its members, else 0.
std::unordered_map<std::string_view, std::int32_t> order_map(const model::Screen& s) {
  std::unordered_map<std::string_view, std::int32_t> order;
  // Units go first because the groups below take their values from this map. Three units without
  // `order` get 1, 2 and 3; a group of the last two then gets 2.
  for (std::size_t i = 0; i < s.units.size(); ++i) {
    const Unit& u = s.units[i];
    order.insert_or_assign(u.id, u.order.value_or(static_cast<std::int32_t>(i + 1)));
  }
  for (const model::Group& g : s.groups) {
    std::optional<std::int32_t> least;
    for (const std::string& m : g.members) {
      // For the first member found, `least` is still empty and value_or() makes the member's own
      // value the start.
      if (const auto it = order.find(m); it != order.end()) least = std::min(least.value_or(it->second), it->second);
    }
    order.insert_or_assign(g.id, least.value_or(0));
  }
  return order;
}

// Finds return flows drawn as forward flow in two ways: by the words of the label, which is an
// error, and by the order of the ends, which is only a warning because the position is a weaker
// sign. One link can cause both.
void rule_t4(const model::Screen& s, TopologyReport& report) {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  const auto order = order_map(s);
  for (const model::Link& l : s.links) {
    const std::string_view label = trim_unicode(l.label);
    const std::string_view kind = trim_unicode(l.kind);
    const std::string_view from = trim_unicode(l.from);
    const std::string_view to = trim_unicode(l.to);
    const bool return_word = std::any_of(std::begin(kReturnFlowWords), std::end(kReturnFlowWords),
                                         [&](std::string_view w) { return includes(label, w); });
    if (return_word && kind == "flow") {
      errors.push_back(fmt::format(
          "连线「{}」({}->{}) 描述为回流/返料/旁路，kind 不能为 flow，应为 return/recycle/bypass", label, from, to));
    }
    const auto f = order.find(from);
    const auto t = order.find(to);
    // Both ends must have a known order, and equal values do not warn. With orders 3 and 1, a flow
    // link from the first to the second does.
    if (kind == "flow" && f != order.end() && t != order.end() && t->second < f->second) {
      warnings.push_back(
          fmt::format("连线 {}->{} 指向更靠前的工序，如属回流/返料建议将 kind 设为 return 或 recycle", from, to));
    }
  }
  rule_result(report, "T4", "回流与返料区分", std::move(errors), std::move(warnings));
}

// The mean of 100 points for a pass, 70 for a warning and none for a failure, with halves rounded
// up: two passes, a warning and a failure give 270 / 4 = 67.5, so 68.
std::uint32_t score_of(const std::vector<TopologyRuleResult>& rules) {
  double points = 0;
  for (const TopologyRuleResult& r : rules) {
    if (r.status == "pass") points += 100;
    if (r.status == "warn") points += 70;
  }
  // The divisor is at least 1, so an empty rule list gives 0 instead of a division by zero.
  const double mean = points / static_cast<double>(std::max<std::size_t>(rules.size(), 1));
  return static_cast<std::uint32_t>(
      std::clamp(std::floor(mean + 0.5), 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace

// Each rule calls this once, also when it found nothing, so that passed rules appear in the report
// and count in the score.
void rule_result(TopologyReport& report, std::string_view id, std::string_view name, std::vector<std::string> errors,
                 std::vector<std::string> warnings) {
  TopologyRuleResult r;
  r.id = std::string(id);
  r.name = std::string(name);
  // Errors outweigh warnings: a rule with both is a "fail".
  r.status = !errors.empty() ? "fail" : !warnings.empty() ? "warn" : "pass";
  // Copied, not moved, because the same strings are moved into the report's own lists further
  // down; findings must be filled before that.
  r.findings = errors;
  r.findings.insert(r.findings.end(), warnings.begin(), warnings.end());
  report.rules.push_back(std::move(r));
  std::move(errors.begin(), errors.end(), std::back_inserter(report.errors));
  std::move(warnings.begin(), warnings.end(), std::back_inserter(report.warnings));
}

TopologyReport topology_check(const model::Screen& screen) {
  TopologyReport report;
  if (std::vector<std::string> problems = validate_screen(screen); !problems.empty()) {
    // A copy, since the same messages are moved into the T0 entry on the next line. T0 appears
    // only in this failure case.
    report.errors = problems;
    report.rules.push_back(TopologyRuleResult{"T0", "模型结构校验", "fail", std::move(problems)});
    report.ok = false;
    report.score = 0;
    return report;
  }
  const Lookups look(screen);
  rule_t1(screen, look, report);
  rule_t2(screen, look, report);
  rule_t3(screen, look, report);
  rule_t4(screen, report);
  run_content_rules(screen, look.archetype, report);
  // Must follow the last rule, as it averages over the rules entered so far.
  report.score = score_of(report.rules);
  // Warnings lower the score but leave the report ok.
  report.ok = report.errors.empty();
  return report;
}

}  // namespace vexa::design
