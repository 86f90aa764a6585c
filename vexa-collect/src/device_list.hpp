#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"

// The device list: every unit of the given screens with its configured
// status, its status binding and the status it has in the screen's latest
// live frame.
namespace vexa::collect {

class Runtime;

// One unit of the device list; owns copies of its texts.
struct DeviceStatusEntry {
  std::string key;  // "<screen id>/<unit id>"
  std::string unit_id;
  std::string name;
  std::string screen_id;
  std::string screen_title;
  std::string configured_status;  // the unit's `status`
  // The unit's status in the screen's latest frame; `configured_status`
  // while the screen has no frame or the frame no state for the unit.
  std::string current_status;
  std::optional<std::string> status_tag;          // written as null when absent
  std::map<std::string, std::string> status_map;  // always written, {} when empty
  friend bool operator==(const DeviceStatusEntry&, const DeviceStatusEntry&) = default;
};

// The direct form: members in declared order (compact writers).
const core::json::RecordOf<DeviceStatusEntry>& json_record(std::type_identity<DeviceStatusEntry>);
// The value form: the same members in byte order of their names.
core::json::Value device_status_value(const DeviceStatusEntry& entry);

namespace runtime {

// One entry per unit of `screens`, screens in the given order, units in
// document order; nothing filtered or sorted. The collect-state lock is taken
// once per unit, for its lookup alone, so one list may mix the frames of two
// passes. Thread-safe; never fails.
std::vector<DeviceStatusEntry> device_status_list(const Runtime& rt, model::ScreenSet screens);

}  // namespace runtime
}  // namespace vexa::collect
