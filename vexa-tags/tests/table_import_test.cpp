/*
 * Follows sheet rows through the import into a new tag table or a list of row errors. Headers are
 * mapped to field keys, cells are parsed, finished tags are validated, and the result is merged
 * with the current tags (update) or stands alone (replace). The context carries what the import
 * must respect: current tags, screens and history groups that use them, and system tags that
 * formulas may read. Two helpers unwrap the result and fail the test if it holds the other
 * alternative.
 */
#include "vexa-tags/src/table_import.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-tags/tests/project_sample.hpp"

namespace vexa::tags::table_io {
namespace {

using model::TagDef;
using Rows = std::vector<std::vector<std::string>>;

// first_row is the number of the header row in its sheet, and error rows count on from it: with 4,
// the first data row is reported as 5.
std::vector<SheetRows> one_sheet(Rows rows, std::string name = "CSV", std::uint64_t first_row = 1) {
  std::vector<SheetRows> sheets;
  sheets.push_back({std::move(name), first_row, std::move(rows)});
  return sheets;
}

// The context merely views the tags, so the vector passed in has to outlive it. The other spans
// stay empty until a test sets them.
ImportContext with_tags(std::span<const TagDef> tags) {
  ImportContext c;
  c.tags = tags;
  return c;
}

TagDef tag_named(std::string name) {
  TagDef t;
  t.name = std::move(name);
  return t;
}

// Returns a reference into the result, so keep the result in a named variable if the reference is
// used after the statement. On an import error the test is marked failed but runs on with an empty
// outcome.
const ImportOutcome& outcome(const ImportResult& r) {
  if (const auto* errors = std::get_if<std::vector<RowError>>(&r)) {
    ADD_FAILURE() << "import failed: " << errors->front().message;
    // Static, because the reference must stay valid after the return.
    static const ImportOutcome kEmpty;
    return kEmpty;
  }
  return std::get<ImportOutcome>(r);
}

// Returns a copy, so it may be called on a temporary result.
std::vector<RowError> errors(const ImportResult& r) {
  if (const auto* e = std::get_if<std::vector<RowError>>(&r)) return *e;
  ADD_FAILURE() << "import succeeded";
  return {};
}

TEST(HeaderMap, AliasesAreTrimmedAndAsciiFolded) {
  struct Case {
    std::string header;
    std::string key;  // empty: ignored
  };
  // Trimming covers the ideographic space as well as the ASCII one, and case folding reaches the
  // ASCII letters in a mixed header like 采集周期MS. Near misses such as 名称, "type" and 通道号 must stay
  // unmapped, not be guessed.
  const Case cases[] = {
      {"Name", "name"},
      {" NAME\u3000", "name"},
      {"点名", "name"},
      {"采集周期MS", "poll_interval_ms"},
      {"通道", "device"},
      {"量程上限", "hi"},
      {"Formula", "expression"},
      {"DataType", "data_type"},
      {"名称", ""},
      {"type", ""},
      {"通道号", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const HeaderMap map = header_map(std::vector<std::string>{c.header});
    if (c.key.empty()) {
      EXPECT_TRUE(map.empty()) << c.header;
    } else {
      ASSERT_EQ(map.size(), 1u) << c.header;
      EXPECT_EQ(map.begin()->first, c.key) << c.header;
    }
  }
}

TEST(HeaderMap, LeftmostColumnOfAKeyWins) {
  // "Name" in column 0 and 变量名 in column 2 are both aliases of the same key.
  const HeaderMap map = header_map(std::vector<std::string>{"Name", "desc", "变量名"});
  EXPECT_EQ(map.at("name"), 0u);
}

TEST(ParseNumberCell, DecimalGrammar) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  };
  // Out-of-range values are treated differently at the two ends: 1e-400 underflows to 0 and is
  // accepted, 1e400 overflows and is refused. The words for infinity and NaN, hex, and digit
  // grouping are refused as well.
  const Case cases[] = {
      {"1e3", true, 1000}, {"+7", true, 7},        {".5", true, 0.5},   {"5.", true, 5},     {"-2.5E-1", true, -0.25},
      {"1e-400", true, 0}, {".", false, 0},        {"12,5", false, 0},  {"1 000", false, 0}, {"inf", false, 0},
      {"NaN", false, 0},   {"Infinity", false, 0}, {"1e400", false, 0}, {"1e", false, 0},    {"0x10", false, 0},
      {"+-1", false, 0},   {"1.2.3", false, 0},
  };
  for (const auto& c : cases) {
    const auto v = parse_number_cell(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (c.ok) {
      // The result has two layers: the outer one tells whether the text was acceptable, the inner
      // one whether there was a number at all.
      EXPECT_EQ(**v, c.value) << c.text;
    }
  }
  // An empty cell is a success that holds no number, which is not the same as a bad cell.
  EXPECT_EQ(*parse_number_cell(""), std::nullopt);
}

TEST(RowsToTagTable, CalcRowWithDefaults) {
  auto r = rows_to_tag_table(one_sheet({{"变量名", "类别", "公式"}, {"t1", "计算", "1+1"}}), ImportMode::kUpdate, {});
  const auto& out = outcome(r);
  ASSERT_EQ(out.tags.size(), 1u);
  // Comparing with a freshly made tag proves that columns absent from the sheet get the model's
  // defaults.
  TagDef want = tag_named("t1");
  want.kind = model::TagKind::kCalc;
  want.expression = "1+1";
  EXPECT_EQ(out.tags[0], want);
  EXPECT_EQ(std::tuple(out.added, out.updated, out.removed, out.total), std::tuple(1u, 0u, 0u, 1u));
}

TEST(RowsToTagTable, CellErrorsNameTheirColumn) {
  struct Case {
    std::string header;
    std::string cell;
    std::string field;
    std::string message;
  };
  // The field in the error is the Chinese column title even if the sheet used an alias like "lo".
  // Messages quote the cell after clean-up: " inf " is trimmed and "System" is lowered. The last
  // interval is 2^64, one more than 64 unsigned bits can hold.
  const Case cases[] = {
      {"lo", "12,5", "下限", "'12,5' 不是有效数字"},
      {"scale", " inf ", "缩放", "'inf' 不是有效数字"},
      {"kind", "System", "类别", "不支持的类别 'system'（可选 io/internal/calc）"},
      {"data_type", "long", "数据类型", "不支持的数据类型 'long'（可选 float/int/bool/string）"},
      {"access", "W", "读写模式", "不支持的读写模式 'w'（可选 read_only/read_write）"},
      {"decimals", "300", "小数位", "'300' 不是有效整数"},
      {"decimals", "-0", "小数位", "'-0' 不是有效整数"},
      {"decimals", "6.0", "小数位", "'6.0' 不是有效整数"},
      {"interval", "1.5", "采集周期ms", "'1.5' 不是有效毫秒整数"},
      {"interval", "18446744073709551616", "采集周期ms", "'18446744073709551616' 不是有效毫秒整数"},
  };
  for (const auto& c : cases) {
    const auto e = errors(rows_to_tag_table(one_sheet({{"name", c.header}, {"T1", c.cell}}), ImportMode::kUpdate, {}));
    ASSERT_EQ(e.size(), 1u) << c.cell;
    EXPECT_EQ(e[0], (RowError{"CSV", 2, c.field, c.message})) << c.cell;
  }
}

TEST(RowsToTagTable, AcceptedWordsAndValidation) {
  // Words are matched without regard to case and have synonyms: Int16 becomes the int type and RW
  // read_write. "+06" reads as 6, so a plus sign and leading zeros are fine.
  auto ok = rows_to_tag_table(one_sheet({{"name", "kind", "data_type", "access", "decimals", "interval"},
                                         {"a", "INTERNAL", "Int16", "RW", "+06", "250"}}),
                              ImportMode::kUpdate, {});
  const auto& tag = outcome(ok).tags.at(0);
  EXPECT_EQ(tag.kind, model::TagKind::kInternal);
  EXPECT_EQ(tag.data_type, model::TagDataType::kInt);
  EXPECT_EQ(tag.access, model::TagAccess::kReadWrite);
  EXPECT_EQ(tag.decimals, 6);
  EXPECT_EQ(tag.poll_interval_ms, 250u);

  // Both cells parse as integers, so these errors come from validating the finished tag, and one
  // row may yield several. The same interval of 250 passed above on an internal tag; here the kind
  // is the default.
  const auto e = errors(
      rows_to_tag_table(one_sheet({{"name", "decimals", "interval"}, {"a", "7", "250"}}), ImportMode::kUpdate, {}));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].field, "校验");
  EXPECT_EQ(e[1].field, "校验");
}

