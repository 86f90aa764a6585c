/*
 * Checks and normalizes the data collection settings and their channels, and fills in a default
 * channel when none is listed. normalize_collect_config() is the full pass: it cleans each
 * channel, refuses duplicate ids, checks gateway addresses, and finally copies the leading
 * channel's settings into the older top-level fields. Those top-level fields in turn build the
 * default channel when the list is empty, so both forms describe the same source. Failures come
 * back as values, and the input is taken by value.
 */
#include "vexa-model/src/channel.hpp"

#include <algorithm>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-model/src/zentra_url.hpp"

namespace vexa::model {
namespace {

using json::field;
using json::Record;
using json::required;
using json::unless_empty;

std::uint64_t clamp_u64(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return std::clamp(v, lo, hi); }

// Works byte by byte, so every byte of a non-ASCII character is refused.
bool id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// List order decides between several channels of one kind. The pointer refers into `channels` and
// lasts only while that vector is unchanged; null means no enabled channel of this kind.
const ChannelConfig* first_enabled(const std::vector<ChannelConfig>& channels, ChannelKind kind) {
  for (const ChannelConfig& c : channels) {
    if (c.enabled && c.kind == kind) return &c;
  }
  return nullptr;
}

// Builds the channel that stands for a config without a list. The gateway address goes into
// `params` under "base_url", the key gateway_url_param() looks up first, so later code can treat
// it like a listed channel.
ChannelConfig default_channel(const CollectConfig& config) {
  ChannelConfig c;
  if (config.mode == SourceMode::kZentra) {
    c.id = "default_zentra";
    c.name = "默认 ZENTRA 网关";
    c.kind = ChannelKind::kZentra;
    c.protocol = "zentra";
    json::Object params;
    params.insert_or_assign("base_url", json::Value(config.zentra_url));
    c.params = std::move(params);
  } else {
    c.id = "default_sim";
    c.name = "默认内置仿真";
    c.kind = ChannelKind::kSim;
    c.protocol = "sim";
  }
  c.default_poll_ms = config.poll_interval_ms;
  c.timeout_ms = 2500;
  return c;
}

// Checks and stores the gateway address of a zentra channel as `base_url`.
std::expected<void, CollectError> normalize_gateway_param(ChannelConfig& channel) {
  // Needs `params` to be an object, which normalize_channel() has ensured by the time this runs.
  // An address found under "zentra_url" is stored under "base_url" too, so later lookups find the
  // checked form. A channel without an address passes unchanged.
  const std::string address = gateway_url_param(channel);
  if (address.empty()) return {};
  auto checked = zentra::check_url(address);
  if (!checked) return std::unexpected(std::move(checked.error()));
  channel.params.as_object().insert_or_assign("base_url", json::Value(std::move(*checked)));
  return {};
}

}  // namespace

const json::RecordOf<ChannelConfig>& json_record(std::type_identity<ChannelConfig>) {
  // Only `id` is required of a channel in JSON; checks on the values are left to
  // normalize_channel().
  static const auto r =
      Record::of<ChannelConfig>("ChannelConfig",
                                {
                                    required<&ChannelConfig::id>("id"),
                                    field<&ChannelConfig::name>("name"),
                                    field<&ChannelConfig::kind>("kind"),
                                    field<&ChannelConfig::plugin_id>("plugin_id"),
                                    field<&ChannelConfig::protocol>("protocol"),
                                    field<&ChannelConfig::enabled>("enabled"),
                                    field<&ChannelConfig::default_poll_ms>("default_poll_ms"),
                                    field<&ChannelConfig::timeout_ms>("timeout_ms"),
                                    field<&ChannelConfig::collect_mode_override>("collect_mode_override"),
                                    field<&ChannelConfig::params>("params"),
                                })
          .positional();
  return r;
}

const json::RecordOf<CollectConfig>& json_record(std::type_identity<CollectConfig>) {
  static const auto r = Record::of<CollectConfig>("CollectConfig",
                                                  {
                                                      field<&CollectConfig::mode>("mode"),
                                                      field<&CollectConfig::zentra_url>("zentra_url"),
                                                      field<&CollectConfig::poll_interval_ms>("poll_interval_ms"),
                                                      unless_empty<&CollectConfig::channels>("channels"),
                                                  })
                            .positional();
  return r;
}

// The length counts bytes and the first must be a letter: "a1" passes, while "a", "1a" and "A1" do
// not.
bool is_valid_channel_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 48) return false;
  if (id.front() < 'a' || id.front() > 'z') return false;
  return std::all_of(id.begin(), id.end(), id_char);
}

