#pragma once

#include "vexa-model/src/model_base.hpp"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_document.hpp"

// The OEE settings document oee.json: the shifts of the plant, the equipment
// under OEE statistics and the retention of their state history. Shared by
// the OEE store and the project store; reading checks only the JSON form of
// each value, the rules on the values belong to the OEE store.
namespace vexa::model {

// One shift; times of day "HH:MM", kept as read and parsed where used.
struct ShiftDef {
  std::string id;
  std::string name;
  std::string start_time;
  std::string end_time;

  friend bool operator==(const ShiftDef&, const ShiftDef&) = default;
};

// New copies of the day shift "白班" 08:00-20:00 and the night shift "夜班"
// 20:00-08:00, in this order.
std::vector<ShiftDef> default_shifts();

// One equipment under OEE statistics; its key is screen_id "/" unit_id.
// The signal tags are left out of the JSON when not set.
struct EquipmentOeeConfig {
  std::string id;
  std::string screen_id;
  std::string unit_id;
  std::string device_name;
  bool enabled = true;
  std::optional<std::string> run_tag;
  std::optional<std::string> stop_tag;
  std::optional<std::string> alarm_tag;
  std::optional<std::string> output_tag;
  std::optional<std::string> reject_tag;
  double ideal_cycle_sec = 12.0;
  double planned_run_min = 660.0;
  double planned_output = 2000.0;

  friend bool operator==(const EquipmentOeeConfig&, const EquipmentOeeConfig&) = default;
};

inline constexpr std::uint32_t kDefaultOeeRetentionDays = 180;

// The whole of oee.json. Every key may be absent (object or positional form).
struct OeeProjectConfig {
  std::vector<ShiftDef> shifts = default_shifts();
  std::vector<EquipmentOeeConfig> equipments;
  std::uint32_t retention_days = kDefaultOeeRetentionDays;

  friend bool operator==(const OeeProjectConfig&, const OeeProjectConfig&) = default;
};

// ShiftDef: all four members required; the positional form has exactly four.
const json::RecordOf<ShiftDef>& json_record(std::type_identity<ShiftDef>);
// EquipmentOeeConfig: the first four members required.
const json::RecordOf<EquipmentOeeConfig>& json_record(std::type_identity<EquipmentOeeConfig>);
const json::RecordOf<OeeProjectConfig>& json_record(std::type_identity<OeeProjectConfig>);

// oee.json from text known to be UTF-8, respectively from raw bytes whose
// strings must be UTF-8.
json::ReadResult<OeeProjectConfig> read_oee_config_text(std::string_view text);
json::ReadResult<OeeProjectConfig> read_oee_config_bytes(std::string_view bytes);

// The text of oee.json without its final line feed: shifts, equipments,
// retention_days.
std::string serialize_oee_config_pretty(const OeeProjectConfig& config);

}  // namespace vexa::model
