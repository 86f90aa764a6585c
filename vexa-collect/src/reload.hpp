#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vexa-collect/src/runtime.hpp"

// Reloads of alarms.json, history.json and oee.json. Each reads the file
// again, keeps the copy as the last good one and clears the failure text;
// on a failure it returns the last good copy (none before the first good
// read), stores the failure text and logs it once per distinct text.
// Thread-safe; the file is read without any lock held (the last good
// copies are one part of the runtime, runtime_parts.hpp).
namespace vexa::collect::runtime {

// Over the project as it is now (rt.project->snapshot()).
std::optional<std::vector<model::AlarmRule>> reload_alarm_rules(Runtime& rt);
std::optional<std::vector<model::HistoryGroup>> reload_history_config(Runtime& rt);
std::optional<model::OeeProjectConfig> reload_oee_config(Runtime& rt);
// Over a snapshot the caller took; read nothing else.
std::optional<std::vector<model::AlarmRule>> reload_alarm_rules(Runtime& rt, const project::ProjectSnapshot& project);
std::optional<std::vector<model::HistoryGroup>> reload_history_config(Runtime& rt,
                                                                      const project::ProjectSnapshot& project);
std::optional<model::OeeProjectConfig> reload_oee_config(Runtime& rt, const project::ProjectSnapshot& project);
// reload_alarm_rules() of `project` shared instead of copied: the same
// pointer for as long as the snapshots keep the same load of the file; null
// when there is no good copy.
SharedAlarmRules shared_alarm_rules(Runtime& rt, const project::ProjectSnapshot& project);
// The same for reload_history_config() and reload_oee_config().
std::shared_ptr<const std::vector<model::HistoryGroup>> shared_history_config(Runtime& rt,
                                                                              const project::ProjectSnapshot& project);
std::shared_ptr<const model::OeeProjectConfig> shared_oee_config(Runtime& rt, const project::ProjectSnapshot& project);

// Copies of the last failure texts; none after a good read.
std::optional<std::string> alarm_rules_error(const Runtime& rt);
std::optional<std::string> history_config_error(const Runtime& rt);
std::optional<std::string> oee_config_error(const Runtime& rt);

}  // namespace vexa::collect::runtime
