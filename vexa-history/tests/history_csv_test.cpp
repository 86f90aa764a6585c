/*
 * Pins the exact bytes export_csv returns by comparing whole strings, so a change in quoting,
 * number format or column order shows up. The helper below builds the samples, and the expected
 * rows are appended to one shared head that holds the fixed first line.
 */
#include "vexa-history/src/history_csv.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vexa::history {
namespace {

HistoryPoint point(std::string time, std::optional<double> value, model::Quality q, std::uint64_t samples = 1,
                   std::optional<double> min = {}, std::optional<double> max = {}) {
  HistoryPoint p;
  p.time = std::move(time);
  p.value = value;
  p.quality = q;
  p.samples = samples;
  p.min = min;
  p.max = max;
  return p;
}

// The three leading bytes are the UTF-8 byte order mark. The last hex escape ends there only
// because the character after it is no hexadecimal digit.
const std::string kHead = "\xEF\xBB\xBF变量名,名称,时间,数值,单位,最小值,最大值,质量码,桶内样本数\n";

TEST(ExportCsv, AnEmptyQueryIsTheMarkAndTheHeaderLine) {
  EXPECT_EQ(export_csv({}), kHead);
  // A series without points adds no line of its own.
  EXPECT_EQ(export_csv(std::vector<HistorySeries>(1)), kHead);
}

TEST(ExportCsv, WritesOneLinePerPointWithQuotedTextsAndPlainNumbers) {
  using model::Quality;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  HistorySeries raw;
  raw.tag = "T1";
  raw.label = "反应釜,温度";
  raw.unit = "℃";
  // Numbers are expected without exponent or needless zeros: 12.0 gives 12 and -2.5e-7 gives
  // -0.00000025. A missing value leaves its field empty, while infinities are written as words.
  raw.points = {point("2026-01-01 08:00:00", 12.0, Quality::kGood),
                point("2026-01-01 08:00:01", 0.1, Quality::kGood),
                point("2026-01-01 08:00:02", std::nullopt, Quality::kDeviceDisconnect),
                point("2026-01-01 08:00:03", -kInf, Quality::kUncertain),
                point("2026-01-01 08:00:04", kInf, Quality::kBad),
                point("2026-01-01 08:00:05", -2.5e-7, Quality::kNotFormat)};
  HistorySeries buckets;
  // Quotes, commas and line breaks force a quoted field, and a quote inside it is doubled.
  buckets.tag = "T\"2";
  buckets.label = "say \"hi\"";
  buckets.unit = "a\nb";
  buckets.downsampled = true;
  buckets.points = {point("2026-01-01 09:00:00", 3.25, Quality::kGood, 40, -1.0, 1e21),
                    point("2026-01-01 09:10:00", std::nullopt, Quality::kNotExist, 7)};
  const std::vector<HistorySeries> series = {raw, buckets};
  EXPECT_EQ(export_csv(series),
            kHead +
                "T1,\"反应釜,温度\",2026-01-01 08:00:00,12,℃,,,good,1\n"
                "T1,\"反应釜,温度\",2026-01-01 08:00:01,0.1,℃,,,good,1\n"
                "T1,\"反应釜,温度\",2026-01-01 08:00:02,,℃,,,device_disconnect,1\n"
                "T1,\"反应釜,温度\",2026-01-01 08:00:03,-inf,℃,,,uncertain,1\n"
                "T1,\"反应釜,温度\",2026-01-01 08:00:04,inf,℃,,,bad,1\n"
                "T1,\"反应釜,温度\",2026-01-01 08:00:05,-0.00000025,℃,,,not_format,1\n"
                "\"T\"\"2\",\"say \"\"hi\"\"\",2026-01-01 09:00:00,3.25,\"a\nb\",-1,1000000000000000000000,good,40\n"
                "\"T\"\"2\",\"say \"\"hi\"\"\",2026-01-01 09:10:00,,\"a\nb\",,,not_exist,7\n");
}

}  // namespace
}  // namespace vexa::history
