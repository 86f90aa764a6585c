#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"

// Operations that shape alarm rules on their way into alarms.json. Pure
// functions of their arguments; they read and write no file, hold no state
// and may run on any thread.
namespace vexa::alarm {

// "alm_<folded tag>_<hi|lo|eq|ne>", followed by "_2" .. "_999" when the
// plain form is taken (and by higher numbers past that). Folding lower-cases
// ASCII capitals, keeps ASCII small letters and digits and turns every other
// code point into "_". The result is not added to `taken`.
std::string make_rule_id(std::string_view tag, model::AlarmCondition condition, const std::set<std::string>& taken);

// For every rule with a device_unit_id and no device_screen_id: the id of
// the one screen holding a unit of that id; of several (or none) such
// screens, the one whose unit of that id binds the rule's tag (trimmed) in
// a point, when exactly one does. Other rules are left alone.
void fill_device_screen_ids(std::span<model::AlarmRule> rules, std::span<const model::Screen> screens);

// The default high-limit (`hi` present) and low-limit (`lo` above 0) rules
// of the tag table that `existing` does not already cover by (tag,
// condition); ids unique against `existing` and each other. Each rule names
// the first unit (screens, then units, in order) that binds the tag. Tags in
// table order, the high rule of a tag before its low rule.
std::vector<model::AlarmRule> seed_rules_from_tags(std::span<const model::TagDef> tags,
                                                  std::span<const model::Screen> screens,
                                                  std::span<const model::AlarmRule> existing);

}  // namespace vexa::alarm
