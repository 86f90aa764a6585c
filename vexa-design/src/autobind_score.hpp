#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_record.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-design/src/autobind_text.hpp"

// How well a candidate tag fits a screen point, or a unit as the carrier of
// its run status: a score from 0 to 100 with the reasons, in Chinese. Pure;
// any thread.
namespace vexa::design::autobind {

// One tag that automatic binding may propose. Gathered by the change-plan
// code from the tag table and the gateway; `data_type` is "float", "int",
// "bool" or "string" for a tag, the gateway's own word for a variable;
// `source` ("tag_table" or "zentra") plays no part in scoring.
struct BindCandidate {
  std::string name;
  std::string desc;
  std::string group;
  std::string unit;  // empty for a gateway variable
  std::string data_type;
  std::string source;
  friend bool operator==(const BindCandidate&, const BindCandidate&) = default;
};

// A candidate kept for a point; written with its members in declared order.
struct CandidateScore {
  std::string tag;   // the candidate's name
  std::string desc;  // the candidate's desc
  std::string unit;  // the candidate's unit
  std::uint32_t score = 0;
  std::vector<std::string> reasons;  // in the order the steps added them
  friend bool operator==(const CandidateScore&, const CandidateScore&) = default;
};

const core::json::RecordOf<CandidateScore>& json_record(std::type_identity<CandidateScore>);

// A candidate kept as the run-status tag of a unit.
struct StatusCandidate {
  std::string tag;
  std::uint32_t score = 0;
  std::vector<std::string> reasons;
  friend bool operator==(const StatusCandidate&, const StatusCandidate&) = default;
};

// The score of `candidate` for the point of `entry`, whose owner unit has the
// device code `owner_code`; none when the running score stays below 35.
std::optional<CandidateScore> score_point_candidate(const model::ScreenPoint& entry,
                                                    const std::optional<std::string>& owner_code,
                                                    const BindCandidate& candidate);

// The score of `candidate` as the run-status tag of `unit`; none unless it
// carries a status signal and scores above 64.
std::optional<StatusCandidate> score_status_candidate(const model::Unit& unit, const BindCandidate& candidate);

// The scorers split for a run over many points and candidates: what each
// scorer needs of a candidate, a point or a unit is worked out once, and a
// pair is then scored from the two. The prepared forms refer to the texts
// they were made from, which must outlive them.
struct PreparedCandidate;
struct PreparedPoint;
struct PreparedUnit;

PreparedCandidate prepare_candidate(const BindCandidate& candidate);
PreparedPoint prepare_point(const model::ScreenPoint& entry, const std::optional<std::string>& owner_code);
PreparedUnit prepare_unit(const model::Unit& unit);

// What a candidate says of a point's owner, the same for every point of that
// owner: the owner's device number, another number or neither, and whether
// its desc or group names the owner.
struct OwnerMatch {
  enum class Number : std::uint8_t { kNeither, kSame, kOther };
  Number number = Number::kNeither;
  bool named = false;
};

OwnerMatch owner_match(const PreparedPoint& point, const PreparedCandidate& candidate);

// The running score of a pair (it may lie outside 0 to 100), given the
// owner_match() of the pair; the reasons are added to `reasons` when it is
// given.
int point_running_score(const PreparedPoint& point, const PreparedCandidate& candidate, OwnerMatch owner,
                        std::vector<std::string>* reasons);
// The status score of a pair before the cap; none when the candidate is
// ruled out (no signal, another device number).
std::optional<int> status_running_score(const PreparedUnit& unit, const PreparedCandidate& candidate,
                                        std::vector<std::string>* reasons);

// The lowest running score that keeps a point candidate, and the highest
// status score that drops a status candidate.
inline constexpr int kPointKeepScore = 35;
inline constexpr int kStatusDropScore = 64;

struct PreparedCandidate {
  const BindCandidate* source = nullptr;
  std::string ident;                // normalize_ident(name)
  std::vector<std::string> tokens;  // name_tokens(name)
  std::string text;                 // name, desc and group joined with spaces
  std::string lower_text;
  std::string lower_desc;
  std::string lower_name;
  std::string unit_key;
  std::optional<std::size_t> quantity;  // of desc and unit
  std::uint32_t word_rows = 0;          // quantity rows with a word in lower_desc
  std::uint32_t abbreviation_rows = 0;  // quantity rows with an abbreviation among the tokens
  std::uint32_t text_categories = 0;    // categories the candidate text belongs to
  std::uint32_t desc_categories = 0;    // the same with the desc in place of the text
  std::uint32_t direction_words = 0;    // bit 2i: the first word of pair i in the text, 2i+1: the second
  std::vector<std::string_view> name_runs;
  std::vector<std::string_view> desc_runs;
  bool has_numbers = false;
  bool status_signal = false;
  bool integral_type = false;  // data type int or bool
};

struct PreparedPoint {
  const model::ScreenPoint* entry = nullptr;
  std::string ident;
  std::optional<std::size_t> quantity;  // of label and unit
  std::string unit_key;
  std::string_view trimmed_label;
  std::string_view trimmed_owner;
  std::optional<DeviceNumber> device_number;
  std::uint32_t categories = 0;  // categories that apply to the owner name
  // Per direction pair: 0 skipped, else 1 + the index (0 or 1) of the side.
  std::uint8_t sides[3] = {0, 0, 0};
  std::optional<std::string_view> code;  // present and not empty
  std::string lower_code;
};

struct PreparedUnit {
  const model::Unit* unit = nullptr;
  std::optional<DeviceNumber> device_number;
  std::string_view trimmed_name;
  std::string ident;
  std::uint32_t categories = 0;
};

}  // namespace vexa::design::autobind
