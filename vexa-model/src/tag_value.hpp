#pragma once

#include "vexa-model/src/model_base.hpp"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "vexa-model/src/point_value.hpp"

namespace vexa::model {

// The quality of a live value. The order of declaration is the order of the
// words; how bad a quality is for a calculated tag's inputs is another order
// (see calc_severity in vexa-tags).
enum class Quality : std::uint8_t {
  kNotInited,
  kGood,
  kUncertain,
  kNotExist,
  kNotFormat,
  kDeviceDisconnect,
  kBad,
};

inline constexpr std::string_view kQualityWords[] = {
    "not_inited", "good", "uncertain", "not_exist", "not_format", "device_disconnect", "bad",
};
inline std::span<const std::string_view> json_words(std::type_identity<Quality>) { return kQualityWords; }

// Writes the key `quality` and the quality's word.
void write_quality_field(json::Sink& sink, Quality quality);

// One entry of the runtime's current values.
struct TagValueEntry {
  std::string name;
  std::optional<PointValue> value;  // absent: the entry holds no value
  Quality quality = Quality::kNotInited;
  std::string updated_at;  // the time of the value as the runtime records it; may be empty
  std::string source;      // "calc", "system", "internal", "unpolled" or the collected origin

  friend bool operator==(const TagValueEntry&, const TagValueEntry&) = default;
};

// Text hash that also takes string_view keys, for lookups without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The current values of all tags, by tag name. An open-addressing table
// (lookups touch few cache lines, which the calculated tags' evaluation
// feels): an insertion may move entries, so no reference or iterator is kept
// across one.
using TagValueMap = boost::unordered_flat_map<std::string, TagValueEntry, TextHash, std::equal_to<>>;

}  // namespace vexa::model
