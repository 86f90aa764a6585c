#pragma once

#include "vexa-model/src/model_base.hpp"
#include <span>
#include <string_view>

// The closed word sets of the screen document, with the labels, colours and
// descriptions shown to people, and the engineering-unit dimension table.
// Constant data: any thread may read it at any time. Words are compared byte
// for byte, case included, without trimming; callers that accept padded input
// trim it first. Every table is in its declared order.
namespace vexa::model {

struct WordLabel {
  std::string_view word;
  std::string_view label;
};

struct MediumWord {
  std::string_view word;
  std::string_view label;
  std::string_view colour;  // "#" and six lower-case hexadecimal digits
};

struct ArchetypeWord {
  std::string_view word;
  std::string_view description;
};

// One physical dimension: the label keywords that reveal a point of it and
// the engineering units allowed for it (lower case; "" allows no unit).
struct DimensionRule {
  std::string_view dimension;
  std::span<const std::string_view> keywords;
  std::span<const std::string_view> allowed_units;
};

std::span<const WordLabel> unit_kinds();          // 22, `Unit.kind`
std::span<const MediumWord> media();              // 11, `Link.medium`
std::span<const WordLabel> link_kinds();          // 5, `Link.kind`
std::span<const ArchetypeWord> archetypes();      // 8, `Screen.archetype`
std::span<const WordLabel> run_statuses();        // 7, `Unit.status`
std::span<const WordLabel> electrical_states();   // 3, `Unit.status` of switching units
std::span<const WordLabel> product_verdicts();    // 3, `Unit.verdict`
std::span<const std::string_view> group_kinds();  // parallel, train, cell
std::span<const std::string_view> point_kinds();  // analog, count, state
std::span<const std::string_view> themes();       // dark, light
// The first row with a matching keyword decides, so the order matters.
std::span<const DimensionRule> dimension_rules();  // 37 rows

// `Unit.phase` has no closed set; how it is described to clients.
inline constexpr std::string_view kProcessPhaseHint = "自由中文词，如「保温」「反洗」「压射」「换模」";

bool is_known_unit_kind(std::string_view word);
bool is_known_medium(std::string_view word);
bool is_known_link_kind(std::string_view word);
bool is_known_archetype(std::string_view word);

// The medium's colour; that of "material" for any other text.
std::string_view medium_colour(std::string_view medium);
// The archetype's description; empty for any other text.
std::string_view archetype_info(std::string_view archetype);

}  // namespace vexa::model
