/*
 * Exercises the spreadsheet import and export of tag tables. Import tests write the workbook's XML
 * parts as strings, pack them into an in-memory ZIP and hand the bytes to `import_xlsx`; some then
 * patch the ZIP headers so that declared sizes disagree with the content. The result holds either
 * row errors or an outcome, and two small accessors pick one side. Export tests look inside the
 * produced parts, feed the bytes back through the import, and let LibreOffice open a file. A last
 * test covers the column width calculation.
 */
#include "vexa-tags/src/table_xlsx.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <zip.h>

#include "vexa-tags/src/table_columns.hpp"
#include "vexa-tags/src/table_csv.hpp"
#include "vexa-tags/src/xlsx_zip.hpp"

namespace vexa::tags::table_io {
namespace {

using model::TagDef;
using Rows = std::vector<std::vector<std::string>>;
using Parts = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive of `parts`, deflated, made by libzip in memory.
std::string make_zip(const Parts& parts) {
  zip_error_t err;
  zip_error_init(&err);
  // A null buffer of size 0 gives libzip a memory source that grows as the archive is written into
  // it.
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // `zip_close` releases the archive's reference to the source. This extra reference keeps the
  // written bytes alive until they have been read out, and the `zip_source_free` at the end gives
  // it back.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : parts) {
    // The last argument 0 means libzip neither owns nor frees the data. It reads the buffers only
    // during `zip_close`, so `parts` must stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  // The archive is compressed and written here, so the output source has nothing to read before
  // this call.
  EXPECT_EQ(zip_close(z), 0);
  zip_source_open(out);
  // Seeking to the end and asking for the position gives the archive's size; the second seek goes
  // back so that the read starts at byte 0.
  zip_source_seek(out, 0, SEEK_END);
  const auto size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Rewrites the declared uncompressed size of entry `name`, in its local header
// and in the central directory, as a crafted file would.
void set_declared_size(std::string& zip, std::string_view name, std::uint32_t size) {
  // The offsets are counted from the signature, and they differ because a central directory record
  // carries more fields before the size and the name than a local header does. Both copies are
  // patched so that they agree with each other.
  auto patch = [&](std::string_view signature, std::size_t size_at, std::size_t name_len_at, std::size_t name_at) {
    for (std::size_t p = zip.find(signature); p != std::string::npos; p = zip.find(signature, p + 1)) {
      // The name length is a 16-bit little-endian number. The casts to unsigned stop bytes of 0x80
      // and above from being sign-extended.
      const auto len =
          static_cast<std::uint8_t>(zip[p + name_len_at]) | static_cast<std::uint8_t>(zip[p + name_len_at + 1]) << 8;
      // Comparing the name skips other entries, and also signature bytes that turn up by chance
      // inside compressed data.
      if (std::string_view(zip).substr(p + name_at, len) != name) continue;
      // Writes the size in little-endian order: 4096 is 0x1000 and becomes the bytes 00 10 00 00.
      for (int i = 0; i < 4; ++i) zip[p + size_at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
  };
  patch(std::string_view("PK\x03\x04", 4), 22, 26, 30);
  patch(std::string_view("PK\x01\x02", 4), 24, 28, 46);
}

// The package's entry point: it names `xl/workbook.xml` as the main document, from which the
// sheets are then found.
const char* kRoot =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";

// A workbook of sheets (name, sheetData content) with a date style at index 1
// (built-in 14) and 2 (a custom date-time format).
Parts workbook_parts(const std::vector<std::pair<std::string, std::string>>& sheets,
                     const std::vector<std::string>& shared = {}) {
  // The order of the returned parts matters to callers: index 0 is the root relationships, the
  // sheets follow from index 1, and the shared strings come last. Tests replace or erase parts by
  // these positions. Names and contents are inserted without escaping, so callers must pass text
  // that is already valid XML.
  std::string book =
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
  std::string rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  Parts parts{{"_rels/.rels", kRoot}};
  // The number `i + 1` ties three places together: the sheet's `r:id` in the workbook, the
  // relationship with that id, and the part name it targets. The first sheet is thus rId1 and
  // sheet1.xml.
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    book += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"x/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                           sheets[i].second + "</sheetData></worksheet>");
  }
  parts.emplace_back("xl/workbook.xml", book + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  parts.emplace_back(
      "xl/styles.xml",
      R"(<styleSheet><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd hh:mm"/></numFmts>)"
      R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>)");
  // Cells of type `s` refer to these entries by position, counted from 0. `xml:space` keeps
  // leading and trailing blanks of the text.
  std::string sst = "<sst>";
  for (const auto& s : shared) sst += "<si><t xml:space=\"preserve\">" + s + "</t></si>";
  parts.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
  return parts;
}

// The text sits in the cell itself, so a test sheet needs no entry in the shared strings.
std::string inline_cell(std::string_view ref, std::string_view text) {
  return "<c r=\"" + std::string(ref) + "\" t=\"inlineStr\"><is><t>" + std::string(text) + "</t></is></c>";
}

// Gives an empty list when the import succeeded. The `.at(0)` in assertion messages is still fine,
// because GoogleTest evaluates a streamed message only when the assertion fails.
std::vector<RowError> errors_of(const ImportResult& r) {
  const auto* e = std::get_if<std::vector<RowError>>(&r);
  return e ? *e : std::vector<RowError>{};
}

// The pointer refers into `r`, so the result must be a named variable that outlives its use. It is
// null when the import returned errors.
const ImportOutcome* outcome_of(const ImportResult& r) { return std::get_if<ImportOutcome>(&r); }

// Numbers never print with an exponent, and -0 loses its sign. A plain number a hair beyond a
// whole one, away from zero, drops the excess: 3.0000000001 gives "3" and -2.0000000001 gives
// "-2". One just short of it, 2.9999999999, is kept. Dates stay as serial numbers and keep even
// the tiny fraction.
TEST(XlsxCellText, ValueRule) {
  struct Case {
    xlsx::CellKind kind;
    double number;
    std::string text;
  };
  const Case cases[] = {
      {xlsx::CellKind::kNumber, 42, "42"},
      {xlsx::CellKind::kNumber, 42.5, "42.5"},
      {xlsx::CellKind::kNumber, 1e16, "1" + std::string(16, '0')},
      {xlsx::CellKind::kNumber, -0.0, "0"},
      {xlsx::CellKind::kNumber, 0.1, "0.1"},
      {xlsx::CellKind::kNumber, 1e-7, "0.0000001"},
      {xlsx::CellKind::kNumber, 3.0000000001, "3"},
      {xlsx::CellKind::kNumber, 2.9999999999, "2.9999999999"},
      {xlsx::CellKind::kNumber, -2.0000000001, "-2"},
      {xlsx::CellKind::kDate, 45292, "45292"},
      {xlsx::CellKind::kDate, 45292.25, "45292.25"},
      {xlsx::CellKind::kDate, 3.0000000001, "3.0000000001"},
  };
  for (const auto& c : cases) {
    xlsx::Cell cell;
    cell.kind = c.kind;
    cell.number = c.number;
    EXPECT_EQ(xlsx_cell_text(cell), c.text) << c.text;
  }
  xlsx::Cell b;
  b.kind = xlsx::CellKind::kBool;
  b.boolean = true;
  EXPECT_EQ(xlsx_cell_text(b), "true");
}

// Reads every sheet of `bytes` through the import with headers that map
// nothing, so each sheet with content yields one missing-name error carrying
// its name and first row.
std::vector<std::pair<std::string, std::uint64_t>> sheets_seen(const std::string& bytes) {
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const auto& e : errors_of(import_xlsx(bytes, ImportMode::kUpdate, {}))) seen.emplace_back(e.sheet, e.row);
  return seen;
}

TEST(ImportXlsx, GridStartsAtColumnAAndTheFirstRowWithContent) {
  // The table starts at B3, column C is empty, and row 5 lists D5 before B5. Values must therefore
  // be placed by their cell reference, not by their order in the XML. The name " T1 " comes out
  // trimmed.
  std::string data = "<row r=\"3\">" + inline_cell("B3", "变量名") + inline_cell("D3", "desc") + "</row>" +
                     "<row r=\"4\">" + inline_cell("B4", " T1 ") + "</row>" + "<row r=\"5\">" +
                     inline_cell("D5", "描述5") + inline_cell("B5", "T2") + "</row>";
  const auto r = import_xlsx(make_zip(workbook_parts({{"点表", data}})), ImportMode::kUpdate, {});
  const auto* out = outcome_of(r);
  // A fatal assertion is needed because the lines below dereference `out`.
  ASSERT_NE(out, nullptr) << errors_of(r).at(0).message;
  ASSERT_EQ(out->tags.size(), 2u);
  EXPECT_EQ(out->tags[0].name, "T1");
  EXPECT_EQ(out->tags[1].desc, "描述5");

  // Row numbers of messages count from the first row with content.
  const std::string bad = "<row r=\"3\">" + inline_cell("B3", "name") + inline_cell("C3", "lo") + "</row>" +
                          "<row r=\"5\">" + inline_cell("B5", "T1") + inline_cell("C5", "x") + "</row>";
  // The expected row is 5, as in the sheet: the header is in row 3, and the absent row 4 still
  // counts.
  const auto e = errors_of(import_xlsx(make_zip(workbook_parts({{"S", bad}})), ImportMode::kUpdate, {}));
  EXPECT_EQ(e, (std::vector<RowError>{{"S", 5, "下限", "'x' 不是有效数字"}}));
}

TEST(ImportXlsx, CellKindsBecomeTexts) {
  // Texts reach the import core untrimmed; the description column keeps what
  // every value kind turns into.
  std::string data = "<row r=\"1\">" + inline_cell("A1", "name") + inline_cell("B1", "desc") + "</row>";
  // Each pair holds a cell's XML and the text expected from it. The formula cell yields its stored
  // value rather than the formula, and the shared cell points at entry 0 of the strings passed
  // below.
  const std::pair<std::string, std::string> cells[] = {
      {"<c r=\"B2\"><v>42</v></c>", "42"},
      {"<c r=\"B3\" t=\"b\"><v>1</v></c>", "true"},
      {"<c r=\"B4\" t=\"e\"><v>#N/A</v></c>", "#N/A"},
      {"<c r=\"B5\" s=\"1\"><v>45292</v></c>", "45292"},
      {"<c r=\"B6\" s=\"2\"><v>45292.25</v></c>", "45292.25"},
      {"<c r=\"B7\" t=\"s\"><v>0</v></c>", "共享"},
      {"<c r=\"B8\" t=\"str\"><f>A1</f><v>公式值</v></c>", "公式值"},
      {"<c r=\"B9\"><v>1E-7</v></c>", "0.0000001"},
  };
  // Row 1 is the header, so entry `i` goes to row `i + 2`. The references inside the table are
  // fixed at B2 to B9 and have to keep that order when entries are added.
  for (std::size_t i = 0; i < std::size(cells); ++i) {
    const std::string row = std::to_string(i + 2);
    data += "<row r=\"" + row + "\">" + inline_cell("A" + row, "t" + row) + cells[i].first + "</row>";
  }
  // A later cell at the same position replaces the earlier one.
  data += "<row r=\"2\"><c r=\"B2\"><v>43</v></c></row>";
  const auto r = import_xlsx(make_zip(workbook_parts({{"S", data}}, {"共享"})), ImportMode::kUpdate, {});
  const auto* out = outcome_of(r);
  ASSERT_NE(out, nullptr) << errors_of(r).at(0).message;
  for (std::size_t i = 0; i < std::size(cells); ++i) {
    const std::string name = "t" + std::to_string(i + 2);
    const auto it = std::ranges::find(out->tags, name, &TagDef::name);
    ASSERT_NE(it, out->tags.end()) << name;
    // Entry 0 was overwritten by the second B2 cell, hence "43" in place of its listed text.
    EXPECT_EQ(it->desc, i == 0 ? "43" : cells[i].second) << name;
  }
}

TEST(ImportXlsx, SheetsWithoutContentAreLeftOut) {
  const std::string a = "<row r=\"2\">" + inline_cell("C2", "x") + "</row>";
  // Neither a cell of blanks nor a styled cell without a value counts as content. Both lie outside
  // the size limits, at row 50000 and in the last column XFD, yet the sheet is skipped quietly
  // instead of being refused as too large.
  const std::string blank =
      "<row r=\"50000\">" + inline_cell("A50000", "   ") + "</row><row r=\"7\"><c r=\"XFD7\" s=\"1\"/></row>";
  EXPECT_EQ(sheets_seen(make_zip(workbook_parts({{"一", a}, {"二", blank}, {"三", a}}))),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"一", 2}, {"三", 2}}));
  // With no sheet left there is no place to point at, so the single error carries "-" for sheet
  // and field.
  EXPECT_EQ(errors_of(import_xlsx(make_zip(workbook_parts({{"二", blank}})), ImportMode::kUpdate, {})),
            (std::vector<RowError>{{"-", 1, "-", "文件中没有读取到任何点位数据行"}}));
}

