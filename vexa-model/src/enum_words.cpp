#include "vexa-model/src/enum_words.hpp"

#include <string>

namespace vexa::model {

json::Value collect_mode_to_value(CollectMode mode) {
  return json::Value(kCollectModeWords[static_cast<std::size_t>(mode)]);
}

json::Value channel_kind_to_value(ChannelKind kind) {
  return json::Value(kChannelKindWords[static_cast<std::size_t>(kind)]);
}

json::Value data_type_to_value(TagDataType type) {
  return json::Value(kTagDataTypeWords[static_cast<std::size_t>(type)]);
}

void serialize_channel_kind_field_value(json::Object& object, ChannelKind kind) {
  object.insert_or_assign("kind", channel_kind_to_value(kind));
}

json::Value allowed_poll_intervals_value() {
  json::Array out;
  out.reserve(kAllowedPollIntervalsMs.size());
  for (const std::uint64_t ms : kAllowedPollIntervalsMs) out.emplace_back(ms);
  return json::Value(std::move(out));
}

}  // namespace vexa::model