Result<ChannelConfig> normalize_channel(ChannelConfig channel) {
  // Trimmed before the check, so surrounding white space is dropped rather than refused.
  channel.id = std::string(core::trim_unicode(channel.id));
  if (!is_valid_channel_id(channel.id)) {
    return fail("通道 ID「" + channel.id + "」无效：需以小写字母开头，仅含小写字母/数字/下划线/短横线（2–48 字符）",
                ErrorKind::kInvalid);
  }
  channel.name = std::string(core::trim_unicode(channel.name));
  if (channel.name.empty()) channel.name = channel.id;
  channel.protocol = std::string(core::trim_unicode(channel.protocol));
  // Only the two built-in kinds have a protocol to fall back on; a plugin driver channel keeps its
  // empty protocol.
  if (channel.protocol.empty()) {
    if (channel.kind == ChannelKind::kSim) channel.protocol = "sim";
    if (channel.kind == ChannelKind::kZentra) channel.protocol = "zentra";
  }
  if (channel.kind == ChannelKind::kPluginDriver &&
      (!channel.plugin_id || core::trim_unicode(*channel.plugin_id).empty())) {
    return fail("驱动插件通道「" + channel.id + "」缺少 plugin_id", ErrorKind::kInvalid);
  }
  // Numbers out of range are pulled to the nearest bound, not refused: a poll time of 50 becomes
  // 100, and a timeout of 90000 becomes 30000.
  channel.default_poll_ms = clamp_u64(channel.default_poll_ms, 100, 60000);
  channel.timeout_ms = clamp_u64(channel.timeout_ms, 500, 30000);
  // Anything but an object is replaced by an empty one, so later code can look up and insert keys
  // without checking the kind again.
  if (channel.params.kind() != json::Kind::kObject) channel.params = json::Object{};
  return channel;
}

std::string gateway_url_param(const ChannelConfig& channel) {
  if (channel.params.kind() != json::Kind::kObject) return {};
  // The first key present decides, even when its value is blank or not a string; "zentra_url" is
  // read only if "base_url" is missing. An empty result stands for no usable address.
  for (const std::string_view key : {"base_url", "zentra_url"}) {
    if (const json::Value* v = channel.params.find(key)) {
      if (v->kind() != json::Kind::kString) return {};
      return std::string(core::trim_unicode(v->as_string()));
    }
  }
  return {};
}

std::expected<CollectConfig, CollectError> normalize_collect_config(CollectConfig config) {
  config.poll_interval_ms = clamp_u64(config.poll_interval_ms, 500, 60000);
  config.zentra_url = std::string(core::trim_unicode(config.zentra_url));
  if (!config.zentra_url.empty()) {
    auto checked = zentra::check_url(config.zentra_url);
    if (!checked) return std::unexpected(std::move(checked.error()));
    config.zentra_url = std::move(*checked);
  }
  // Without channels the top-level fields are the only source, so there is nothing to copy back
  // into them.
  if (config.channels.empty()) return config;
  for (std::size_t i = 0; i < config.channels.size(); ++i) {
    auto channel = normalize_channel(std::move(config.channels[i]));
    if (!channel) return std::unexpected(CollectError::config(channel.error().message()));
    // Compares with the earlier channels, whose ids are already trimmed, so "sim1" and " sim1 "
    // count as duplicates.
    for (std::size_t j = 0; j < i; ++j) {
      if (config.channels[j].id == channel->id) {
        return std::unexpected(CollectError::config("通道 ID「" + channel->id + "」重复"));
      }
    }
    if (channel->kind == ChannelKind::kZentra) {
      if (auto st = normalize_gateway_param(*channel); !st) return std::unexpected(std::move(st.error()));
    }
    config.channels[i] = std::move(*channel);
  }
  // Must come after the loop, because it copies poll times and addresses that the loop has just
  // bounded and checked.
  sync_legacy_fields(config);
  return config;
}

// An enabled gateway channel comes first, then a plugin driver, then the simulator. A driver sets
// only the poll time and leaves `mode` as it was; with no enabled channel nothing changes. The
// lower bound here is 500, not the 100 allowed for a channel, so a gateway polled every 100 ms
// gives a top-level interval of 500.
void sync_legacy_fields(CollectConfig& config) {
  if (const ChannelConfig* gw = first_enabled(config.channels, ChannelKind::kZentra)) {
    config.mode = SourceMode::kZentra;
    // A gateway without an address leaves the existing `zentra_url` in place.
    if (std::string address = gateway_url_param(*gw); !address.empty()) config.zentra_url = std::move(address);
    config.poll_interval_ms = clamp_u64(gw->default_poll_ms, 500, 60000);
  } else if (const ChannelConfig* driver = first_enabled(config.channels, ChannelKind::kPluginDriver)) {
    config.poll_interval_ms = clamp_u64(driver->default_poll_ms, 500, 60000);
  } else if (const ChannelConfig* sim = first_enabled(config.channels, ChannelKind::kSim)) {
    config.mode = SourceMode::kSim;
    config.poll_interval_ms = clamp_u64(sim->default_poll_ms, 500, 60000);
  }
}

// Returns copies, so changes to them do not reach `config`. A list whose channels are all disabled
// is still returned as it is; the default channel stands in only for an empty list.
std::vector<ChannelConfig> effective_channels(const CollectConfig& config) {
  if (!config.channels.empty()) return config.channels;
  return {default_channel(config)};
}

// Prefers the first enabled channel that is not a simulator, then any enabled one, then the first
// in the list even if disabled. With an enabled simulator ahead of an enabled gateway, the
// gateway's id is returned.
std::string default_channel_id(const CollectConfig& config) {
  const std::vector<ChannelConfig> channels = effective_channels(config);
  for (const ChannelConfig& c : channels) {
    if (c.enabled && c.kind != ChannelKind::kSim) return c.id;
  }
  for (const ChannelConfig& c : channels) {
    if (c.enabled) return c.id;
  }
  if (!channels.empty()) return channels.front().id;
  return "default_sim";
}

CollectConfig default_collect_config() { return CollectConfig{}; }

}  // namespace vexa::model