// The limit of 20000 rows is for data: with the header in row 1, row 20001 is the last one
// accepted. Column BL is 2 * 26 + 12 = 64 and BM is 65.
TEST(ImportXlsx, ContentLimits) {
  struct Case {
    std::string ref;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"A20001", ""},
      {"BL3", ""},
      {"A20002", "表格太大：第 20002 行第 1 列有内容，最多支持 20000 行、64 列"},
      {"BM3", "表格太大：第 3 行第 65 列有内容，最多支持 20000 行、64 列"},
  };
  for (const auto& c : cases) {
    // The cells stand without a `<row>` element, so their positions come from the references
    // alone. The header "x" maps to no field, so an accepted sheet still ends in exactly one
    // error, for the missing name column.
    const std::string data = inline_cell("A1", "x") + inline_cell(c.ref, "y");
    const auto seen = errors_of(import_xlsx(make_zip(workbook_parts({{"S", data}})), ImportMode::kUpdate, {}));
    ASSERT_EQ(seen.size(), 1u) << c.ref;
    if (c.message.empty()) {
      EXPECT_EQ(seen[0].field, "变量名") << c.ref;  // reached the import core
    } else {
      EXPECT_EQ(seen[0], (RowError{"S", 1, "file", c.message}));
    }
  }
}

