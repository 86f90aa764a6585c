#include "vexa-model/src/history_group.hpp"

namespace vexa::model {

const json::RecordOf<HistoryGroup>& json_record(std::type_identity<HistoryGroup>) {
  static const auto r =
      json::Record::of<HistoryGroup>("HistoryGroup",
                                     {
                                         json::required<&HistoryGroup::id>("id"),
                                         json::required<&HistoryGroup::name>("name"),
                                         json::field<&HistoryGroup::enabled>("enabled"),
                                         json::field<&HistoryGroup::mode>("mode"),
                                         json::field<&HistoryGroup::interval_sec>("interval_sec"),
                                         json::field<&HistoryGroup::deadband>("deadband"),
                                         json::field<&HistoryGroup::min_interval_sec>("min_interval_sec"),
                                         json::field<&HistoryGroup::heartbeat_sec>("heartbeat_sec"),
                                         json::field<&HistoryGroup::retention_days>("retention_days"),
                                         json::field<&HistoryGroup::tags>("tags"),
                                     })
          .positional();
  return r;
}

json::ReadResult<std::vector<HistoryGroup>> read_group_json_slice(std::string_view text) {
  return json::read_text<std::vector<HistoryGroup>>(text);
}

json::ReadResult<std::vector<HistoryGroup>> read_group_json_bytes(std::string_view bytes) {
  return json::read_bytes<std::vector<HistoryGroup>>(bytes);
}

std::string serialize_group_pretty(std::span<const HistoryGroup> groups) {
  std::string out;
  json::TextWriter w(out, json::Layout::kPretty, NumberForm::kFile);
  w.begin_array();
  for (const HistoryGroup& g : groups) json::Codec<HistoryGroup>::write(w, g);
  w.end_array();
  return out;
}

}  // namespace vexa::model
