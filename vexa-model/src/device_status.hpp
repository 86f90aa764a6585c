#pragma once

#include "vexa-model/src/model_base.hpp"
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-model/src/point_value.hpp"
#include "vexa-model/src/screen.hpp"

namespace vexa::model {

// The device status words, in the order in which refusals list them.
inline constexpr std::array<std::string_view, 7> kDeviceStatusWords = {"run",   "stop",       "standby", "fault",
                                                                      "maint", "changeover", "offline"};

// True for one of kDeviceStatusWords (exact, lower case).
bool is_device_status_word(std::string_view word);

// The key of a device in the device statuses and the device list: the
// screen id, "/" and the unit id ("line-1/p1").
std::string device_key(std::string_view screen_id, std::string_view unit_id);

// The equipment status word that a live value of a unit's status tag means.
// With a non-empty `status_map` the trimmed word of the first map entry whose
// trimmed key equals a text of the value (a number as its decimal text, an
// integer without ".0"; a boolean as "true"/"false", then "1"/"0"; a text
// trimmed), else none. Without a map: 0 is "stop", any other number "run";
// true "run", false "stop"; a text that is one of the seven status words in
// any letter case gives that word. Null, non-finite numbers and other texts
// give none. Pure.
std::optional<std::string> status_word_from_value(const Unit& unit, const PointValue& value);

}  // namespace vexa::model