TEST(RowsToTagTable, FileLevelProblems) {
  // The error points at the header row, which is row 3 as the sheet starts there.
  auto missing = errors(rows_to_tag_table(one_sheet({{"描述", "x"}, {"a", "b"}}, "S", 3), ImportMode::kUpdate, {}));
  EXPECT_EQ(missing, (std::vector<RowError>{{"S", 3, "变量名", "表头缺少必填列「变量名」(或 name)"}}));
  // Rows with no cells, or with nothing but blanks, are not data.
  auto blank = errors(rows_to_tag_table(one_sheet({{"name"}, {" "}, {}, {"\u3000", ""}}), ImportMode::kUpdate, {}));
  EXPECT_EQ(blank, (std::vector<RowError>{{"-", 1, "-", "文件中没有读取到任何点位数据行"}}));
  // No sheets at all gives the same error in replace mode, so an empty file cannot be used to
  // clear the table.
  EXPECT_EQ(errors(rows_to_tag_table({}, ImportMode::kReplace, {})), blank);
}

TEST(RowsToTagTable, DuplicateNamesPointAtTheFirstRow) {
  // Names are compared after trimming, so " T1 " on row 5 clashes with row 2.
  auto in_one =
      errors(rows_to_tag_table(one_sheet({{"name"}, {"T1"}, {"a"}, {"b"}, {" T1 "}}), ImportMode::kUpdate, {}));
  EXPECT_EQ(in_one, (std::vector<RowError>{{"CSV", 5, "变量名", "变量名 'T1' 与 CSV 第 2 行重复"}}));

  std::vector<SheetRows> sheets;
  // Names must be unique across sheets, while rows are numbered per sheet: the header at 4 puts
  // the first T1 on row 5, and the second is on row 2 of its own sheet.
  sheets.push_back({"甲", 4, {{"name"}, {"T1"}}});
  sheets.push_back({"乙", 1, {{"name"}, {"T1"}}});
  auto across = errors(rows_to_tag_table(std::move(sheets), ImportMode::kUpdate, {}));
  EXPECT_EQ(across, (std::vector<RowError>{{"乙", 2, "变量名", "变量名 'T1' 与 甲 第 5 行重复"}}));
}