// The expected sheet shows how far the reading got: "Excel" while the file or workbook is being
// opened, and the sheet's own name once one is being read.
TEST(ImportXlsx, RefusedFiles) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string sheet;
    std::string prefix;
  };
  Parts no_book{{"a.txt", "hello"}};
  Parts doctype = workbook_parts({{"S", inline_cell("A1", "name")}});
  // Index 1 is the first sheet's part. A document type declaration in it makes the cell reading
  // fail, so the entity is not expanded into a value.
  doctype[1].second = "<!DOCTYPE lol [<!ENTITY a \"aaaa\">]><worksheet><sheetData>&a;</sheetData></worksheet>";
  Parts bad_xml = workbook_parts({{"S", "<row><c r=\"A1\"><v>1</v></row>"}});
  Parts bad_ref = workbook_parts({{"S", "<c r=\"1A\"><v>1</v></c>"}});
  Parts missing_sheet = workbook_parts({{"S", ""}});
  // Removes the sheet's part while the workbook and its relationships still list it.
  missing_sheet.erase(missing_sheet.begin() + 1);
  const Case cases[] = {
      {"empty", "", "Excel", "不是有效的 .xlsx 文件："},
      {"not zip", "name\nT1\n", "Excel", "不是有效的 .xlsx 文件："},
      {"no workbook", make_zip(no_book), "Excel", "无法打开 .xlsx 文件："},
      {"doctype", make_zip(doctype), "S", "读取单元格失败："},
      {"bad xml", make_zip(bad_xml), "S", "读取单元格失败："},
      {"bad reference", make_zip(bad_ref), "S", "读取单元格失败："},
      {"missing sheet", make_zip(missing_sheet), "S", "读取工作表失败："},
  };
  for (const auto& c : cases) {
    const auto e = errors_of(import_xlsx(c.bytes, ImportMode::kUpdate, {}));
    ASSERT_EQ(e.size(), 1u) << c.name;
    EXPECT_EQ(std::tuple(e[0].sheet, e[0].row, e[0].field), std::tuple(c.sheet, 1u, "file")) << c.name;
    // Only the start of the message is compared, so the detail after it may change freely.
    EXPECT_TRUE(e[0].message.starts_with(c.prefix)) << c.name << ": " << e[0].message;
  }
}

