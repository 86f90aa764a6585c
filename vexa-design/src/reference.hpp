#pragma once

#include "vexa-core/src/json_value.hpp"

// The design reference: one fixed document that tells an AI client, before it
// draws a screen, the vocabulary of the screen document and the house rules
// of drawing (schema tag, read-only policy, archetypes, unit kinds, media with
// colours, link kinds, the four state kinds, the dimension table, display
// principles, industry patterns, the topology rules and the tool workflow).
namespace vexa::design::reference {

// The document as a JSON value whose objects hold their keys in byte order.
// Built from constant data only, identical on every call; pure, any thread.
core::json::Value design_reference();

}  // namespace vexa::design::reference