TEST(RowsToTagTable, UpdateKeepsUnmappedFieldsOfCurrentTags) {
  // Group, unit and limit have columns that the sheet below omits; channel id and collect mode
  // have no column in the exported table. An update must keep both sorts.
  TagDef cur = tag_named("T1");
  cur.group = "泵房";
  cur.unit = "kPa";
  cur.lo = 0;
  cur.channel_id = "ch1";
  cur.collect_mode = model::CollectMode::kReactive;
  TagDef other = tag_named("T2");
  const std::vector<TagDef> current{cur, other};

  auto r = rows_to_tag_table(one_sheet({{"name", "desc"}, {"T1", "新描述"}}), ImportMode::kUpdate, with_tags(current));
  const auto& out = outcome(r);
  TagDef want = cur;
  want.desc = "新描述";
  EXPECT_EQ(out.tags, (std::vector<TagDef>{want, other}));
  // The total is the size of the resulting table, so it includes T2, which the file never
  // mentions.
  EXPECT_EQ(std::tuple(out.added, out.updated, out.removed, out.total), std::tuple(0u, 1u, 0u, 2u));

  // A column that is present but empty is not the same as a missing one: here the group 泵房 is
  // reset to the default.
  auto empty_group = rows_to_tag_table(one_sheet({{"name", "group", "kind"}, {"T1", "", ""}}), ImportMode::kUpdate,
                                       with_tags(current));
  EXPECT_EQ(outcome(empty_group).tags.at(0).group, "默认分组");
}

TEST(RowsToTagTable, ReplaceBuildsTheTableFromTheFileAlone) {
  TagDef a = tag_named("a");
  a.channel_id = "ch1";
  a.collect_mode = model::CollectMode::kOnDemand;
  const std::vector<TagDef> current{tag_named("c"), a};
  // The file order is c, b, a but the result comes out sorted by name. Tags c and a already exist
  // and count as updated; b is added.
  auto r = rows_to_tag_table(one_sheet({{"name", "unit"}, {"c", "m"}, {"b", ""}, {"a", ""}}), ImportMode::kReplace,
                             with_tags(current));
  const auto& out = outcome(r);
  ASSERT_EQ(out.tags.size(), 3u);
  EXPECT_EQ(out.tags[0], tag_named("a"));  // channel and collect mode are not carried over
  EXPECT_EQ(out.tags[1].name, "b");
  EXPECT_EQ(out.tags[2].name, "c");
  EXPECT_EQ(std::tuple(out.added, out.updated, out.removed, out.total), std::tuple(1u, 2u, 0u, 3u));
}

