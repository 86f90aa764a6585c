#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/tag_value.hpp"

// The answer of a history query for one tag: its points (raw samples, or
// buckets when the window holds more samples than the caller wants points)
// and the statistics of the window.
namespace vexa::history {

namespace json = core::json;

// One point of a series.
struct HistoryPoint {
  std::int64_t ts_ms = 0;
  std::string time;             // format_local_time(ts_ms)
  std::optional<double> value;  // written as null when absent
  std::optional<double> min;    // buckets with good samples only
  std::optional<double> max;
  model::Quality quality = model::Quality::kNotInited;
  std::uint64_t samples = 0;  // how many samples the point stands for
  bool is_boundary = false;   // the last sample before the window, put at its start

  friend bool operator==(const HistoryPoint&, const HistoryPoint&) = default;
};

// Statistics over the good samples of a window; min, max, avg and latest
// are written as null when absent.
struct SeriesStats {
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> avg;
  std::optional<double> latest;
  std::uint64_t good_count = 0;
  std::uint64_t bad_count = 0;
  double good_ratio = 0.0;

  friend bool operator==(const SeriesStats&, const SeriesStats&) = default;
};

struct HistorySeries {
  std::string tag;
  std::string label;
  std::string unit;
  std::uint64_t raw_count = 0;  // window samples read; the boundary sample not counted
  bool downsampled = false;
  std::vector<HistoryPoint> points;  // time order
  SeriesStats stats;
  std::optional<double> lo;  // the tag's limits; the store leaves them absent
  std::optional<double> hi;
  // The days of the window whose day file could not be read or was set
  // aside: their samples are missing. Absent when none.
  std::optional<std::vector<std::string>> lost_days;

  friend bool operator==(const HistorySeries&, const HistorySeries&) = default;
};

const json::RecordOf<HistoryPoint>& json_record(std::type_identity<HistoryPoint>);
const json::RecordOf<SeriesStats>& json_record(std::type_identity<SeriesStats>);
const json::RecordOf<HistorySeries>& json_record(std::type_identity<HistorySeries>);

// The JSON value form of a list of series (an array; members of every
// object ordered by name). Pure.
json::Value series_to_value(std::span<const HistorySeries> series);

// The quality of a stored word: the six words other than "not_inited",
// compared exactly, give their quality; anything else gives not_inited.
model::Quality parse_quality(std::string_view word);

// How bad a quality is for a bucket without good samples (higher is worse):
// good, uncertain, not_inited, not_format, not_exist, bad, device_disconnect.
int quality_rank(model::Quality quality);

// Half away from zero to four decimals; a value too large to scale is kept.
double round4(double v);

}  // namespace vexa::history
