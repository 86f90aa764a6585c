/*
 * Works out which io tags the gateway has to read for a project. Tag names are gathered from the
 * screens and from the enabled alarm rules, history groups and OEE equipment, then expanded
 * through the tag index so that a calculated tag stands for the tags it reads. The result is a
 * set, so a tag used in several places appears once.
 */
#include "vexa-collect/src/gateway_mode.hpp"

#include "vexa-collect/src/screen_status.hpp"
#include "vexa-model/src/screen_points.hpp"

namespace vexa::collect::runtime {

NameSet gateway_read_names(model::ScreenSet screens, const TagIndex& index, const NameSet& calc_names,
                           const std::optional<std::vector<model::AlarmRule>>& alarm_rules,
                           const std::optional<std::vector<model::HistoryGroup>>& history_groups,
                           const std::optional<model::OeeProjectConfig>& oee) {
  // Passes pointers into the optionals, so no list is copied; an empty optional becomes null and
  // adds no names.
  return gateway_read_names(screens, index, calc_names, alarm_rules ? &*alarm_rules : nullptr,
                            history_groups ? &*history_groups : nullptr, oee ? &*oee : nullptr);
}

NameSet gateway_read_names(model::ScreenSet screens, const TagIndex& index, const NameSet& calc_names,
                           const std::vector<model::AlarmRule>* alarm_rules,
                           const std::vector<model::HistoryGroup>* history_groups, const model::OeeProjectConfig* oee) {
  NameSet names;
  std::vector<std::string> named;
  auto add = [&](const std::optional<std::string>& text) {
    if (text) named.push_back(*text);
  };
  for (const model::Screen& screen : screens) {
    // These names go straight into the result, without the table check that the names in `named`
    // pass below.
    names.merge(realtime::screen_bound_tags(screen, calc_names));
    for (const model::ScreenPoint& sp : model::screen_points(screen)) add(sp.point.tag);
    for (const model::Unit& unit : screen.units) add(unit.status_tag);
  }
  if (alarm_rules) {
    for (const model::AlarmRule& rule : *alarm_rules) {
      // A disabled rule adds neither its own tag nor its snapshot tags.
      if (!rule.enabled) continue;
      named.push_back(rule.tag);
      named.insert(named.end(), rule.snapshot_tags.begin(), rule.snapshot_tags.end());
    }
  }
  if (history_groups) {
    for (const model::HistoryGroup& group : *history_groups) {
      if (group.enabled) named.insert(named.end(), group.tags.begin(), group.tags.end());
    }
  }
  if (oee) {
    for (const model::EquipmentOeeConfig& e : oee->equipments) {
      if (!e.enabled) continue;
      // Each signal is optional, and `add` skips those that are not set.
      for (const auto* signal : {&e.run_tag, &e.stop_tag, &e.alarm_tag, &e.output_tag, &e.reject_tag}) add(*signal);
    }
  }
  // The expansion keeps io tags, follows calculated ones and drops the rest
  // of the table; names outside the table are not the gateway's to read.
  for (const std::string& name : expand_tag_refs(std::move(named), index)) {
    // A calculated tag reading two io tags ends up as those two names; the calculated name itself
    // is not added here.
    const auto it = index.find(name);
    if (it != index.end() && it->second->kind == model::TagKind::kIo) names.insert(name);
  }
  return names;
}

}  // namespace vexa::collect::runtime
