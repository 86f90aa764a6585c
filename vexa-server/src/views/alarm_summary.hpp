#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "vexa-alarm/src/alarm_records.hpp"
#include "vexa-core/src/json_document.hpp"

// The counts of the alarms in force, as the alarm page and the alarm tool
// report them. Pure; any thread.
namespace vexa::server::views {

struct AlarmSummary {
  std::uint64_t active = 0;
  std::uint64_t unacked = 0;
  std::uint64_t critical = 0;
  std::uint64_t high = 0;
  std::uint64_t medium = 0;
  std::uint64_t low = 0;
  std::uint64_t shelved = 0;
  std::uint64_t history_total = 0;
  std::uint64_t rule_total = 0;
};

const core::json::RecordOf<AlarmSummary>& json_record(std::type_identity<AlarmSummary>);

// The counts over `alarms`: active, unacked and per severity (the other
// three are the caller's).
AlarmSummary summarize(std::span<const alarm::engine::ActiveAlarm> alarms);

}  // namespace vexa::server::views
