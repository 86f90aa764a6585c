#include "vexa-model/src/oee_config.hpp"

namespace vexa::model {

std::vector<ShiftDef> default_shifts() {
  return {
      ShiftDef{"day", "白班", "08:00", "20:00"},
      ShiftDef{"night", "夜班", "20:00", "08:00"},
  };
}

const json::RecordOf<ShiftDef>& json_record(std::type_identity<ShiftDef>) {
  static const auto r = json::Record::of<ShiftDef>("ShiftDef",
                                                   {
                                                       json::required<&ShiftDef::id>("id"),
                                                       json::required<&ShiftDef::name>("name"),
                                                       json::required<&ShiftDef::start_time>("start_time"),
                                                       json::required<&ShiftDef::end_time>("end_time"),
                                                   })
                            .positional();
  return r;
}

const json::RecordOf<EquipmentOeeConfig>& json_record(std::type_identity<EquipmentOeeConfig>) {
  static const auto r =
      json::Record::of<EquipmentOeeConfig>("EquipmentOeeConfig",
                                           {
                                               json::required<&EquipmentOeeConfig::id>("id"),
                                               json::required<&EquipmentOeeConfig::screen_id>("screen_id"),
                                               json::required<&EquipmentOeeConfig::unit_id>("unit_id"),
                                               json::required<&EquipmentOeeConfig::device_name>("device_name"),
                                               json::field<&EquipmentOeeConfig::enabled>("enabled"),
                                               json::field<&EquipmentOeeConfig::run_tag>("run_tag"),
                                               json::field<&EquipmentOeeConfig::stop_tag>("stop_tag"),
                                               json::field<&EquipmentOeeConfig::alarm_tag>("alarm_tag"),
                                               json::field<&EquipmentOeeConfig::output_tag>("output_tag"),
                                               json::field<&EquipmentOeeConfig::reject_tag>("reject_tag"),
                                               json::field<&EquipmentOeeConfig::ideal_cycle_sec>("ideal_cycle_sec"),
                                               json::field<&EquipmentOeeConfig::planned_run_min>("planned_run_min"),
                                               json::field<&EquipmentOeeConfig::planned_output>("planned_output"),
                                           })
          .positional();
  return r;
}

const json::RecordOf<OeeProjectConfig>& json_record(std::type_identity<OeeProjectConfig>) {
  static const auto r =
      json::Record::of<OeeProjectConfig>("OeeProjectConfig",
                                         {
                                             json::field<&OeeProjectConfig::shifts>("shifts"),
                                             json::field<&OeeProjectConfig::equipments>("equipments"),
                                             json::field<&OeeProjectConfig::retention_days>("retention_days"),
                                         })
          .positional();
  return r;
}

json::ReadResult<OeeProjectConfig> read_oee_config_text(std::string_view text) {
  return json::read_text<OeeProjectConfig>(text);
}

json::ReadResult<OeeProjectConfig> read_oee_config_bytes(std::string_view bytes) {
  return json::read_bytes<OeeProjectConfig>(bytes);
}

std::string serialize_oee_config_pretty(const OeeProjectConfig& config) { return json::to_pretty(config); }

}  // namespace vexa::model
