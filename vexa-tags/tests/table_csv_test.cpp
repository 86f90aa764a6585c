/*
 * Covers reading CSV bytes, first as plain rows of fields and then as a full import into tags. The
 * splitter accepts any quoting and merely reports a quotation left open, while the import turns
 * that report, a wrong encoding or too many rows into a file-level error. The last test sends tags
 * through export and import and expects them back unchanged.
 */
#include "vexa-tags/src/table_csv.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-tags/src/table_columns.hpp"

namespace vexa::tags::table_io {
namespace {

using model::TagDef;
using Rows = std::vector<std::vector<std::string>>;

TEST(SplitCsv, Fields) {
  struct Case {
    std::string text;
    Rows rows;
  };
  // A quote opens a quotation just at the start of a field: in ab"cd it is plain text, and in
  // "ab"cd the text after the closing quote is joined on. Line ends inside quotes are kept as they
  // are. Outside, CRLF, CR and LF each end a row, an empty line is a row with one empty field, and
  // a final line end adds no row.
  const Case cases[] = {
      {"a,\"b,c\",d\n", {{"a", "b,c", "d"}}},
      {"\"x\"\"y\"\n", {{"x\"y"}}},
      {"\"ab\"cd\n", {{"abcd"}}},
      {"ab\"cd\n", {{"ab\"cd"}}},
      {"\"a\nb\",c\nd\n", {{"a\nb", "c"}, {"d"}}},
      {"\"a\r\nb\"\n", {{"a\r\nb"}}},
      {"a\r\nb\rc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"a,\n", {{"a", ""}}},
      {" TagA \t;x\n", {{" TagA \t;x"}}},
      {"\"open", {{"open"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_csv(c.text).rows, c.rows) << c.text;
}

TEST(SplitCsv, TellsWhereAQuotationThatNeverClosesWasOpened) {
  struct Case {
    std::string text;
    std::optional<UnclosedQuote> unclosed;
  };
  const Case cases[] = {
      {"a,\"b\"\n\"c\"\"\"\n", std::nullopt},
      {"name,desc\nT1,\"open\nT2,x\n", UnclosedQuote{2, 2}},
      {"name,desc\r\nT1,\"two\r\nlines\"\r\nT2,\"open\r\nT3,x\r\n", UnclosedQuote{3, 4}},
      {"\"", UnclosedQuote{1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_csv(c.text).unclosed, c.unclosed) << c.text;
}

// A successful import gives an empty list, so comparing it with expected errors fails the test
// without a throw.
std::vector<RowError> errors_of(const ImportResult& r) {
  const auto* e = std::get_if<std::vector<RowError>>(&r);
  return e ? *e : std::vector<RowError>{};
}

TEST(ImportCsv, RefusesOtherEncodings) {
  // The lengths are passed explicitly because the text holds zero bytes, at which a plain C string
  // would end.
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("n\0a\0m\0e\0\n\0", 10);
  // The header is plain ASCII and the bad bytes come on the second line, yet the error is still
  // placed at row 1.
  const std::string gbk = "name\n\xB2\xE2\xCA\xD4\n";  // 测试 in GBK
  for (const auto& bytes : {utf16, gbk}) {
    EXPECT_EQ(errors_of(import_csv(bytes, ImportMode::kUpdate, {})),
              (std::vector<RowError>{{"CSV", 1, "encoding", "CSV 文件必须是 UTF-8 编码"}}));
  }
}

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// The rest of the file would become one description and the tags after it
// would never be made: the file is refused where the quotation opened.
TEST(ImportCsv, RefusesAQuotationThatNeverCloses) {
  EXPECT_EQ(errors_of(import_csv("变量名,描述,分组\nT1,\"泵出口,A\nT2,第二个,B\n", ImportMode::kUpdate, {})),
            (std::vector<RowError>{
                {"CSV", 2, "file",
                 "第 2 行的双引号没有闭合：从这里到文件末尾会被读成同一个字段，请补上闭合的双引号后再导入"}}));
  const auto errors = errors_of(import_csv("变量名,描述\nT0,\"a\nb\"\nT1,\"x\n", ImportMode::kUpdate, {}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].row, 3u);
  EXPECT_TRUE(errors[0].message.starts_with("第 3 行（文本第 4 行）的双引号没有闭合")) << errors[0].message;
}

TEST(ImportCsv, RowLimitCountsEveryLineAfterTheHeader) {
  std::string text = "name\n";
  // Exactly 20000 data rows are accepted; the header is not counted.
  for (int i = 0; i < 20000; ++i) text += "t" + std::to_string(i) + "\n";
  const auto ok = import_csv(text, ImportMode::kReplace, {});
  ASSERT_TRUE(std::holds_alternative<ImportOutcome>(ok));
  EXPECT_EQ(std::get<ImportOutcome>(ok).total, 20000u);
  text += "\n";  // a blank line counts as a row
  EXPECT_EQ(errors_of(import_csv(text, ImportMode::kReplace, {})),
            (std::vector<RowError>{{"CSV", 1, "file", "行数超过上限 20000"}}));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(ImportCsv, ByteOrderMarksAndLineEndsDoNotChangeRows) {
  const std::string body = "name,desc\nT1,a\n";
  std::string crlf = "name,desc\r\nT1,a\r\n";
  std::string cr = "name,desc\rT1,a\r";
  // Repeated byte order marks must be dropped too, or the first header would no longer read as
  // "name".
  for (const auto& text : {body, "\xEF\xBB\xBF" + body, "\xEF\xBB\xBF\xEF\xBB\xBF" + body, crlf, cr}) {
    const auto r = import_csv(text, ImportMode::kUpdate, {});
    ASSERT_TRUE(std::holds_alternative<ImportOutcome>(r)) << text;
    EXPECT_EQ(std::get<ImportOutcome>(r).tags.at(0).desc, "a");
  }
  // Only byte order marks: an empty sheet, which holds no data rows.
  EXPECT_EQ(errors_of(import_csv("\xEF\xBB\xBF", ImportMode::kUpdate, {})).at(0).sheet, "-");
}

// Equality covers the whole TagDef, so set just fields that have a column: a channel id would be
// lost on the way. The names are already in sorted order, which is how a replace returns the tags.
TEST(ImportCsv, ExportedTableReadsBack) {
  std::vector<TagDef> tags(3);
  tags[0].name = "a.flow";
  tags[0].desc = "流量, \"主管\"\n第二行";
  tags[0].unit = "m³/h";
  tags[0].lo = -0.5;
  tags[0].hi = 1e21;
  tags[0].decimals = 2;
  tags[0].device = "PLC1";
  tags[0].address = "40001";
  tags[1].name = "b_calc";
  tags[1].kind = model::TagKind::kCalc;
  // The formula reads a tag from the same table, so it can be resolved after the replace.
  tags[1].expression = "a.flow * 2";
  tags[1].group = "计算";
  tags[2].name = "c";
  tags[2].kind = model::TagKind::kInternal;
  tags[2].data_type = model::TagDataType::kString;
  tags[2].access = model::TagAccess::kReadWrite;
  tags[2].sp = 0.1;
  tags[2].scale = 1e-7;
  // Zero differs from the default of 1000, so a lost cell would show up here.
  tags[2].poll_interval_ms = 0;
  const auto r = import_csv(export_csv(tags), ImportMode::kReplace, {});
  ASSERT_TRUE(std::holds_alternative<ImportOutcome>(r)) << errors_of(r).at(0).message;
  EXPECT_EQ(std::get<ImportOutcome>(r).tags, tags);
}

}  // namespace
}  // namespace vexa::tags::table_io
