#pragma once

#include "vexa-model/src/model_base.hpp"
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_document.hpp"

// The alarm rule record of alarms.json, shared by the alarm engine, the tag
// model's references and the project store. Reading checks only the JSON
// form of each value; the rules on the values belong to the alarm library.
namespace vexa::model {

// How a tag's value is compared with a rule's threshold.
enum class AlarmCondition : std::uint8_t { kHigh, kLow, kEqual, kNotEqual };
// The severity of a raised alarm, in rank order (critical the highest).
enum class AlarmSeverity : std::uint8_t { kLow, kMedium, kHigh, kCritical };

inline constexpr std::string_view kAlarmConditionWords[] = {"high", "low", "equal", "not_equal"};
inline constexpr std::string_view kAlarmSeverityWords[] = {"low", "medium", "high", "critical"};
inline std::span<const std::string_view> json_words(std::type_identity<AlarmCondition>) { return kAlarmConditionWords; }
inline std::span<const std::string_view> json_words(std::type_identity<AlarmSeverity>) { return kAlarmSeverityWords; }

// A new text "工艺越限", the group of a rule read without one.
std::string default_alarm_group();
// The device statuses that silence a rule read without its own list:
// stop, standby, changeover, maint, fault, offline.
std::vector<std::string> default_suppress_statuses();

// One alarm rule, a plain value. Members in declared order, the order of the
// keys in every written form and of the positional JSON form.
struct AlarmRule {
  std::string id;
  std::string name;
  std::string tag;
  AlarmCondition condition = AlarmCondition::kHigh;
  double threshold = 0.0;
  double deadband = 0.0;
  std::uint32_t delay_sec = 0;
  AlarmSeverity severity = AlarmSeverity::kMedium;
  std::string group = default_alarm_group();
  std::string message;
  bool enabled = true;
  std::optional<std::string> device_screen_id;  // left out of the JSON when absent
  std::optional<std::string> device_unit_id;
  std::string device_name;
  std::vector<std::string> suppress_statuses = default_suppress_statuses();
  std::vector<std::string> snapshot_tags;
  std::uint32_t notify_after_min = 0;
  std::uint32_t notify_cooldown_min = 30;

  friend bool operator==(const AlarmRule&, const AlarmRule&) = default;
};

// Object or positional form; `id`, `name`, `tag` and `threshold` required.
const json::RecordOf<AlarmRule>& json_record(std::type_identity<AlarmRule>);

// The rule list of alarms.json, from text known to be UTF-8, respectively
// from raw bytes whose strings must be UTF-8; rules in document order.
json::ReadResult<std::vector<AlarmRule>> read_rule_json_slice(std::string_view text);
json::ReadResult<std::vector<AlarmRule>> read_rule_json_str(std::string_view bytes);

// The text of alarms.json without its final line feed, rules in the given
// order; an empty list is "[]".
std::string serialize_rule_pretty(std::span<const AlarmRule> rules);
// One rule without white space.
std::string serialize_rule_compact(const AlarmRule& rule);

// A severity typed by a person or stored as text: trimmed (Unicode white
// space), ASCII letters lower-cased; "low"/"提示", "high"/"严重" and
// "critical"/"紧急" give theirs, every other text `medium`. Never fails.
AlarmSeverity parse_severity_text(std::string_view text);

}  // namespace vexa::model
