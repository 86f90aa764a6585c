#pragma once

#include "vexa-model/src/model_base.hpp"
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/json_value.hpp"

// Enumerations of the tag and channel models that every JSON form writes as
// the same lower-case words; the position of a word is the enumerator's value.
namespace vexa::model {

// The collect policy of a tag, or the override of a channel.
enum class CollectMode : std::uint8_t { kAuto, kProactive, kReactive, kOnDemand };
// The data source of a channel.
enum class ChannelKind : std::uint8_t { kSim, kZentra, kPluginDriver };
// The value type of a tag.
enum class TagDataType : std::uint8_t { kFloat, kInt, kBool, kString };

inline constexpr std::string_view kCollectModeWords[] = {"auto", "proactive", "reactive", "on_demand"};
inline constexpr std::string_view kChannelKindWords[] = {"sim", "zentra", "plugin_driver"};
inline constexpr std::string_view kTagDataTypeWords[] = {"float", "int", "bool", "string"};

inline std::span<const std::string_view> json_words(std::type_identity<CollectMode>) { return kCollectModeWords; }
inline std::span<const std::string_view> json_words(std::type_identity<ChannelKind>) { return kChannelKindWords; }
inline std::span<const std::string_view> json_words(std::type_identity<TagDataType>) { return kTagDataTypeWords; }

// The poll intervals, in milliseconds and ascending, that an `io` tag may use.
inline constexpr std::array<std::uint64_t, 6> kAllowedPollIntervalsMs = {100, 500, 1000, 2000, 5000, 10000};

// JSON strings of the words; new values owned by the caller.
json::Value collect_mode_to_value(CollectMode mode);
json::Value channel_kind_to_value(ChannelKind kind);
json::Value data_type_to_value(TagDataType type);

// Sets the member `kind` of `object` (a sorted object) to the kind's word,
// replacing a `kind` that was there.
void serialize_channel_kind_field_value(json::Object& object, ChannelKind kind);

// The JSON array of the allowed poll intervals, as numbers.
json::Value allowed_poll_intervals_value();

}  // namespace vexa::model
