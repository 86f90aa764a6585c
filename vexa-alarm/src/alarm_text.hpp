#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vexa-model/src/alarm_rule.hpp"

// The texts that the alarm engine writes into its records. Pure functions;
// any thread.
namespace vexa::alarm::engine {

// A number in an alarm message: the whole number when x is within 1e-9 of
// it (80, 1000000000000), else three decimals without trailing zeros and
// point (12.346, -0); "NaN", "inf", "-inf".
std::string format_alarm_number(double x);

// The local time text "%Y-%m-%d %H:%M:%S" of an instant in ms since the Unix
// epoch (seconds by floor division); the decimal text of `ms` for an instant
// that the calendar cannot show.
std::string format_local_time(std::int64_t ms);

// A text that an operator typed, as it is stored: trimmed of Unicode white
// space and cut to its first 200 code points.
std::string operator_text(std::string_view typed);

// The person of an acknowledgement or a shelve: operator_text(), "值班员"
// when that is empty.
std::string operator_name(std::string_view typed);

// The message of a new alarm of `rule` raised at `value`: the rule's own
// message when it is not blank, else "[device ]name（触发 v unit，限值 t
// unit）", the device name left out when empty or when the name begins with it.
std::string alarm_message(const model::AlarmRule& rule, double value, std::string_view unit);

}  // namespace vexa::alarm::engine
