/*
 * Holds the rules behind the OEE statistics: which shift an instant falls in, whether a
 * configuration is acceptable, how tag values become on/off signals and production increments, and
 * how equipment reports add up to one summary. The segment tracker builds on the shift, key,
 * signal and counter rules at every tick. Nothing is remembered here: the last counter reading
 * belongs to the caller, who passes it in. Validation only reports problems, while normalization
 * edits the configuration in place.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "vexa-core/src/hhmm.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-history/src/history_time.hpp"
#include "vexa-history/src/oee_store.hpp"

namespace vexa::history {

namespace {

std::int64_t at_minute(const core::CivilDate& date, unsigned minute) {
  return core::local_instant(date, minute).unix_ms;
}

}  // namespace

// The first shift in list order that holds the local minute wins, so order decides between
// overlapping shifts. The start minute is included, the end minute is not. The slot carries the
// date on which the shift began: with 22:00 to 06:00, 02:00 on the 5th belongs to the shift of the
// 4th and ends at 06:00 on the 5th.
ShiftSlot shift_at(std::int64_t now_ms, const std::vector<model::ShiftDef>& shifts) {
  // An instant outside the calendar range is replaced by the current time, not clamped, so the
  // result then depends on the system clock.
  if (now_ms < kMinCalendarMs || now_ms > kMaxCalendarMs) {
    now_ms = core::unix_ms(std::chrono::system_clock::now());
  }
  std::int64_t secs = now_ms / 1000;
  if (now_ms % 1000 < 0) --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  const core::CivilDate today{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                              static_cast<unsigned>(tm.tm_mday)};
  const unsigned m = std::min<unsigned>(static_cast<unsigned>(tm.tm_hour * 60 + tm.tm_min), 1439);
  for (const model::ShiftDef& shift : shifts) {
    const auto s = core::parse_hhmm(shift.start_time);
    const auto e = core::parse_hhmm(shift.end_time);
    // A shift with an unreadable time is passed over, and the remaining shifts can still match.
    if (!s || !e) continue;
    std::optional<core::CivilDate> date;
    std::int64_t end = 0;
    // Equal times mean a shift of a whole day. With 08:00 to 08:00, 07:59 still belongs to
    // yesterday's shift, which ends today at 08:00.
    if (*s == *e) {
      if (m < *s) {
        date = today.minus_days(1);
        end = at_minute(today, *s);
      } else {
        date = today;
        end = at_minute(today.plus_days(1), *s);
      }
    } else if (*s > *e) {
      // The shift crosses midnight: its evening part ends tomorrow, its morning part began
      // yesterday. A minute between end and start leaves `date` empty, so the next shift is tried.
      if (m >= *s) {
        date = today;
        end = at_minute(today.plus_days(1), *e);
      } else if (m < *e) {
        date = today.minus_days(1);
        end = at_minute(today, *e);
      }
    } else if (*s <= m && m < *e) {
      date = today;
      end = at_minute(today, *e);
    }
    if (date) return ShiftSlot{date->to_string(), shift.id, shift.name, end};
  }
  // No shift matched: the slot is dated today and ends at the next local midnight.
  return ShiftSlot{today.to_string(), std::string(kUnscheduledId), std::string(kUnscheduledName),
                   at_minute(today.plus_days(1), 0)};
}

// Gathers the problems instead of stopping at the first, so an empty result means that the
// configuration passed.
std::vector<std::string> validate_oee_config(const model::OeeProjectConfig& config,
                                             const std::set<std::string, std::less<>>& tag_names) {
  std::vector<std::string> problems;
  if (config.shifts.empty()) problems.emplace_back("至少需要配置 1 个班次");
  // Holds views into `config.shifts`, which outlives the set. The ids are trimmed before they are
  // compared, so "A" and " A " are duplicates.
  std::unordered_set<std::string_view> shift_ids;
  for (const model::ShiftDef& shift : config.shifts) {
    const std::string_view id = core::trim_unicode(shift.id);
    if (id.empty()) {
      problems.emplace_back("班次 ID 不能为空");
    } else if (!shift_ids.insert(id).second) {
      problems.push_back(fmt::format("班次 ID「{}」重复", shift.id));
    }
    if (core::trim_unicode(shift.name).empty()) problems.push_back(fmt::format("班次「{}」名称不能为空", shift.id));
    if (!core::parse_hhmm(shift.start_time)) {
      problems.push_back(fmt::format("班次「{}」开始时间格式无效（需 HH:MM）", shift.name));
    }
    if (!core::parse_hhmm(shift.end_time)) {
      problems.push_back(fmt::format("班次「{}」结束时间格式无效（需 HH:MM）", shift.name));
    }
  }
  if (config.retention_days < 7 || config.retention_days > 3650) {
    problems.emplace_back("设备状态统计保留天数需在 7 至 3650 天之间");
  }
  std::unordered_set<std::string> keys;
  for (const model::EquipmentOeeConfig& eq : config.equipments) {
    if (core::trim_unicode(eq.screen_id).empty() || core::trim_unicode(eq.unit_id).empty()) {
      problems.push_back(fmt::format("设备「{}」缺少画面 ID 或设备 ID", eq.device_name));
    } else {
      std::string key = equipment_key(eq);
      if (!keys.insert(key).second) problems.push_back(fmt::format("设备配置重复：{}", key));
    }
    if (!std::isfinite(eq.ideal_cycle_sec) || !(eq.ideal_cycle_sec > 0)) {
      problems.push_back(fmt::format("设备「{}」理论节拍必须大于 0", eq.device_name));
    }
    // NaN compares false with both bounds and would pass without the isfinite test. Both 0 and
    // 1440, a full day, are accepted.
    if (!std::isfinite(eq.planned_run_min) || eq.planned_run_min < 0 || eq.planned_run_min > 1440) {
      problems.push_back(fmt::format("设备「{}」单班计划运行时间需在 0..=1440 分钟", eq.device_name));
    }
    if (!std::isfinite(eq.planned_output) || eq.planned_output < 0) {
      problems.push_back(fmt::format("设备「{}」计划产量不能为负数", eq.device_name));
    }
    // Without known tag names there is nothing to compare with, so an empty set turns the signal
    // check off instead of reporting each tag as absent.
    if (tag_names.empty()) continue;
    const std::pair<const std::optional<std::string>*, std::string_view> signals[] = {
        {&eq.run_tag, "运行信号点"},      {&eq.stop_tag, "停机信号点"}, {&eq.alarm_tag, "报警信号点"},
        {&eq.output_tag, "产量计数器点"}, {&eq.reject_tag, "不良数点"},
    };
    for (const auto& [tag, label] : signals) {
      if (!*tag) continue;
      const std::string_view name = core::trim_unicode(**tag);
      // A blank tag counts as not configured, just like an unset one.
      if (name.empty() || tag_names.contains(name)) continue;
      problems.push_back(fmt::format("设备「{}」的{}「{}」不在点表中", eq.device_name, label, name));
    }
  }
  return problems;
}

namespace {

constexpr std::size_t kMaxShiftChars = 40;
constexpr std::size_t kMaxDeviceNameChars = 80;

std::string trimmed_cut(std::string_view s, std::size_t n) {
  return std::string(core::first_chars(core::trim_unicode(s), n));
}

void trim_in_place(std::string& s) { s = std::string(core::trim_unicode(s)); }

// A blank tag becomes unset, so that "no signal" has a single form after normalization.
void trim_signal(std::optional<std::string>& tag) {
  if (!tag) return;
  trim_in_place(*tag);
  if (tag->empty()) tag.reset();
}

}  // namespace

void normalize_oee_config(model::OeeProjectConfig& config) {
  for (model::ShiftDef& shift : config.shifts) {
    shift.id = trimmed_cut(shift.id, kMaxShiftChars);
    shift.name = trimmed_cut(shift.name, kMaxShiftChars);
    trim_in_place(shift.start_time);
    trim_in_place(shift.end_time);
  }
  for (model::EquipmentOeeConfig& eq : config.equipments) {
    trim_in_place(eq.screen_id);
    trim_in_place(eq.unit_id);
    // Must follow the two trims, or the key would keep the blanks around the ids. Whatever id the
    // equipment had before is overwritten.
    eq.id = equipment_key(eq);
    eq.device_name = trimmed_cut(eq.device_name, kMaxDeviceNameChars);
    for (std::optional<std::string>* tag : {&eq.run_tag, &eq.stop_tag, &eq.alarm_tag, &eq.output_tag, &eq.reject_tag}) {
      trim_signal(*tag);
    }
  }
}

// Screen "s1" and unit "u2" give "s1/u2". The ids are joined as they stand, without trimming. The
// tracker looks up device statuses and alarms by this text, so their keys must have the same form.
std::string equipment_key(const model::EquipmentOeeConfig& equipment) {
  std::string key;
  key.reserve(equipment.screen_id.size() + 1 + equipment.unit_id.size());
  key.append(equipment.screen_id).append("/").append(equipment.unit_id);
  return key;
}

namespace {

// The good value of a set, non-blank signal or counter tag, else none.
const model::PointValue* good_value(const std::optional<std::string>& tag, const model::TagValueMap& values) {
  if (!tag) return nullptr;
  const std::string_view name = core::trim_unicode(*tag);
  if (name.empty()) return nullptr;
  const auto found = values.find(name);
  if (found == values.end() || found->second.quality != model::Quality::kGood || !found->second.value) return nullptr;
  // Points into `values`, so the result is usable only while that map stays unchanged.
  return &*found->second.value;
}

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters stay intact and the locale
// plays no part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// A missing, valueless or not good reading counts as off. Numbers and texts follow different
// rules: the number 2 or -1 is on, while the text "2" is off because only the listed words count.
bool signal_is_on(const std::optional<std::string>& tag, const model::TagValueMap& values) {
  const model::PointValue* value = good_value(tag, values);
  if (!value) return false;
  if (const bool* b = std::get_if<bool>(&value->v)) return *b;
  // The small tolerance treats floating-point residue around zero as off.
  if (const double* d = std::get_if<double>(&value->v)) return std::isfinite(*d) && std::fabs(*d) > 1e-9;
  if (const std::string* s = std::get_if<std::string>(&value->v)) {
    const std::string word = ascii_lower(core::trim_unicode(*s));
    return word == "1" || word == "on" || word == "run" || word == "true" || word == "alarm";
  }
  return false;
}

// Turns a running counter into the increment since the last accepted reading, which it keeps in
// `last`. The first reading only sets the baseline. A reading that is not good, not a double or
// negative yields 0 and leaves `last` alone, so the next accepted one also books what was produced
// meanwhile. Readings of 100, 103 and 2 give 0, 3 and 2: a drop is taken as a restart from zero.
double counter_delta(const std::optional<std::string>& tag, const model::TagValueMap& values,
                     std::optional<double>& last) {
  const model::PointValue* value = good_value(tag, values);
  if (!value) return 0;
  const double* d = std::get_if<double>(&value->v);
  if (!d || !std::isfinite(*d) || *d < 0) return 0;
  const std::optional<double> previous = last;
  last = *d;
  if (!previous) return 0;
  return *d >= *previous ? *d - *previous : *d;
}

double round2(double x) { return std::round(x * 100.0) / 100.0; }

namespace {

double clamp01(double x) { return std::min(std::max(x, 0.0), 1.0); }

}  // namespace

// Availability and OEE are plain means in which each equipment weighs the same, while performance
// is averaged only over the reports that have one: 0.8 and none give 0.8, not 0.4. An empty list
// returns the default overview before any division by its size.
OeeOverview summarize_reports(const std::vector<EquipmentOeeReport>& records) {
  OeeOverview o;
  if (records.empty()) return o;
  o.equipment_count = records.size();
  double availability = 0, oee = 0, performance = 0, actual = 0, good = 0, planned = 0;
  std::uint64_t with_performance = 0;
  bool any_counter = false;
  for (const EquipmentOeeReport& r : records) {
    if (r.current_status == "run") ++o.running_now;
    if (r.current_status == "alarm") ++o.alarm_now;
    availability += r.availability;
    oee += r.oee;
    if (r.performance) {
      performance += *r.performance;
      ++with_performance;
    }
    o.total_run_sec += r.run_sec;
    o.total_stop_sec += r.stop_sec;
    o.total_alarm_sec += r.alarm_sec;
    // Planned output is added under the same condition as actual output, so the plan of an
    // equipment without a counter does not lower the achievement rate.
    if (r.has_output_counter) {
      any_counter = true;
      actual += r.actual_output;
      good += r.good_output;
      planned += r.planned_output;
    }
  }
  const auto n = static_cast<double>(records.size());
  o.availability = round4(availability / n);
  o.oee = round4(oee / n);
  if (with_performance > 0) o.performance = round4(performance / static_cast<double>(with_performance));
  // Weighted by output, not averaged: 90 good of 100 and 10 of 10 give 100/110, about 0.909,
  // rather than 0.95. With no output the rate is 1, which also avoids dividing by zero.
  o.quality_rate = actual <= 0 ? 1.0 : round4(clamp01(good / actual));
  // Not clamped, so output above the plan gives a rate above 1.
  if (any_counter && planned > 0) o.achievement_rate = round4(actual / planned);
  o.total_output = round2(actual);
  o.total_planned_output = round2(planned);
  return o;
}

}  // namespace vexa::history
