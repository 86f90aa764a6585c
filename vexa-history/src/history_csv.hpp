#pragma once

#include <span>
#include <string>

#include "vexa-history/src/history_series.hpp"

// The CSV download of a history query. Pure; any thread.
namespace vexa::history {

// The header line of the download, without its line feed.
inline constexpr std::string_view kCsvHeader = "变量名,名称,时间,数值,单位,最小值,最大值,质量码,桶内样本数";

// UTF-8 with a byte order mark, the header, then one line per point of each
// series in order (tag, label, time, value, unit, min, max, quality word,
// samples); every line ends with one line feed. Texts are CSV fields
// (core::append_csv_field); numbers in plain decimal without exponent and
// without ".0", "inf"/"-inf", an absent one as an empty field.
std::string export_csv(std::span<const HistorySeries> series);

}  // namespace vexa::history
