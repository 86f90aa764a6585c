#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/screen.hpp"

// The topology check of a screen document: eight rules judge whether the
// document draws a plausible process (fleets without material flow, parallel
// units told apart, connectivity with real merges and splits, marked return
// lines, point units of the right dimension, unit states, media kept apart,
// demonstration-only controls), with a score and a verdict. Its JSON value
// form is json::to_value of the report (keys sorted).
namespace vexa::design {

// The result of one rule: "T1" to "T8", or "T0" for a document that failed
// the structural validation.
struct TopologyRuleResult {
  std::string id;
  std::string name;
  std::string status;                 // "fail" with errors, else "warn" with warnings, else "pass"
  std::vector<std::string> findings;  // the errors, then the warnings
  friend bool operator==(const TopologyRuleResult&, const TopologyRuleResult&) = default;
};

struct TopologyReport {
  bool ok = true;                         // no errors
  std::uint32_t score = 0;                // 0 to 100
  std::vector<std::string> errors;        // rule by rule, in rule order
  std::vector<std::string> warnings;      // the same
  std::vector<TopologyRuleResult> rules;  // in the order they ran
  friend bool operator==(const TopologyReport&, const TopologyReport&) = default;
};

const core::json::RecordOf<TopologyRuleResult>& json_record(std::type_identity<TopologyRuleResult>);
const core::json::RecordOf<TopologyReport>& json_record(std::type_identity<TopologyReport>);

// Validates the document first; one that fails gets only the rule "T0"
// "模型结构校验" with the validation texts and score 0. Otherwise runs T1 to
// T8 in order and scores them. Reads the document only; every list in the
// report follows document order (T7: sorted order). Never fails; pure; any
// thread.
TopologyReport topology_check(const model::Screen& screen);

// Files the outcome of one rule: appends its TopologyRuleResult to
// `report.rules`, then moves the errors and the warnings to the ends of the
// report's lists. Every rule ends with exactly one call.
void rule_result(TopologyReport& report, std::string_view id, std::string_view name, std::vector<std::string> errors,
                 std::vector<std::string> warnings);

// The unit check of one point (rule T5): nothing when the point is
// acceptable, else the message, which starts with `prefix` (the owner, as
// "设备「泵」").
std::optional<std::string> check_point_units(const model::PointDef& point, std::string_view prefix);

}  // namespace vexa::design
