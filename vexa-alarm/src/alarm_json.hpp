#pragma once

#include <type_traits>

#include "vexa-alarm/src/alarm_records.hpp"
#include "vexa-core/src/json_document.hpp"

// The JSON forms in which active alarms, recovered alarms and shelves leave
// the server (REST answers and MCP results), members in declared order.
namespace vexa::alarm::engine {

// Every member; `device_screen_id` and `device_unit_id` null when absent.
const core::json::RecordOf<ActiveAlarm>& json_record(std::type_identity<ActiveAlarm>);
// No device ids, current value, instants in ms or notification members;
// `recover_value` null when absent.
const core::json::RecordOf<AlarmHistoryRecord>& json_record(std::type_identity<AlarmHistoryRecord>);
const core::json::RecordOf<AlarmShelve>& json_record(std::type_identity<AlarmShelve>);

}  // namespace vexa::alarm::engine
