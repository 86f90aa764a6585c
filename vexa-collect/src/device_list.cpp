#include "vexa-collect/src/device_list.hpp"

#include <mutex>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/device_status.hpp"

namespace vexa::collect {

const core::json::RecordOf<DeviceStatusEntry>& json_record(std::type_identity<DeviceStatusEntry>) {
  namespace json = core::json;
  using E = DeviceStatusEntry;
  static const auto r =
      json::Record::of<E>("DeviceStatusEntry", {
                                                   json::required<&E::key>("key"),
                                                   json::required<&E::unit_id>("unit_id"),
                                                   json::required<&E::name>("name"),
                                                   json::required<&E::screen_id>("screen_id"),
                                                   json::required<&E::screen_title>("screen_title"),
                                                   json::required<&E::configured_status>("configured_status"),
                                                   json::required<&E::current_status>("current_status"),
                                                   json::field<&E::status_tag>("status_tag").null_when_absent(),
                                                   json::field<&E::status_map>("status_map"),
                                               });
  return r;
}

core::json::Value device_status_value(const DeviceStatusEntry& entry) { return core::json::to_value(entry); }

namespace runtime {

namespace {

DeviceStatusEntry entry_of(const Runtime& rt, const model::Screen& screen, const model::Unit& unit) {
  const std::optional<std::string> current =
      rt.live.read([&](const CollectState& s) { return s.latest_unit_status(screen.id, unit.id); });
  return DeviceStatusEntry{
      .key = model::device_key(screen.id, unit.id),
      .unit_id = unit.id,
      .name = unit.name,
      .screen_id = screen.id,
      .screen_title = screen.title,
      .configured_status = unit.status,
      .current_status = current.value_or(unit.status),
      .status_tag = unit.status_tag,
      .status_map = unit.status_map,
  };
}

}  // namespace

std::vector<DeviceStatusEntry> device_status_list(const Runtime& rt, model::ScreenSet screens) {
  std::vector<DeviceStatusEntry> out;
  for (const model::Screen& screen : screens) {
    for (const model::Unit& unit : screen.units) out.push_back(entry_of(rt, screen, unit));
  }
  return out;
}

}  // namespace runtime
}  // namespace vexa::collect
