#pragma once

#include "vexa-model/src/model_base.hpp"
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/unordered/unordered_flat_map.hpp>

#include "vexa-model/src/point_value.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_value.hpp"

namespace vexa::model {

// What an equipment unit is doing: the closed set of device statuses. A
// unit's `status` text may hold other words (the electrical states of a
// breaker, "closed", "open", "racked_out"); those are no device status.
enum class DeviceStatus : std::uint8_t { kRun, kStop, kStandby, kFault, kMaint, kChangeover, kOffline };

// The device status words, in the order of DeviceStatus and in which
// refusals list them.
inline constexpr std::array<std::string_view, 7> kDeviceStatusWords = {"run",   "stop",       "standby", "fault",
                                                                       "maint", "changeover", "offline"};

inline std::span<const std::string_view> json_words(std::type_identity<DeviceStatus>) { return kDeviceStatusWords; }
constexpr std::string_view word(DeviceStatus s) { return kDeviceStatusWords[static_cast<std::size_t>(s)]; }

// The device status a stored or sent word names: white space around it
// ignored and ASCII letters folded, so "STOP" and " Stop " are stop; none
// for any other text. The one way a status word becomes a DeviceStatus.
std::optional<DeviceStatus> device_status_of(std::string_view text);

// True for one of kDeviceStatusWords exactly (lower case, no white space):
// the form a value map stores.
bool is_device_status_word(std::string_view word);

// Whether a unit in `status` is halted: every status but run. A halted unit
// shows none of its frame's alarm marks, and its simulated values rest.
constexpr bool is_halted(DeviceStatus status) { return status != DeviceStatus::kRun; }

// "<screen id>/<unit id>" (device_key) -> the unit's current device status;
// a unit whose status is no device status has no entry.
using DeviceStatusMap = boost::unordered_flat_map<std::string, DeviceStatus, TextHash, std::equal_to<>>;

// The key of a device in the device statuses and the device list: the
// screen id, "/" and the unit id ("line-1/p1").
std::string device_key(std::string_view screen_id, std::string_view unit_id);

// The device status that a live value of a unit's status tag means. With a
// non-empty `status_map` the status named (device_status_of) by the word of
// the first map entry whose trimmed key equals a text of the value (a number
// as its decimal text, an integer without ".0"; a boolean as "true"/"false",
// then "1"/"0"; a text trimmed), else none. Without a map: 0 is stop, any
// other number run; true run, false stop; a text that is one of the seven
// status words in any letter case gives that status. Null, non-finite
// numbers and other texts give none. Pure.
std::optional<DeviceStatus> device_status_from_value(const Unit& unit, const PointValue& value);

}  // namespace vexa::model
