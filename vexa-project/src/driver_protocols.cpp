/*
 * Checks channels and tags against the protocol that applies to them, and masks channels for
 * display. Most paths meet in protocol_meta_for(), which picks a built-in description by channel
 * kind or asks the DriverProtocols for the plug-in's; masking takes its secret keys from that
 * description and the tag check its address rules. resolve_driver() instead normalises the channel
 * first and checks the parameters of the result. Problems come back as lists of messages, an empty
 * list meaning that none was found. Nothing is cached between calls.
 */
#include "vexa-project/src/driver_protocols.hpp"

#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-model/src/collect_secrets.hpp"
#include "vexa-model/src/protocol_check.hpp"

namespace vexa::project {

namespace {

class NoDrivers final : public DriverProtocols {
 public:
  std::optional<model::DriverSpec> driver_spec(std::string_view) const override { return std::nullopt; }
};

}  // namespace

// The function-local static is built once, on the first call, and lives until the program ends, so
// callers may keep the reference.
const DriverProtocols& no_driver_protocols() {
  static const NoDrivers none;
  return none;
}
namespace {

std::vector<std::string> check_driver_channel(const model::ChannelConfig& c, const DriverProtocols& drivers) {
  // A missing plugin_id or an unknown plug-in ends the check at once: without a driver there is no
  // protocol to compare and no parameter description to check against. The later problems are
  // collected together instead.
  if (!c.plugin_id) return {fmt::format("驱动插件通道「{}」缺少 plugin_id", c.id)};
  const auto driver = drivers.driver_spec(*c.plugin_id);
  if (!driver) {
    return {fmt::format("找不到已启用的采集驱动插件「{}」，请先在「插件」页安装并启用该驱动插件", *c.plugin_id)};
  }
  std::vector<std::string> out;
  const std::string& declared = driver->protocol;
  // An empty protocol is accepted and means that the channel makes no claim of its own. A mismatch
  // does not stop the check: with two parameter problems besides, the caller gets three messages,
  // the mismatch first.
  if (!c.protocol.empty() && c.protocol != declared) {
    out.push_back(fmt::format("通道协议「{}」与插件「{}」声明的协议「{}」不一致", c.protocol, *c.plugin_id, declared));
  }
  std::vector<std::string> params = model::check_conn_params(driver->protocol_meta, c.params);
  out.insert(out.end(), std::make_move_iterator(params.begin()), std::make_move_iterator(params.end()));
  return out;
}

}  // namespace

std::optional<model::ProtocolMeta> protocol_meta_for(const model::ChannelConfig& channel,
                                                     const DriverProtocols& drivers) {
  switch (channel.kind) {
    case model::ChannelKind::kSim: return model::sim_protocol_meta();
    case model::ChannelKind::kZentra: return model::gateway_protocol_meta();
    // Leaves the switch for the plug-in lookup below, the one kind whose description is not built
    // in.
    case model::ChannelKind::kPluginDriver: break;
  }
  if (!channel.plugin_id) return std::nullopt;
  // Not const, so that the description can be moved out of this local copy on return.
  auto driver = drivers.driver_spec(*channel.plugin_id);
  if (!driver) return std::nullopt;
  return std::move(driver->protocol_meta);
}

namespace {

std::vector<std::string> secret_keys_of(const model::ChannelConfig& channel, const DriverProtocols& drivers) {
  const auto meta = protocol_meta_for(channel, drivers);
  return meta ? model::secret_param_keys(*meta) : std::vector<std::string>{};
}

}  // namespace

model::ChannelConfig masked_channel_view(model::ChannelConfig channel, const DriverProtocols& drivers) {
  // The keys must be worked out before the channel is moved into masked_channel() on the next
  // line.
  const std::vector<std::string> secrets = secret_keys_of(channel, drivers);
  return model::masked_channel(std::move(channel), secrets);
}

model::CollectConfig masked_collect_view(model::CollectConfig config, const DriverProtocols& drivers) {
  // The callback lets the keys be looked up for a given channel, since two channels of one
  // configuration can follow different protocols.
  return model::masked_collect_config(std::move(config),
                                      [&drivers](const model::ChannelConfig& c) { return secret_keys_of(c, drivers); });
}

std::vector<std::string> check_tag_address(const model::TagDef& tag, const model::CollectConfig& config,
                                           const DriverProtocols& drivers) {
  if (tag.kind != model::TagKind::kIo) return {};
  const std::vector<model::ChannelConfig> channels = model::effective_channels(config);
  const std::string_view name = core::trim_unicode(tag.name);
  const std::string_view wanted = core::trim_unicode(tag.channel_id);
  // A channel_id that trims to nothing selects the default channel, while " ch2 " is looked up as
  // "ch2".
  const std::string id = wanted.empty() ? model::default_channel_id(config) : std::string(wanted);
  // Points into the local `channels`, which therefore has to stay alive and unchanged until the
  // last message is built.
  const model::ChannelConfig* channel = nullptr;
  for (const model::ChannelConfig& c : channels) {
    if (c.id == id) {
      channel = &c;
      break;
    }
  }
  if (channel == nullptr) {
    // Only a channel that the tag names itself is reported as missing. A tag that relies on the
    // default channel passes when there is none.
    if (wanted.empty()) return {};
    return {fmt::format("变量 '{}' 指定的通道「{}」不存在", name, wanted)};
  }
  const auto meta = protocol_meta_for(*channel, drivers);
  // Without a description there are no address rules to apply. The missing plug-in is a problem of
  // the channel, which resolve_driver() reports, and is not repeated for its tags.
  if (!meta) return {};
  auto problem = model::check_address(*meta, tag.address, tag.data_type);
  if (!problem) return {};
  return {fmt::format("变量 '{}'（通道 {}）：{}", name, channel->name, *problem)};
}

std::vector<std::string> resolve_driver(const model::ChannelConfig& channel, const DriverProtocols& drivers) {
  // Works on a normalised copy and leaves the argument alone. If normalisation fails, its message
  // is the only one returned, because the later checks read normalised fields.
  auto normalized = model::normalize_channel(channel);
  if (!normalized) return {normalized.error().message()};
  const model::ChannelConfig& c = *normalized;
  switch (c.kind) {
    case model::ChannelKind::kSim: return {};
    case model::ChannelKind::kZentra:
      // A disabled gateway may be stored with incomplete parameters. The driver case below makes
      // no such exception: its plug-in and parameters are checked whether or not the channel is
      // enabled.
      if (!c.enabled) return {};
      return model::check_conn_params(model::gateway_protocol_meta(), c.params);
    case model::ChannelKind::kPluginDriver: return check_driver_channel(c, drivers);
  }
  // Reached only by a kind value that none of the cases names.
  return {};
}

}  // namespace vexa::project
