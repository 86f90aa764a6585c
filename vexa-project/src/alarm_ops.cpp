#include "vexa-project/src/alarm_ops.hpp"

#include <algorithm>
#include <cassert>
#include <memory>
#include <set>
#include <span>

#include <fmt/format.h>

#include "vexa-alarm/src/rules.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-model/src/device_status.hpp"
#include "vexa-project/src/change_steps.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {

namespace {

std::unexpected<OpError> refuse(std::string message, core::ErrorKind kind) {
  return project::refuse(core::Error(std::move(message), kind));
}

std::unexpected<OpError> rejected(std::vector<std::string> problems) {
  return project::refuse(OpError::rejected(std::move(problems)));
}

// A store failure: its message and causes, always a server-side failure.
std::unexpected<OpError> failed(const core::Error& error) {
  core::Error e = error;
  e.with_kind(core::ErrorKind::kInternal);
  return project::refuse(std::move(e));
}

std::unexpected<OpError> unknown_rule(std::string_view id) {
  return refuse(fmt::format("找不到报警规则：{}", id), core::ErrorKind::kNotFound);
}

// The screens of `snap`; none when they cannot be read.
model::ScreenSet screens_or_none(const ProjectSnapshot& snap) {
  return snap.screens ? model::ScreenSet(*snap.screens) : model::ScreenSet();
}

// Normalises, validates and resolves the device of a rule from a request:
// the checks that come before the rule list is looked at.
AlarmOpResult<void> check_rule(const ProjectSnapshot& snap, model::AlarmRule& rule) {
  const auto& tags = snap.tags();
  if (!tags) return failed(tags.error());
  std::set<std::string> names;
  for (const model::TagDef& t : *tags) names.insert(t.name);
  std::vector<std::string> problems = alarm::validate_rule(rule, names);
  if (!problems.empty()) return rejected(std::move(problems));
  if (auto device = alarm::resolve_rule_device(rule, screens_or_none(snap))) return rejected({std::move(*device)});
  return {};
}

std::vector<model::AlarmRule>::iterator find_rule(std::vector<model::AlarmRule>& rules, std::string_view id) {
  return std::find_if(rules.begin(), rules.end(), [id](const model::AlarmRule& r) { return r.id == id; });
}

AlarmOpResult<void> save_rules(ChangeSink& sink, std::vector<model::AlarmRule> rules) {
  auto saved = sink.alarm_rules(std::move(rules));
  if (!saved) return failed(saved.error());
  return {};
}

// The value map of a binding as it is stored, or its first refusal.
AlarmOpResult<std::map<std::string, std::string>> cleaned_status_map(const std::map<std::string, std::string>& given) {
  std::map<std::string, std::string> out;
  for (const auto& [raw_key, raw_value] : given) {
    const std::string key(core::trim_unicode(raw_key));
    if (key.empty()) continue;
    if (core::char_count(key) > kMaxStatusKeyChars) {
      return rejected({fmt::format("状态值「{}」太长（最多 {} 个字符）", key, kMaxStatusKeyChars)});
    }
    std::string word = core::ascii_lower(core::trim_unicode(raw_value));
    if (!model::is_device_status_word(word)) {
      return rejected({fmt::format("状态值「{}」对应的「{}」不是有效设备状态，可选：{}", key, word,
                                   fmt::join(model::kDeviceStatusWords, "/"))});
    }
    out.insert_or_assign(key, std::move(word));
  }
  if (out.size() > kMaxStatusMapEntries) return rejected({fmt::format("值映射最多 {} 项", kMaxStatusMapEntries)});
  return out;
}

bool tag_table_has(const ProjectSnapshot& snap, std::string_view tag) {
  const auto& tags = snap.tags();
  if (!tags) return false;
  return std::any_of(tags->begin(), tags->end(), [tag](const model::TagDef& t) { return t.name == tag; });
}

}  // namespace

