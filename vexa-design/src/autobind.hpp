#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_record.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/autobind_score.hpp"

// Automatic binding of a screen: a tag proposed for every measuring point and
// a run-status tag for every unit, and the confident proposals written back
// into a copy of the screen. Pure; any thread.
//
// The report records are written with their members in declared order (the
// compact text of a stored plan) and, through core::json::to_value, as
// values with sorted keys (tool results); absent optional members are null.
// Reading accepts an object (keys in any order, unknown keys ignored, every
// member required but `existing_tag` and `existing_status_tag`) or an array
// of the members in declared order.
namespace vexa::design::autobind {

// A point bound with confidence.
struct PointBindSuggestion {
  std::string point_id;
  std::string owner_id;
  std::string owner_name;
  std::string label;
  std::string unit;
  std::optional<std::string> existing_tag;  // the trimmed current tag, re-scored with overwrite
  std::string recommended_tag;
  std::uint32_t score = 0;
  std::vector<std::string> reasons;
  friend bool operator==(const PointBindSuggestion&, const PointBindSuggestion&) = default;
};

// A point with close candidates that a person must choose from.
struct AmbiguousBindItem {
  std::string point_id;
  std::string owner_id;
  std::string owner_name;
  std::string label;
  std::string unit;
  std::string question;
  std::vector<CandidateScore> candidates;  // at most three, best first
  friend bool operator==(const AmbiguousBindItem&, const AmbiguousBindItem&) = default;
};

// A point without a usable candidate.
struct UnmatchedBindItem {
  std::string point_id;
  std::string owner_id;
  std::string owner_name;
  std::string label;
  std::string unit;
  std::string reason;
  friend bool operator==(const UnmatchedBindItem&, const UnmatchedBindItem&) = default;
};

// A proposed run-status tag of a unit.
struct StatusBindSuggestion {
  std::string unit_id;
  std::string unit_name;
  std::optional<std::string> existing_status_tag;  // the trimmed current one, with overwrite
  std::string recommended_tag;
  std::uint32_t score = 0;
  std::vector<std::string> reasons;
  friend bool operator==(const StatusBindSuggestion&, const StatusBindSuggestion&) = default;
};

// The outcome of automatic binding; lists in point order, resp. unit order.
struct AutoBindReport {
  std::string screen_id;
  std::uint64_t total_points = 0;
  std::uint64_t already_bound = 0;  // points with a non-blank tag
  std::uint64_t candidate_count = 0;
  std::vector<PointBindSuggestion> matched;
  std::vector<AmbiguousBindItem> ambiguous;
  std::vector<UnmatchedBindItem> unmatched;
  std::vector<StatusBindSuggestion> status_bindings;
  friend bool operator==(const AutoBindReport&, const AutoBindReport&) = default;
};

const core::json::RecordOf<PointBindSuggestion>& json_record(std::type_identity<PointBindSuggestion>);
const core::json::RecordOf<AmbiguousBindItem>& json_record(std::type_identity<AmbiguousBindItem>);
const core::json::RecordOf<UnmatchedBindItem>& json_record(std::type_identity<UnmatchedBindItem>);
const core::json::RecordOf<StatusBindSuggestion>& json_record(std::type_identity<StatusBindSuggestion>);
const core::json::RecordOf<AutoBindReport>& json_record(std::type_identity<AutoBindReport>);

// The minimum score that the tool uses when its caller names none.
inline constexpr std::uint32_t kDefaultMinScore = 60;

// Scores every candidate for every point of `screen` (unit points, then link
// points) and for every unit's run status. A point is matched when its best
// score reaches `min_score` (held to 40..95), leads the runner-up by 10 or
// more and its tag was not proposed to an earlier point or bound to one;
// else ambiguous when the best is 45 or more; else unmatched. Bound points
// and units are skipped unless `overwrite`. Never fails.
AutoBindReport auto_bind(const model::Screen& screen, const std::vector<BindCandidate>& candidates,
                         std::uint32_t min_score, bool overwrite);

struct AppliedBindings {
  model::Screen screen;
  std::uint64_t changed = 0;  // tags and status tags that took a new value
};

// A copy of `screen` with the report's matched tags written into the points
// and its status bindings into the units; the rest of the report is unused.
AppliedBindings apply_bindings(const model::Screen& screen, const AutoBindReport& report);

}  // namespace vexa::design::autobind
