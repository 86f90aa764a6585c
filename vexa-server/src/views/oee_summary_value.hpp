#pragma once

#include "vexa-core/src/json_value.hpp"
#include "vexa-history/src/oee_store.hpp"

namespace vexa::server::views {

// The JSON value of an OEE report: every object with its members in byte
// order of their names, lists in their order, absent ratios and numbers
// that are not finite as null. Consumes the summary.
core::json::Value summary_to_value(history::OeeSummary summary);

}  // namespace vexa::server::views
