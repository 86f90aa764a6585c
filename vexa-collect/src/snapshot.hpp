#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-model/src/point_value.hpp"
#include "vexa-model/src/tag_value.hpp"

// The live frame of one process screen and its one JSON form (compact; the
// REST answer and the WebSocket message carry the same bytes). Plain values;
// every reader holds its own copy.
namespace vexa::collect {

// The communication summary of the frame's data source.
struct FrameComm {
  std::string mode;  // "sim", "zentra", "multi" or a driver's protocol
  std::string label;
  bool online = false;
  std::string detail;
  std::uint64_t bound_count = 0;  // bound points, duplicates counted
  std::uint64_t bad_count = 0;    // bound points without a good value
  friend bool operator==(const FrameComm&, const FrameComm&) = default;
};

// One point with its current value.
struct FramePoint {
  std::string id = {};
  std::string label = {};
  std::optional<model::PointValue> value = {};  // written as null when absent
  std::string unit = {};
  std::optional<double> sp = {}, lo = {}, hi = {};
  std::optional<double> delta = {};  // value − sp to three decimals
  std::string tag = {};              // the bound tag; empty when none
  std::string source = {};           // "unbound", "calc", "system", "sim", "zentra", a channel id, ...
  model::Quality quality = model::Quality::kNotInited;
  model::TagAccess access = model::TagAccess::kReadOnly;
  std::string updated_at = {};
  std::optional<std::string> alarm = {};  // level word; written as null when absent
  friend bool operator==(const FramePoint&, const FramePoint&) = default;
};

// The current state of one unit.
struct FrameUnit {
  std::string id = {};
  std::string status = {};
  bool has_alarm = false;
  std::string phase = {};
  std::string verdict = {};
  friend bool operator==(const FrameUnit&, const FrameUnit&) = default;
};

// A limit warning of a point (or, once alarms are evaluated, an active alarm).
struct FrameAlarm {
  std::string point_id = {};
  std::string owner_id = {};
  std::string owner_name = {};
  std::string label = {};
  double value = 0;
  std::string unit = {};
  double limit = 0;
  std::string level = {};  // "high" / "low" for limit warnings
  std::string text = {};
  friend bool operator==(const FrameAlarm&, const FrameAlarm&) = default;
};

// One time-labelled trend value.
struct FrameTrendSample {
  std::string t;  // "%H:%M:%S" local time
  double v = 0;
  friend bool operator==(const FrameTrendSample&, const FrameTrendSample&) = default;
};

// The live frame of a screen. Maps are ordered by the bytes of their keys.
struct ScreenSnapshot {
  std::string timestamp;   // "%Y-%m-%d %H:%M:%S" local time of the build
  std::uint64_t tick = 0;  // frame number of the screen, 1 for the first
  FrameComm comm;
  std::map<std::string, FramePoint> points;
  std::map<std::string, FrameUnit> units;
  std::vector<FrameAlarm> alarms;
  std::map<std::string, std::vector<FrameTrendSample>> trends;

  // Appends the compact JSON form to `body`.
  void serialize(std::string& body) const;
  // The compact JSON form as a text of its own.
  std::string write_json_text() const;

  friend bool operator==(const ScreenSnapshot&, const ScreenSnapshot&) = default;
};

const core::json::RecordOf<FrameComm>& json_record(std::type_identity<FrameComm>);
const core::json::RecordOf<FramePoint>& json_record(std::type_identity<FramePoint>);
const core::json::RecordOf<FrameUnit>& json_record(std::type_identity<FrameUnit>);
const core::json::RecordOf<FrameAlarm>& json_record(std::type_identity<FrameAlarm>);
const core::json::RecordOf<FrameTrendSample>& json_record(std::type_identity<FrameTrendSample>);
const core::json::RecordOf<ScreenSnapshot>& json_record(std::type_identity<ScreenSnapshot>);

// Sets the member `quality` of `object` (a sorted object) to the quality's
// word, replacing one that was there.
void serialize_quality_value_field(core::json::Object& object, model::Quality quality);

}  // namespace vexa::collect