TEST(RowsToTagTable, ReplaceRefusesRemovingATagInUse) {
  // A file with just "keep" would drop the other three, but a single error is expected. "shown"
  // has two uses, one screen point and one history group, while "unused" is read by nothing but a
  // formula, and that does not block a removal.
  const std::vector<TagDef> current{tag_named("keep"), tag_named("shown"), tag_named("unused"),
                                    testing::calc_tag("calc", "unused + 1")};
  const std::vector<model::Screen> screens{
      testing::screen("s1", "主画面", {testing::unit("u1", "泵1", {testing::bound_point("压力", "shown")})})};
  const std::vector<model::HistoryGroup> groups{testing::history_group("g1", "日报", {"shown"})};
  ImportContext context = with_tags(current);
  context.screens = screens;
  context.history_groups = groups;

  auto e = errors(rows_to_tag_table(one_sheet({{"name"}, {"keep"}}), ImportMode::kReplace, context));
  ASSERT_EQ(e.size(), 1u);
  // Row 0 marks an error that no row of the file stands for, since the tag is missing from it.
  EXPECT_EQ(std::tuple(e[0].sheet, e[0].row, e[0].field), std::tuple("整表替换", 0u, "shown"));
  EXPECT_TRUE(e[0].message.starts_with("替换会删除变量 'shown'，但它正被 2 处引用（如 主画面·")) << e[0].message;

  // A tag read only by a formula goes; the formula is then judged on the new table.
  auto ok = rows_to_tag_table(one_sheet({{"name"}, {"keep"}, {"shown"}}), ImportMode::kReplace, context);
  // "unused" and "calc" are both gone, so the formula that read the removed tag leaves with it.
  EXPECT_EQ(outcome(ok).removed, 2u);
}

TEST(RowsToTagTable, FormulasAreCheckedOnTheNewTable) {
  TagDef calc = tag_named("sum");
  calc.kind = model::TagKind::kCalc;
  calc.expression = "gone + 1";
  // "gone" is in the current table but not in the file. The formula must fail even so, because a
  // replace resolves names on the table it is about to produce.
  const std::vector<TagDef> current{calc, tag_named("gone")};
  auto e = errors(rows_to_tag_table(one_sheet({{"name", "kind", "formula"}, {"sum", "calc", "gone + 1"}}),
                                    ImportMode::kReplace, with_tags(current)));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(std::tuple(e[0].sheet, e[0].row, e[0].field), std::tuple("公式校验", 0u, "公式"));
}

TEST(RowsToTagTable, FormulasMayReadTheSystemTagsOfTheContext) {
  // System tags come from the context, not the file. A formula may read them, but they are neither
  // returned nor counted: the total stays 1.
  TagDef system = tag_named("System_Ch_a_Online");
  system.kind = model::TagKind::kSystem;
  const std::vector<TagDef> system_tags{system};
  ImportContext context;
  context.system_tags = system_tags;
  const auto ok = rows_to_tag_table(one_sheet({{"name", "kind", "formula"}, {"up", "calc", "System_Ch_a_Online * 1"}}),
                                    ImportMode::kReplace, context);
  EXPECT_EQ(outcome(ok).total, 1u);
  EXPECT_EQ(outcome(ok).tags.size(), 1u);
  // The same file without the system tag must fail, which proves that the name was resolved
  // through the context.
  context.system_tags = {};
  EXPECT_EQ(errors(rows_to_tag_table(one_sheet({{"name", "kind", "formula"}, {"up", "calc", "System_Ch_a_Online * 1"}}),
                                     ImportMode::kReplace, context))
                .size(),
            1u);
}

TEST(RowsToTagTable, RowErrorsComeInFileOrderAndKeepEverythingUnmerged) {
  // The row {"ok"} is shorter than the header, and its missing cells count as empty. Row 3 reports
  // both bad cells in column order, and reading goes on to row 4, whose name fails validation.
  auto e = errors(
      rows_to_tag_table(one_sheet({{"name", "lo", "hi"}, {"ok"}, {"a", "x", "y"}, {"1bad"}}), ImportMode::kUpdate, {}));
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(std::tuple(e[0].row, e[0].field), std::tuple(3u, "下限"));
  EXPECT_EQ(std::tuple(e[1].row, e[1].field), std::tuple(3u, "上限"));
  EXPECT_EQ(std::tuple(e[2].row, e[2].field), std::tuple(4u, "校验"));
}

TEST(RowError, FileLevelForm) {
  // An error about the file as a whole is a list of one, placed at row 1 with "file" as its field.
  EXPECT_EQ(row_error("Excel", "坏"), (std::vector<RowError>{{"Excel", 1, "file", "坏"}}));
}

}  // namespace
}  // namespace vexa::tags::table_io
