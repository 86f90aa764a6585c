/*
 * Maps the answer of a history query to JSON and supplies the small conversions that fill it.
 * Three record tables pair members with their JSON names, and series_to_value writes a list of
 * series by way of the HistorySeries codec. parse_quality turns a stored word back into a quality,
 * quality_rank orders qualities by how bad they are, and round4 shortens figures for output. The
 * functions share no state apart from the tables, which are built on first use and then kept.
 */
#include "vexa-history/src/history_series.hpp"

#include <cmath>

namespace vexa::history {

// The strings are the names in the JSON, so changing one changes the output while the C++ member
// stays the same. An absent value is written as null; min and max do not carry that mark.
const json::RecordOf<HistoryPoint>& json_record(std::type_identity<HistoryPoint>) {
  static const auto r =
      json::Record::of<HistoryPoint>("HistoryPoint", {
                                                         json::field<&HistoryPoint::ts_ms>("ts_ms"),
                                                         json::field<&HistoryPoint::time>("time"),
                                                         json::field<&HistoryPoint::value>("value").null_when_absent(),
                                                         json::field<&HistoryPoint::min>("min"),
                                                         json::field<&HistoryPoint::max>("max"),
                                                         json::field<&HistoryPoint::quality>("quality"),
                                                         json::field<&HistoryPoint::samples>("samples"),
                                                         json::field<&HistoryPoint::is_boundary>("is_boundary"),
                                                     });
  return r;
}

// Absent figures are written as null, so a reader can tell a window without good samples from one
// whose average is 0.
const json::RecordOf<SeriesStats>& json_record(std::type_identity<SeriesStats>) {
  static const auto r =
      json::Record::of<SeriesStats>("SeriesStats", {
                                                       json::field<&SeriesStats::min>("min").null_when_absent(),
                                                       json::field<&SeriesStats::max>("max").null_when_absent(),
                                                       json::field<&SeriesStats::avg>("avg").null_when_absent(),
                                                       json::field<&SeriesStats::latest>("latest").null_when_absent(),
                                                       json::field<&SeriesStats::good_count>("good_count"),
                                                       json::field<&SeriesStats::bad_count>("bad_count"),
                                                       json::field<&SeriesStats::good_ratio>("good_ratio"),
                                                   });
  return r;
}

const json::RecordOf<HistorySeries>& json_record(std::type_identity<HistorySeries>) {
  static const auto r =
      json::Record::of<HistorySeries>("HistorySeries", {
                                                           json::field<&HistorySeries::tag>("tag"),
                                                           json::field<&HistorySeries::label>("label"),
                                                           json::field<&HistorySeries::unit>("unit"),
                                                           json::field<&HistorySeries::raw_count>("raw_count"),
                                                           json::field<&HistorySeries::downsampled>("downsampled"),
                                                           json::field<&HistorySeries::points>("points"),
                                                           json::field<&HistorySeries::stats>("stats"),
                                                           json::field<&HistorySeries::lo>("lo"),
                                                           json::field<&HistorySeries::hi>("hi"),
                                                           json::field<&HistorySeries::lost_days>("lost_days"),
                                                       });
  return r;
}

// An empty span gives an empty array.
json::Value series_to_value(std::span<const HistorySeries> series) {
  json::ValueBuilder b;
  b.begin_array();
  for (const HistorySeries& s : series) json::Codec<HistorySeries>::write(b, s);
  b.end_array();
  return b.take();
}

// The index found is cast to the enum, so kQualityWords must list the words in the order of the
// enum's numbers. Matching is case-sensitive.
model::Quality parse_quality(std::string_view word) {
  if (word == "good") return model::Quality::kGood;  // nearly every stored sample
  for (std::size_t i = 0; i < std::size(model::kQualityWords); ++i) {
    if (model::kQualityWords[i] == word) return static_cast<model::Quality>(i);
  }
  return model::Quality::kNotInited;
}

int quality_rank(model::Quality quality) {
  switch (quality) {
    case model::Quality::kGood: return 0;
    case model::Quality::kUncertain: return 1;
    case model::Quality::kNotInited: return 2;
    case model::Quality::kNotFormat: return 3;
    case model::Quality::kNotExist: return 4;
    case model::Quality::kBad: return 5;
    case model::Quality::kDeviceDisconnect: return 6;
  }
  // Reached by a number outside the enum, which ranks like good and so does not displace the worst
  // quality of a bucket.
  return 0;
}

// 2/3 is scaled to 6666.67, rounded to 6667 and returned as 0.6667. Scaling 1e306 overflows to
// infinity, so that value comes back unchanged, as do inf and nan.
double round4(double v) {
  const double scaled = v * 10000.0;
  if (!std::isfinite(scaled)) return v;
  return std::round(scaled) / 10000.0;
}

}  // namespace vexa::history
