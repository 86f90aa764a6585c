#pragma once

#include <map>
#include <optional>
#include <string>

#include "vexa-model/src/point_value.hpp"
#include "vexa-model/src/tag_value.hpp"

namespace vexa::collect {

// The live value of one tag as a source delivers it.
struct LiveSample {
  std::string name;                        // the key it is stored under
  std::optional<model::PointValue> value;  // absent: no value was obtained
  model::Quality quality = model::Quality::kNotInited;
  // "%H:%M:%S" local time for samples the system stamps itself; a source's
  // own text for samples taken over from it.
  std::string updated_at;
  // A driver's own words on why a sample is not good (its "error" member);
  // empty when it gave none, and for good samples.
  std::string error;

  friend bool operator==(const LiveSample&, const LiveSample&) = default;
};

// Samples by tag name, in ascending byte order.
using LiveSampleMap = std::map<std::string, LiveSample, std::less<>>;

}  // namespace vexa::collect
