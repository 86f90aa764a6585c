#pragma once

#include "vexa-model/src/model_base.hpp"
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-model/src/collect_error.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"

// The channel model: the communication channels of a project and the collect
// configuration that holds them, with the rules every configuration passes
// before the runtime uses it. All functions are pure; callers hold whatever
// lock guards the configuration.
namespace vexa::model {

// The top-level source mode of the older single-source form.
enum class SourceMode : std::uint8_t { kSim, kZentra };
inline constexpr std::string_view kSourceModeWords[] = {"sim", "zentra"};
inline std::span<const std::string_view> json_words(std::type_identity<SourceMode>) { return kSourceModeWords; }

// One configured data source. Defaults are those of a channel read from JSON
// with only its id.
struct ChannelConfig {
  std::string id;
  std::string name;
  ChannelKind kind = ChannelKind::kSim;
  std::optional<std::string> plugin_id;  // the driver plug-in of a plugin_driver channel
  std::string protocol;
  bool enabled = true;  // a disabled channel is kept but never read
  std::uint64_t default_poll_ms = 2000;
  std::uint64_t timeout_ms = 2500;
  std::optional<CollectMode> collect_mode_override;
  // Connection parameters, uninterpreted here; a gateway channel's address
  // is `base_url` (or the older `zentra_url`).
  json::Value params = json::Object{};

  friend bool operator==(const ChannelConfig&, const ChannelConfig&) = default;
};

// The whole collect configuration (`collect.json`): three older top-level
// settings kept in step with the channel list.
struct CollectConfig {
  SourceMode mode = SourceMode::kSim;
  std::string zentra_url;
  std::uint64_t poll_interval_ms = 2000;
  std::vector<ChannelConfig> channels;

  friend bool operator==(const CollectConfig&, const CollectConfig&) = default;
};

// Both records read from an object (keys matched exactly, unknown keys
// skipped, a repeated key refused) or positionally from an array; written
// with their keys in declared order, an absent plug-in id or override left
// out, `channels` left out while empty, `params` with sorted keys.
const json::RecordOf<ChannelConfig>& json_record(std::type_identity<ChannelConfig>);
const json::RecordOf<CollectConfig>& json_record(std::type_identity<CollectConfig>);

// Channel ids: 2 to 48 characters, a lower-case ASCII letter first, then
// lower-case letters, digits, "_" and "-".
bool is_valid_channel_id(std::string_view id);

// The channel with id, name and protocol trimmed, name and protocol
// defaulted, poll interval clamped to 100..60000 and time-out to
// 500..30000, `params` forced to an object; or the error (kInvalid) of the
// first problem (an invalid id, a driver channel without plug-in id).
Result<ChannelConfig> normalize_channel(ChannelConfig channel);

// The gateway address in `params` (`base_url`, else `zentra_url`), trimmed;
// empty when there is none or it is not a string.
std::string gateway_url_param(const ChannelConfig& channel);

// The configuration the runtime may use: clamped, addresses checked and
// normalised, every channel normalised, ids unique, the top-level settings
// derived from the channels. Stops at the first problem with a kConfig error.
std::expected<CollectConfig, CollectError> normalize_collect_config(CollectConfig config);

// Sets mode, gateway address and poll interval from the first enabled
// gateway, driver or simulation channel (in this order of preference).
void sync_legacy_fields(CollectConfig& config);

// The channels in force: a copy of `channels`, or the one channel made from
// the top-level settings ("default_sim" / "default_zentra") when there are
// none. `config` must be normalised.
std::vector<ChannelConfig> effective_channels(const CollectConfig& config);

// The channel that serves tags without a channel id of their own: the first
// enabled non-simulation channel, else the first enabled one, else the first.
// `config` must be normalised.
std::string default_channel_id(const CollectConfig& config);

// The configuration used when nothing valid is available.
CollectConfig default_collect_config();

}  // namespace vexa::model