TEST(ImportXlsx, DeclaredSizeCapIsInclusive) {
  const std::string data =
      "<row r=\"1\">" + inline_cell("A1", "name") + "</row><row r=\"2\">" + inline_cell("A2", "T1") + "</row>";
  Parts parts = workbook_parts({{"S", data}});
  // The one-byte pad is no part of the workbook, so its declared size can be changed without
  // disturbing the sheet.
  parts.emplace_back("docProps/pad.bin", "x");
  const std::string base = make_zip(parts);
  std::uint64_t others = 0;
  for (const auto& [name, content] : parts) others += content.size();
  // The loop above also added the pad's single real byte; it must come off because the pad's
  // declared size replaces it.
  others -= 1;  // the pad entry
  struct Case {
    std::uint64_t total;
    bool passes;
  };
  for (const auto& c : {Case{xlsx::kMaxUnpackedBytes, true}, Case{xlsx::kMaxUnpackedBytes + 1, false}}) {
    std::string zip = base;
    // The pad is declared as whatever is missing, so all declared sizes add up to exactly
    // `c.total`: the cap itself in the first case and one byte more in the second.
    set_declared_size(zip, "docProps/pad.bin", static_cast<std::uint32_t>(c.total - others));
    const auto r = import_xlsx(zip, ImportMode::kUpdate, {});
    if (c.passes) {
      ASSERT_NE(outcome_of(r), nullptr) << errors_of(r).at(0).message;
    } else {
      EXPECT_EQ(errors_of(r), (std::vector<RowError>{{"Excel", 1, "file", "文件解压后过大（约 64 MB，上限 64 MB）"}}));
    }
  }
}

