#pragma once

#include "vexa-model/src/model_base.hpp"
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_document.hpp"

// The history archive group record of history.json, shared by the history
// store, the tag model's references and the project store. Groups read from
// a file are taken as they are: reading checks the JSON form of each value,
// not its range.
namespace vexa::model {

// The recording rule of a group.
enum class HistoryMode : std::uint8_t { kOnChange, kPeriodic };

inline constexpr std::string_view kHistoryModeWords[] = {"on_change", "periodic"};
inline std::span<const std::string_view> json_words(std::type_identity<HistoryMode>) { return kHistoryModeWords; }

// One archive group, a plain value; members in declared order.
struct HistoryGroup {
  std::string id;
  std::string name;
  bool enabled = true;
  HistoryMode mode = HistoryMode::kOnChange;
  std::uint32_t interval_sec = 60;
  double deadband = 0.1;
  std::uint32_t min_interval_sec = 5;
  std::uint32_t heartbeat_sec = 300;
  std::uint32_t retention_days = 90;
  std::vector<std::string> tags;

  friend bool operator==(const HistoryGroup&, const HistoryGroup&) = default;
};

// Object or positional form; `id` and `name` required.
const json::RecordOf<HistoryGroup>& json_record(std::type_identity<HistoryGroup>);

// The group list of history.json from text known to be UTF-8, respectively
// from raw bytes whose strings must be UTF-8; groups in document order.
json::ReadResult<std::vector<HistoryGroup>> read_group_json_slice(std::string_view text);
json::ReadResult<std::vector<HistoryGroup>> read_group_json_bytes(std::string_view bytes);

// The text of history.json without its final line feed, groups in the given
// order; an empty list is "[]".
std::string serialize_group_pretty(std::span<const HistoryGroup> groups);

}  // namespace vexa::model
