#pragma once

#include <string>
#include <vector>

#include "vexa-model/src/screen.hpp"

namespace vexa::design {

// The structural check of a screen document before it is saved: schema, id,
// title, archetype, canvas, then every unit (id, name, kind, point ids and
// labels), group (id, kind, members) and link (ends, self-loop, medium, kind,
// point ids). Returns one Chinese message per problem in the order found,
// document order throughout; empty means valid. A document without units
// yields the document messages and "units 必须是非空数组" only. Pure; any
// thread.
std::vector<std::string> validate_screen(const model::Screen& screen);

}  // namespace vexa::design
