/*
 * Pins the exact text of the exported tag table, from single cells up to the whole CSV. Cell tests
 * read the array of column texts for one tag, and export tests compare the bytes that follow the
 * byte order mark and the header line. Column order matters throughout, since cells are found by
 * position.
 */
#include "vexa-tags/src/table_columns.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::tags::table_io {
namespace {

using model::TagDef;

// Export tests also use the length of this line to find where the first data row starts.
const std::string kHeaderLine =
    "变量名,描述,分组,类别,数据类型,读写模式,单位,下限,上限,设定值,缩放,偏移,小数位,设备,地址,采集周期ms,公式\n";

TEST(CellText, NumbersArePlainShortestDecimals) {
  struct Case {
    double value;
    std::string text;
  };
  // No exponent may appear, however large or small the value: 1e21 is written as a 1 with 21 zeros
  // and 1e-7 as 0.0000001.
  const Case cases[] = {{1, "1"}, {0.5, "0.5"}, {-20, "-20"}, {1e21, "1" + std::string(21, '0')}, {1e-7, "0.0000001"}};
  for (const auto& c : cases) {
    TagDef tag;
    tag.lo = c.value;
    // Index 7 is the lower limit, the eighth column of the header.
    EXPECT_EQ(cell_text(tag)[7], c.text) << c.text;
  }
}

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(CellText, AllColumnsInOrder) {
  TagDef tag;
  tag.name = "T1";
  tag.desc = "d";
  tag.kind = model::TagKind::kCalc;
  tag.data_type = model::TagDataType::kBool;
  tag.access = model::TagAccess::kReadWrite;
  tag.unit = "m";
  // The lower limit and the set point stay unset and must give empty cells, while the unset group
  // shows its default name.
  tag.hi = 100;
  tag.scale = 2.5;
  tag.offset = -1;
  tag.decimals = 2;
  tag.device = "dev";
  tag.address = "40001";
  tag.poll_interval_ms = 500;
  tag.expression = "a+b";
  tag.channel_id = "ch";  // not a column
  const std::array<std::string, kColumnCount> want = {"T1", "d",   "默认分组", "calc", "bool", "read_write",
                                                      "m",  "",    "100",      "",     "2.5",  "-1",
                                                      "2",  "dev", "40001",    "500",  "a+b"};
  EXPECT_EQ(cell_text(tag), want);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(ExportCsv, EmptyListIsBomAndHeader) { EXPECT_EQ(export_csv({}), "\xEF\xBB\xBF" + kHeaderLine); }

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(ExportCsv, QuotesOnlyCellsThatNeedIt) {
  struct Case {
    std::string desc;
    std::string field;
  };
  // A comma, a quote, a line feed or a carriage return forces quotes, and an inner quote is
  // doubled. Outer blanks are kept without quotes.
  const Case cases[] = {
      {"a,b", "\"a,b\""},   {"a\"b", "\"a\"\"b\""}, {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""}, {" m/s ", " m/s "},     {"", ""},
  };
  for (const auto& c : cases) {
    TagDef tag;
    tag.name = "T";
    tag.desc = c.desc;
    const std::string csv = export_csv(std::vector<TagDef>{tag});
    // The 3 skips the byte order mark. The rest of the row shows the defaults of a new tag, such
    // as scale 1, offset 0 and interval 1000.
    EXPECT_EQ(csv.substr(3 + kHeaderLine.size()), "T," + c.field + ",默认分组,io,float,read_only,,,,,1,0,,,,1000,\n")
        << c.desc;
  }
}

TEST(ExportCsv, RowsKeepListOrderAndEndWithLineFeedOnly) {
  TagDef b;
  b.name = "b";
  TagDef a;
  a.name = "a";
  const std::string csv = export_csv(std::vector<TagDef>{b, a});
  EXPECT_EQ(csv.find('\r'), std::string::npos);
  const auto body = csv.substr(3 + kHeaderLine.size());
  // Input order is b then a, so sorting by name would fail here.
  EXPECT_TRUE(body.starts_with("b,"));
  EXPECT_NE(body.find("\na,"), std::string::npos);
  // The formula is the last column and empty here, which leaves a comma just before the line feed.
  EXPECT_TRUE(body.ends_with(",\n"));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
}  // namespace vexa::tags::table_io
