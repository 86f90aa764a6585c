#pragma once

#include "vexa-model/src/model_base.hpp"
#include <optional>
#include <string>

#include "vexa-model/src/point_value.hpp"
#include "vexa-model/src/screen.hpp"

namespace vexa::model {

// The equipment status word that a live value of a unit's status tag means.
// With a non-empty `status_map` the trimmed word of the first map entry whose
// trimmed key equals a text of the value (a number as its decimal text, an
// integer without ".0"; a boolean as "true"/"false", then "1"/"0"; a text
// trimmed), else none. Without a map: 0 is "stop", any other number "run";
// true "run", false "stop"; a text that is one of the seven status words in
// any letter case gives that word. Null, non-finite numbers and other texts
// give none. Pure.
std::optional<std::string> status_word_from_value(const Unit& unit, const PointValue& value);

}  // namespace vexa::model
