#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"
#include "vexa-model/src/tag_def.hpp"

// Operations that shape alarm rules on their way into alarms.json. Pure
// functions of their arguments; they read and write no file, hold no state
// and may run on any thread.
namespace vexa::alarm {

// Cleans a rule that arrives from a person or a tool: `id` and `tag`
// trimmed (Unicode white space); `name`, `message` and `device_name` trimmed
// and cut to 200 code points; a blank `group` becomes "工艺越限", another is
// trimmed and cut; a blank device id becomes absent, another is trimmed;
// the entries of `suppress_statuses` (ASCII lower-cased) and `snapshot_tags`
// trimmed, blank ones dropped, sorted by bytes without repeats. Numbers,
// `enabled`, `condition` and `severity` stay. Never fails.
void normalize_rule(model::AlarmRule& rule);

// Every problem of `rule` as a user-facing message, in this order: a blank
// name; a blank tag, or (when `tag_names` is not empty) a trimmed tag that
// is not one of `tag_names`; a threshold that is not finite; a deadband
// that is not finite or below 0; `delay_sec` over 3600; `notify_after_min`
// over 10080. Empty when the rule may be stored. `tag_names` holds the
// names of the tag table exactly as stored; an empty set accepts any tag.
std::vector<std::string> validate_rule(const model::AlarmRule& rule, const std::set<std::string>& tag_names);

// Checks and completes the rule's device: without `device_unit_id` the
// screen id is dropped; without `device_screen_id` it is filled as
// fill_device_screen_ids() does; then the first screen of that id must hold
// a unit of that id, whose `name` becomes a blank `device_name`. None on
// success, else the message naming the unit id ("关联设备「{}」不存在，…").
std::optional<std::string> resolve_rule_device(model::AlarmRule& rule, model::ScreenSet screens);

// "alm_<folded tag>_<hi|lo|eq|ne>", followed by "_2" .. "_999" when the
// plain form is taken (and by higher numbers past that). Folding lower-cases
// ASCII capitals, keeps ASCII small letters and digits and turns every other
// code point into "_". The result is not added to `taken`.
std::string make_rule_id(std::string_view tag, model::AlarmCondition condition, const std::set<std::string>& taken);

// For every rule with a device_unit_id and no device_screen_id: the id of
// the one screen holding a unit of that id; of several (or none) such
// screens, the one whose unit of that id binds the rule's tag (trimmed) in
// a point, when exactly one does. Other rules are left alone.
void fill_device_screen_ids(std::span<model::AlarmRule> rules, model::ScreenSet screens);

// The default high-limit (`hi` present) and low-limit (`lo` above 0) rules
// of the tag table that `existing` does not already cover by (tag,
// condition); ids unique against `existing` and each other. Each rule names
// the first unit (screens, then units, in order) that binds the tag. Tags in
// table order, the high rule of a tag before its low rule.
std::vector<model::AlarmRule> seed_rules_from_tags(std::span<const model::TagDef> tags, model::ScreenSet screens,
                                                   std::span<const model::AlarmRule> existing);

}  // namespace vexa::alarm
