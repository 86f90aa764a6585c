#pragma once

#include "vexa-model/src/model_base.hpp"
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/json_error.hpp"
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

// The collect policy a tag ends up with once its references and channel are
// known: read always, while a page shows it, only on request, not at all;
// or a tag that is never read from a device (internal, calculated, system).
enum class EffectivePolicy : std::uint8_t { kProactive, kReactive, kOnDemand, kIdle, kInternal, kCalc, kSystem };
// Where a live value comes from, besides the id of the channel that read it:
// a tag of a disabled channel, a stored sample without a recorded channel, a
// System_* value, a calculated tag, simulated and gateway values in frames, a
// frame point without a tag, and the default entries of tags without a value.
enum class ValueSource : std::uint8_t {
  kDisabled,
  kExternal,
  kSystem,
  kCalc,
  kSim,
  kZentra,
  kUnbound,
  kUnpolled,
  kInternal,
  kPlugin,  // a value a driver plug-in read
};

inline constexpr std::string_view kCollectModeWords[] = {"auto", "proactive", "reactive", "on_demand"};
inline constexpr std::string_view kEffectivePolicyWords[] = {"proactive", "reactive", "on_demand", "idle",
                                                             "internal",  "calc",     "system"};
inline constexpr std::string_view kValueSourceWords[] = {"disabled", "external", "system",   "calc",     "sim",
                                                         "zentra",   "unbound",  "unpolled", "internal", "plugin"};
inline constexpr std::string_view kChannelKindWords[] = {"sim", "zentra", "plugin_driver"};
inline constexpr std::string_view kTagDataTypeWords[] = {"float", "int", "bool", "string"};

inline std::span<const std::string_view> json_words(std::type_identity<CollectMode>) { return kCollectModeWords; }
inline std::span<const std::string_view> json_words(std::type_identity<ChannelKind>) { return kChannelKindWords; }
inline std::span<const std::string_view> json_words(std::type_identity<TagDataType>) { return kTagDataTypeWords; }
inline std::span<const std::string_view> json_words(std::type_identity<EffectivePolicy>) {
  return kEffectivePolicyWords;
}

// The enumerator whose word is exactly `word`; another word fails with
// "unknown variant `w`, expected ..." listing E's words in declared order.
template <typename E>
Result<E> enum_from_word(std::string_view word) {
  const std::span<const std::string_view> words = json_words(std::type_identity<E>{});
  const auto it = std::find(words.begin(), words.end(), word);
  if (it == words.end()) return fail(json::unknown_variant(word, words), ErrorKind::kInvalid);
  return static_cast<E>(it - words.begin());
}

// The word of a policy or a source, as JSON and the value maps write it.
constexpr std::string_view word(EffectivePolicy p) { return kEffectivePolicyWords[static_cast<std::size_t>(p)]; }
constexpr std::string_view word(ValueSource s) { return kValueSourceWords[static_cast<std::size_t>(s)]; }
// The source text of a value (TagValue::source holds a channel id or one of
// these words).
inline std::string source_text(ValueSource s) { return std::string(word(s)); }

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
