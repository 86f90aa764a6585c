#include "vexa-collect/src/reload.hpp"

#include "vexa-core/src/log.hpp"

namespace vexa::collect::runtime {

namespace {

template <typename T>
struct ReloadSlot {
  std::mutex& copy_mutex;
  std::optional<T>& copy;
  std::mutex& error_mutex;
  std::optional<std::string>& error;
  fmt::format_string<std::string&> warning;
};

template <typename T>
std::optional<T> reload(const ReloadSlot<T>& slot, core::Result<T> loaded) {
  if (loaded) {
    {
      std::lock_guard lock(slot.copy_mutex);
      slot.copy = *loaded;
    }
    std::lock_guard lock(slot.error_mutex);
    slot.error.reset();
    return std::move(*loaded);
  }
  std::string text = error_text(loaded.error());
  std::lock_guard error_lock(slot.error_mutex);
  if (slot.error != text) core::log::warn(kRuntimeLog, slot.warning, text);
  slot.error = std::move(text);
  std::lock_guard copy_lock(slot.copy_mutex);
  return slot.copy;
}

template <typename T>
std::optional<std::string> copy_error(std::mutex& mutex, const std::optional<T>& error) {
  std::lock_guard lock(mutex);
  return error;
}

}  // namespace

std::optional<std::vector<model::AlarmRule>> reload_alarm_rules(Runtime& rt, const project::ProjectSnapshot& project) {
  const ReloadSlot<std::vector<model::AlarmRule>> slot{rt.last_alarm_rules_mutex, rt.last_alarm_rules,
                                                      rt.alarm_rules_error_mutex, rt.alarm_rules_load_error,
                                                      "报警规则文件读取失败，沿用上一次的规则：{}"};
  return reload(slot, project.alarm_rules());
}

std::optional<std::vector<model::HistoryGroup>> reload_history_config(Runtime& rt, const project::ProjectSnapshot& project) {
  const ReloadSlot<std::vector<model::HistoryGroup>> slot{rt.last_history_groups_mutex, rt.last_history_groups,
                                                         rt.history_error_mutex, rt.history_load_error,
                                                         "历史归档配置读取失败，沿用上一次配置：{}"};
  return reload(slot, project.history_groups());
}

std::optional<model::OeeProjectConfig> reload_oee_config(Runtime& rt, const project::ProjectSnapshot& project) {
  const ReloadSlot<model::OeeProjectConfig> slot{rt.last_oee_config_mutex, rt.last_oee_config, rt.oee_error_mutex,
                                                rt.oee_load_error, "设备统计配置读取失败，沿用上一次配置：{}"};
  return reload(slot, project.oee());
}

std::optional<std::vector<model::AlarmRule>> reload_alarm_rules(Runtime& rt) {
  return reload_alarm_rules(rt, *rt.project->snapshot());
}
std::optional<std::vector<model::HistoryGroup>> reload_history_config(Runtime& rt) {
  return reload_history_config(rt, *rt.project->snapshot());
}
std::optional<model::OeeProjectConfig> reload_oee_config(Runtime& rt) { return reload_oee_config(rt, *rt.project->snapshot()); }

std::optional<std::string> alarm_rules_error(const Runtime& rt) {
  return copy_error(rt.alarm_rules_error_mutex, rt.alarm_rules_load_error);
}
std::optional<std::string> history_config_error(const Runtime& rt) {
  return copy_error(rt.history_error_mutex, rt.history_load_error);
}
std::optional<std::string> oee_config_error(const Runtime& rt) {
  return copy_error(rt.oee_error_mutex, rt.oee_load_error);
}

}  // namespace vexa::collect::runtime
