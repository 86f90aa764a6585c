/*
 * Sends tag tables through the export and import endpoints and checks both the answers and what
 * ends up stored. Exports go back in as uploads, hand-written CSV tries the two import modes, and
 * a list of bad uploads must leave the project files as they were. The tests share a header line,
 * to which data rows are appended, and an upload helper; stored tags are read back through
 * store(), past the HTTP layer.
 */
#include "vexa-server/src/api/tags_table_api.hpp"

#include <gtest/gtest.h>

#include "vexa-server/tests/tag_endpoints_fixture.hpp"

namespace vexa::server::api {
namespace {

const std::string kOctets = "application/octet-stream";
// The three leading bytes are the UTF-8 byte order mark. The text ends in a newline so that rows
// can be appended directly; their cells must follow this column order, but a row may stop early.
const std::string kHeader =
    "\xEF\xBB\xBF变量名,描述,分组,类别,数据类型,读写模式,单位,下限,上限,设定值,缩放,偏移,小数位,设备,地址,采集周期ms,公式\n";

class TagTableTest : public testing::TagEndpointsTest {
 protected:
  // The query is empty or brings its own "?". CSV and XLSX go out under the same content type, so
  // that header cannot tell them apart.
  testing::ClientResponse upload(const std::string& query, std::string bytes) {
    return call("POST", "/api/tags/import" + query, std::move(bytes), kOctets);
  }
};

TEST_F(TagTableTest, ExportedTablesImportBackUnchanged) {
  const auto tags = project::load_tags(store());
  ASSERT_TRUE(tags);
  struct Case {
    std::string export_query;
    std::string content_type;
    std::string file_name;
    std::string import_query;
    std::string answer;
  };
  // The cases run in turn on one project, so each exports what the previous import left. Matched
  // rows count as updated even when nothing in them differs, hence 5 each time.
  const Case cases[] = {
      {"", "text/csv; charset=utf-8", "vexa-tags.csv", "",
       R"({"mode":"update","added":0,"updated":5,"removed":0,"total":5})"},
      {"?format=csv", "text/csv; charset=utf-8", "vexa-tags.csv", "?format=json&mode=replace",
       R"({"mode":"replace","added":0,"updated":5,"removed":0,"total":5})"},
      {"?format=XLSX", std::string(kXlsxContentType), "vexa-tags.xlsx", "?format=xlsx&mode=replace",
       R"({"mode":"replace","added":0,"updated":5,"removed":0,"total":5})"},
  };
  for (const Case& c : cases) {
    const auto file = get("/api/tags/export" + c.export_query);
    ASSERT_EQ(file.status, 200) << c.export_query;
    EXPECT_EQ(file.headers.get("content-type"), c.content_type);
    EXPECT_EQ(file.headers.get("content-disposition"), "attachment; filename=\"" + c.file_name + "\"");
    const auto res = upload(c.import_query, file.body);
    EXPECT_EQ(res.status, 200) << c.import_query << ": " << res.body;
    EXPECT_EQ(res.body, c.answer) << c.import_query;
    // ONLINE reads a System_* tag: the formula check of the import knows them.
    const auto now = project::load_tags(store());
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, *tags) << c.import_query;
  }
  const auto csv = get("/api/tags/export");
  EXPECT_TRUE(csv.body.starts_with(kHeader)) << csv.body.substr(0, 300);
}

TEST_F(TagTableTest, ImportModesMergeOrReplace) {
  // The table starts as FT1, ONLINE, SUM1, TT1 and TT11. Update adds NEW1 and matches the other
  // four rows: 5 + 1 = 6. Replace then matches all five rows and removes ONLINE: 6 - 1 = 5.
  const std::string file =
      kHeader + "NEW1,新,,io,float\nFT1,改,,io,float\nTT1\nTT11\nSUM1,,,calc,float,,,,,,,,,,,,TT1+TT11\n";
  auto res = upload("?mode=update", file);
  EXPECT_EQ(res.body, R"({"mode":"update","added":1,"updated":4,"removed":0,"total":6})");
  // Replace drops ONLINE, which nothing but the table names.
  res = upload("?mode=replace", file);
  EXPECT_EQ(res.body, R"({"mode":"replace","added":0,"updated":5,"removed":1,"total":5})");
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"FT1", "NEW1", "SUM1", "TT1", "TT11"}));
}

TEST_F(TagTableTest, ARejectedImportWritesNothing) {
  struct Case {
    std::string query;
    std::string bytes;
    int status;
    std::string answer;  // the whole body, or the start of a plain-text one
  };
  // Row numbers count the header, so X1 right below it is row 2. The mode is matched with its
  // case, unlike the export's format. The last body is 2 * 1024 * 1024 + 1 bytes, one over 2 MiB.
  const Case cases[] = {
      {"", "", 400,
       R"({"error":"导入校验未通过，共 1 处错误","row_errors":[{"sheet":"-","row":1,"field":"-",)"
       R"("message":"文件中没有读取到任何点位数据行"}]})"},
      {"?format=csv", kHeader, 400,
       R"({"error":"导入校验未通过，共 1 处错误","row_errors":[{"sheet":"-","row":1,"field":"-",)"
       R"("message":"文件中没有读取到任何点位数据行"}]})"},
      // TT1 is bound on a screen and used by an alarm rule.
      {"?mode=replace", kHeader + "TT11\nFT1\n", 400, R"({"error":"导入校验未通过，共 1 处错误","row_errors":[)"},
      {"", kHeader + "X1,,,gizmo\n", 400,
       R"({"error":"导入校验未通过，共 1 处错误","row_errors":[{"sheet":"CSV","row":2,"field":"类别",)"},
      {"", kHeader + "C1,,,calc,float,,,,,,,,,,,,MISSING*2\n", 400,
       R"({"error":"导入校验未通过，共 1 处错误","row_errors":[{"sheet":"公式校验","row":0,"field":"公式",)"
       R"("message":"计算点 'C1' 引用了不存在的变量 'MISSING'"}]})"},
      {"?format=xlsx", kHeader + "X1\n", 400,
       R"({"error":"导入校验未通过，共 1 处错误","row_errors":[{"sheet":"Excel","row":1,"field":"file",)"},
      {"?mode=Replace", kHeader + "X1\n", 400, "Failed to deserialize query string"},
      {"?mode=update&mode=replace", kHeader + "X1\n", 400, "Failed to deserialize query string"},
      {"", std::string(2'097'153, 'x'), 413, "Failed to buffer the request body"},
  };
  const auto before = project_files();
  for (const Case& c : cases) {
    const auto res = upload(c.query, c.bytes);
    EXPECT_EQ(res.status, c.status) << c.query << " " << c.bytes.substr(0, 80);
    EXPECT_TRUE(res.body.starts_with(c.answer)) << c.query << ": " << res.body.substr(0, 400);
  }
  // The table above pins only the start of this answer; here the row error must name TT1, which
  // the file leaves out.
  const auto replace = upload("?mode=replace", kHeader + "TT11\nFT1\n");
  EXPECT_NE(replace.body.find(R"({"sheet":"整表替换","row":0,"field":"TT1","message":"替换会删除变量 'TT1'，)"),
            std::string::npos)
      << replace.body;
  EXPECT_EQ(project_files(), before);
}

}  // namespace
}  // namespace vexa::server::api