TEST(ImportXlsx, UnderstatedSizesStopInflatingAtTheDeclaredSize) {
  // 80 MiB of blanks inside the sheet, declared as 4 KiB: the reader refuses
  // it at the first byte beyond the declared size, long before 64 MiB.
  std::string data = "<row r=\"1\">" + inline_cell("A1", "name") + "</row>" + std::string(80u << 20, ' ');
  std::string zip = make_zip(workbook_parts({{"S", data}}));
  // Shows that the blanks really shrink in the archive, so the small file size gives no hint of
  // the 80 MiB inside.
  ASSERT_LT(zip.size(), 1u << 20);
  // The false size keeps the declared total under the cap, so the file passes that check. The
  // failure has to come later, while the sheet is being inflated, which is why the error names
  // "S".
  set_declared_size(zip, "xl/worksheets/sheet1.xml", 4096);
  const auto e = errors_of(import_xlsx(zip, ImportMode::kUpdate, {}));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].sheet, "S");
  EXPECT_TRUE(e[0].message.starts_with("读取单元格失败：")) << e[0].message;
}

TEST(ImportXlsx, TooManyEntries) {
  Parts parts = workbook_parts({{"S", inline_cell("A1", "name")}});
  // The pads alone reach the limit, and the workbook's own parts push the count over it. They are
  // empty, so the unpacked size cannot be what causes the refusal.
  for (std::uint64_t i = 0; i < xlsx::kMaxEntries; ++i) parts.emplace_back("pad/" + std::to_string(i), "");
  const auto e = errors_of(import_xlsx(make_zip(parts), ImportMode::kUpdate, {}));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].message.starts_with("不是有效的 .xlsx 文件：压缩包条目过多")) << e[0].message;
}

