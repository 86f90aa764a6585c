#include "vexa-collect/src/config_update.hpp"

#include <map>

#include "vexa-model/src/enum_words.hpp"
#include "vexa-core/src/json_writer.hpp"

namespace vexa::collect::runtime {

std::string channel_signature(const model::ChannelConfig& channel) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("enabled");
  w.boolean(channel.enabled);
  w.key("kind");
  w.string(model::kChannelKindWords[static_cast<std::size_t>(channel.kind)]);
  w.key("params");
  w.value(channel.params.sorted_copy());
  w.key("plugin_id");
  if (channel.plugin_id) {
    w.string(*channel.plugin_id);
  } else {
    w.null();
  }
  w.key("protocol");
  w.string(channel.protocol);
  w.key("timeout_ms");
  w.integer(channel.timeout_ms);
  w.end_object();
  return out;
}

std::set<std::string> changed_channels(const std::vector<model::ChannelConfig>& before,
                                       const std::vector<model::ChannelConfig>& after) {
  std::map<std::string, std::string> old_signatures;
  for (const auto& channel : before) old_signatures.insert_or_assign(channel.id, channel_signature(channel));
  std::set<std::string> new_ids;
  std::set<std::string> changed;
  for (const auto& channel : after) {
    new_ids.insert(channel.id);
    const auto it = old_signatures.find(channel.id);
    if (it == old_signatures.end() || it->second != channel_signature(channel)) changed.insert(channel.id);
  }
  for (const auto& [id, signature] : old_signatures) {
    if (!new_ids.contains(id)) changed.insert(id);
  }
  return changed;
}

}  // namespace vexa::collect::runtime
