/*
 * Passes the alarm rules, history groups and OEE settings of a project snapshot through
 * rt.last_good, which determines what the caller gets and supplies the error texts. The reload
 * functions return a value of their own, the shared functions a shared pointer. The overloads
 * without a snapshot take one from rt.project and call the others.
 */
#include "vexa-collect/src/reload.hpp"

#include "vexa-project/src/project_source.hpp"

namespace vexa::collect::runtime {

std::optional<std::vector<model::AlarmRule>> reload_alarm_rules(Runtime& rt, const project::ProjectSnapshot& project) {
  return rt.last_good.keep_alarm_rules(project.alarm_rules());
}

SharedAlarmRules shared_alarm_rules(Runtime& rt, const project::ProjectSnapshot& project) {
  return rt.last_good.share_alarm_rules(project.shared_alarm_rules());
}

std::shared_ptr<const std::vector<model::HistoryGroup>> shared_history_config(Runtime& rt,
                                                                              const project::ProjectSnapshot& project) {
  return rt.last_good.share_history_groups(project.shared_history_groups());
}

std::shared_ptr<const model::OeeProjectConfig> shared_oee_config(Runtime& rt, const project::ProjectSnapshot& project) {
  return rt.last_good.share_oee(project.shared_oee());
}

std::optional<std::vector<model::HistoryGroup>> reload_history_config(Runtime& rt,
                                                                      const project::ProjectSnapshot& project) {
  return rt.last_good.keep_history_groups(project.history_groups());
}

std::optional<model::OeeProjectConfig> reload_oee_config(Runtime& rt, const project::ProjectSnapshot& project) {
  return rt.last_good.keep_oee(project.oee());
}

std::optional<std::vector<model::AlarmRule>> reload_alarm_rules(Runtime& rt) {
  // Each of these overloads takes a snapshot of its own, so a caller that needs several parts from
  // one state of the project should pass one snapshot to the overloads above.
  return reload_alarm_rules(rt, *rt.project->snapshot());
}
std::optional<std::vector<model::HistoryGroup>> reload_history_config(Runtime& rt) {
  return reload_history_config(rt, *rt.project->snapshot());
}
std::optional<model::OeeProjectConfig> reload_oee_config(Runtime& rt) {
  return reload_oee_config(rt, *rt.project->snapshot());
}

// Takes no snapshot: the text is the one rt.last_good holds at the time of the call.
std::optional<std::string> alarm_rules_error(const Runtime& rt) { return rt.last_good.alarm_rules_error(); }
std::optional<std::string> history_config_error(const Runtime& rt) { return rt.last_good.history_error(); }
std::optional<std::string> oee_config_error(const Runtime& rt) { return rt.last_good.oee_error(); }

}  // namespace vexa::collect::runtime