TEST(ImportXlsx, SharedStringCountIsBounded) {
  for (const std::size_t count : {xlsx::kMaxSharedStrings, xlsx::kMaxSharedStrings + 1}) {
    Parts parts = workbook_parts({{"S", inline_cell("A1", "x")}});
    std::string sst = "<sst>";
    for (std::size_t i = 0; i < count; ++i) sst += "<si/>";
    // The shared strings are the last part `workbook_parts` adds, so `back()` replaces exactly
    // that one.
    parts.back().second = sst + "</sst>";
    const auto e = errors_of(import_xlsx(make_zip(parts), ImportMode::kUpdate, {}));
    ASSERT_EQ(e.size(), 1u);
    if (count == xlsx::kMaxSharedStrings) {
      EXPECT_EQ(e[0].field, "变量名");  // read; the sheet has no name column
    } else {
      EXPECT_TRUE(e[0].message.starts_with("无法打开 .xlsx 文件：共享字符串超过")) << e[0].message;
    }
  }
}

// The first tag lands in row 2 of an export and the second in row 3. Comma and quotes in the
// description need quoting in CSV, and only the first tag has a unit, which leaves one cell empty
// for the export test.
std::vector<TagDef> sample_tags() {
  std::vector<TagDef> tags(2);
  tags[0].name = "Flow";
  tags[0].desc = "流量, \"主管\"";
  tags[0].unit = "m³/h";
  tags[0].lo = -0.5;
  tags[0].decimals = 2;
  tags[1].name = "b";
  tags[1].kind = model::TagKind::kInternal;
  return tags;
}

// Reads the part with the project's own ZIP reader, which hands the content to the callback in
// pieces, so they are appended rather than assigned.
std::string part_of(const std::string& bytes, std::string_view name) {
  auto zip = xlsx::open_zip(bytes, xlsx::kMaxUnpackedBytes);
  EXPECT_TRUE(zip.has_value());
  std::string out;
  EXPECT_TRUE((*zip)
                  ->read(name,
                         [&](std::string_view s) {
                           out += s;
                           return true;
                         })
                  .has_value());
  return out;
}

TEST(ExportXlsx, SheetHeaderAndTextCells) {
  const auto bytes = export_xlsx(sample_tags());
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  EXPECT_NE(part_of(*bytes, "xl/workbook.xml").find("name=\"点表\""), std::string::npos);
  const std::string sheet = part_of(*bytes, "xl/worksheets/sheet1.xml");
  // One split row, the frozen state and no `xSplit` mean that the header row stays in view while
  // no column is frozen.
  EXPECT_NE(sheet.find("ySplit=\"1\""), std::string::npos);
  EXPECT_NE(sheet.find("state=\"frozen\""), std::string::npos);
  EXPECT_EQ(sheet.find("xSplit"), std::string::npos);
  EXPECT_NE(part_of(*bytes, "xl/styles.xml").find("<b/>"), std::string::npos);
  // Every cell is a shared text, numbers included; no unit means no G cell.
  EXPECT_EQ(sheet.find("<c r=\"P2\" t=\"s\""), sheet.find("<c r=\"P2\""));
  EXPECT_EQ(sheet.find("<c r=\"G3\""), std::string::npos);
  // Q is the 17th letter, so the header has a cell in column 17 and none in column 18.
  EXPECT_NE(sheet.find("<c r=\"Q1\""), std::string::npos);
  EXPECT_EQ(sheet.find("<c r=\"R1\""), std::string::npos);
}

// Compares whole records, so a field lost or altered on the way out or back in fails the test,
// defaults included.
TEST(ExportXlsx, ReadsBackToTheSameTable) {
  const auto tags = sample_tags();
  const auto r = import_xlsx(*export_xlsx(tags), ImportMode::kReplace, {});
  const auto* out = outcome_of(r);
  ASSERT_NE(out, nullptr) << errors_of(r).at(0).message;
  EXPECT_EQ(out->tags, tags);
  const auto empty = import_xlsx(*export_xlsx({}), ImportMode::kReplace, {});
  EXPECT_EQ(errors_of(empty).at(0).sheet, "-");  // only the header row
}