namespace steps {

OpResult<model::AlarmRule> create_alarm_rule(const ProjectSnapshot& snap, ChangeSink& sink, model::AlarmRule rule) {
  alarm::normalize_rule(rule);
  if (auto checked = check_rule(snap, rule); !checked) return std::unexpected(std::move(checked.error()));
  const auto& loaded = snap.alarm_rules();
  if (!loaded) return failed(loaded.error());
  std::vector<model::AlarmRule> rules = *loaded;
  std::set<std::string> ids;
  for (const model::AlarmRule& r : rules) ids.insert(r.id);
  if (rule.id.empty()) {
    rule.id = alarm::make_rule_id(rule.tag, rule.condition, ids);
  } else if (ids.contains(rule.id)) {
    return refuse(fmt::format("报警规则 ID「{}」已存在", rule.id), core::ErrorKind::kConflict);
  }
  rules.push_back(rule);
  if (auto saved = save_rules(sink, std::move(rules)); !saved) return std::unexpected(std::move(saved.error()));
  return rule;
}

OpResult<model::AlarmRule> update_alarm_rule(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view id,
                                             model::AlarmRule rule) {
  alarm::normalize_rule(rule);
  rule.id = std::string(id);
  if (auto checked = check_rule(snap, rule); !checked) return std::unexpected(std::move(checked.error()));
  const auto& loaded = snap.alarm_rules();
  if (!loaded) return failed(loaded.error());
  std::vector<model::AlarmRule> rules = *loaded;
  const auto it = find_rule(rules, id);
  if (it == rules.end()) return unknown_rule(id);
  *it = rule;
  if (auto saved = save_rules(sink, std::move(rules)); !saved) return std::unexpected(std::move(saved.error()));
  return rule;
}

OpResult<change::RuleUpserted> upsert_alarm_rule(const ProjectSnapshot& snap, ChangeSink& sink, model::AlarmRule rule) {
  // A rule whose id names a rule replaces it, checked as an update; any other
  // is added, checked as a create (a blank id is made then).
  const auto& loaded = snap.alarm_rules();
  if (!loaded) return failed(loaded.error());
  const std::string id(core::trim_unicode(rule.id));
  const bool exists = !id.empty() && std::any_of(loaded->begin(), loaded->end(),
                                                 [&id](const model::AlarmRule& r) { return r.id == id; });
  auto saved =
      exists ? update_alarm_rule(snap, sink, id, std::move(rule)) : create_alarm_rule(snap, sink, std::move(rule));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return change::RuleUpserted{std::move(*saved), exists};
}

OpResult<model::AlarmRule> delete_alarm_rule(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view id) {
  const auto& loaded = snap.alarm_rules();
  if (!loaded) return failed(loaded.error());
  std::vector<model::AlarmRule> rules = *loaded;
  const auto it = find_rule(rules, id);
  if (it == rules.end()) return unknown_rule(id);
  model::AlarmRule removed = std::move(*it);
  rules.erase(it);
  if (auto saved = save_rules(sink, std::move(rules)); !saved) return std::unexpected(std::move(saved.error()));
  return removed;
}

OpResult<AlarmSeedOutcome> seed_alarm_rules(const ProjectSnapshot& snap, ChangeSink& sink) {
  const auto& tags = snap.tags();
  if (!tags) return failed(tags.error());
  if (!snap.screens) return failed(snap.screens.error());
  const auto& loaded = snap.alarm_rules();
  if (!loaded) return failed(loaded.error());
  std::vector<model::AlarmRule> added = alarm::seed_rules_from_tags(*tags, *snap.screens, *loaded);
  const AlarmSeedOutcome outcome{added.size(), loaded->size() + added.size()};
  if (added.empty()) return outcome;
  std::vector<model::AlarmRule> rules = *loaded;
  rules.insert(rules.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  if (auto saved = save_rules(sink, std::move(rules)); !saved) return std::unexpected(std::move(saved.error()));
  return outcome;
}

OpResult<std::string> bind_device_status(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view screen_id,
                                         std::string_view unit_id, const std::optional<std::string>& status_tag,
                                         const std::map<std::string, std::string>& status_map) {
  const std::string tag(core::trim_unicode(status_tag.value_or("")));
  auto map = cleaned_status_map(status_map);
  if (!map) return std::unexpected(std::move(map.error()));
  if (!tag.empty() && !tag_table_has(snap, tag)) {
    return rejected({fmt::format("运行状态点「{}」不在点表中，请先在点表页创建", tag)});
  }
  // The snapshot refuses an id outside the screen-id rule before any path
  // is built: such an id names no screen.
  auto loaded = snap.screen(screen_id);
  if (!loaded) return failed(loaded.error());
  if (!*loaded) return refuse(fmt::format("找不到画面：{}", screen_id), core::ErrorKind::kNotFound);
  model::Screen screen = **loaded;
  const auto unit = std::find_if(screen.units.begin(), screen.units.end(),
                                 [unit_id](const model::Unit& u) { return u.id == unit_id; });
  if (unit == screen.units.end()) {
    return refuse(fmt::format("画面「{}」里找不到设备：{}", screen_id, unit_id), core::ErrorKind::kNotFound);
  }
  if (tag.empty()) {
    unit->status_tag.reset();
    unit->status_map.clear();
  } else {
    unit->status_tag = tag;
    unit->status_map = std::move(*map);
  }
  std::string key = model::device_key(screen.id, unit->id);
  auto saved = sink.screen(screen);
  if (!saved) return failed(saved.error());
  return key;
}

}  // namespace steps

AlarmOpResult<model::AlarmRule> create_alarm_rule(const ProjectStore& store,
                                                  [[maybe_unused]] const core::AsyncMutex::Guard& write_lock,
                                                  model::AlarmRule rule) {
  assert(write_lock && "rule changes run under the project write lock");
  StoreSink sink(store);
  return steps::create_alarm_rule(*store.snapshot(), sink, std::move(rule));
}

AlarmOpResult<model::AlarmRule> update_alarm_rule(const ProjectStore& store,
                                                  [[maybe_unused]] const core::AsyncMutex::Guard& write_lock,
                                                  std::string_view id, model::AlarmRule rule) {
  assert(write_lock && "rule changes run under the project write lock");
  StoreSink sink(store);
  return steps::update_alarm_rule(*store.snapshot(), sink, id, std::move(rule));
}

AlarmOpResult<model::AlarmRule> delete_alarm_rule(const ProjectStore& store,
                                                  [[maybe_unused]] const core::AsyncMutex::Guard& write_lock,
                                                  std::string_view id) {
  assert(write_lock && "rule changes run under the project write lock");
  StoreSink sink(store);
  return steps::delete_alarm_rule(*store.snapshot(), sink, id);
}

AlarmOpResult<AlarmSeedOutcome> seed_alarm_rules(const ProjectStore& store,
                                                 [[maybe_unused]] const core::AsyncMutex::Guard& write_lock) {
  assert(write_lock && "rule changes run under the project write lock");
  StoreSink sink(store);
  return steps::seed_alarm_rules(*store.snapshot(), sink);
}

AlarmOpResult<std::string> bind_device_status(const ProjectStore& store,
                                              [[maybe_unused]] const core::AsyncMutex::Guard& write_lock,
                                              std::string_view screen_id, std::string_view unit_id,
                                              const std::optional<std::string>& status_tag,
                                              const std::map<std::string, std::string>& status_map) {
  assert(write_lock && "binding changes run under the project write lock");
  StoreSink sink(store);
  return steps::bind_device_status(*store.snapshot(), sink, screen_id, unit_id, status_tag, status_map);
}

}  // namespace vexa::project