// A table that grew past the import's 20,000 rows through the other ways of
// making tags comes back in from its own export, in both forms; one row more
// than the table holds is still refused.
TEST(ExportXlsx, ALargeTableComesBackFromItsOwnExport) {
  std::vector<TagDef> tags(20003);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    tags[i].name = "TT" + std::to_string(100000 + i);
    tags[i].desc = std::to_string(i) + " 号温度";
  }
  // The table already in use decides the limit: with 20003 current tags the import accepts 20003
  // rows instead of 20000.
  ImportContext current;
  current.tags = tags;
  const auto xlsx = import_xlsx(*export_xlsx(tags), ImportMode::kReplace, current);
  ASSERT_NE(outcome_of(xlsx), nullptr) << errors_of(xlsx).at(0).message;
  EXPECT_EQ(outcome_of(xlsx)->total, tags.size());
  const auto csv = import_csv(export_csv(tags), ImportMode::kReplace, current);
  ASSERT_NE(outcome_of(csv), nullptr) << errors_of(csv).at(0).message;
  // Every name already exists in `current`, so each row counts as an update even in replace mode.
  EXPECT_EQ(outcome_of(csv)->updated, tags.size());

  std::vector<TagDef> more = tags;
  // Now there are 20004 data rows. The CSV message names the raised limit, while the sheet message
  // names row 20005, because the header takes row 1.
  more.push_back(TagDef{});
  more.back().name = "TT_EXTRA";
  EXPECT_EQ(errors_of(import_csv(export_csv(more), ImportMode::kReplace, current)),
            (std::vector<RowError>{{"CSV", 1, "file", "行数超过上限 20003"}}));
  EXPECT_EQ(
      errors_of(import_xlsx(*export_xlsx(more), ImportMode::kReplace, current)),
      (std::vector<RowError>{{"点表", 1, "file", "表格太大：第 20005 行第 1 列有内容，最多支持 20003 行、64 列"}}));
}

TEST(ExportXlsx, OpensInLibreOffice) {
  // A missing LibreOffice fails the test instead of skipping it.
  ASSERT_EQ(std::system("which libreoffice >/dev/null 2>&1"), 0)
      << "LibreOffice is not installed (scripts/setup installs it)";
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vexa-lo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before LibreOffice opens it.
  std::ofstream(dir / "t.xlsx", std::ios::binary) << *export_xlsx(sample_tags());
  // The CSV filter's options: comma, double quote, UTF-8 whatever the locale.
  const std::string cmd =
      "cd '" + dir.string() + "' && HOME='" + dir.string() +
      "' libreoffice --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' t.xlsx >/dev/null 2>&1";
  // `HOME` points into the test's directory, which keeps the user's own LibreOffice profile out of
  // the run. The commands are joined by `&&`, so a failed `cd` is reported here as well.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "t.csv");
  std::string first;
  std::getline(in, first);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(first.starts_with("变量名,描述,分组")) << first;
}

// Width follows the longest line, not the whole text: "abcd\nx" has six characters like "abcdef"
// but must come out narrower. Three Chinese characters need more room than three Latin letters. A
// column with only empty texts gives 0.
TEST(ColumnWidth, FitsTheLongestLineWithinTheCap) {
  const std::vector<std::string_view> none{"", ""};
  EXPECT_EQ(column_width_pixels(none), 0u);
  const std::vector<std::string_view> ascii{"ab", "abcd\nx"};
  const std::vector<std::string_view> longer{"abcdef"};
  EXPECT_LT(column_width_pixels(ascii), column_width_pixels(longer));
  const std::vector<std::string_view> wide{"变量名"};
  const std::vector<std::string_view> narrow{"abc"};
  EXPECT_GT(column_width_pixels(wide), column_width_pixels(narrow));
  // The view in `capped` refers to this string, so it has to stay alive until the width has been
  // computed.
  const std::string huge(5000, 'x');
  const std::vector<std::string_view> capped{huge};
  EXPECT_EQ(column_width_pixels(capped), kMaxColumnPixels);
}

}  // namespace
}  // namespace vexa::tags::table_io
