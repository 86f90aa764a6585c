#include "vexa-server/src/api/tags_api_error.hpp"

#include <gtest/gtest.h>

namespace vexa::server::api {
namespace {

tags::batch::TagImpact blocked_impact() {
  tags::batch::TagImpact impact{"FT1", "delete", true, "被引用", {}};
  impact.references.push_back({tags::batch::TagReferenceKind::kCalcTag, "C1", "C1", "计算公式：FT1 * 2"});
  return impact;
}

TEST(TagsApiErrorTest, OptionalMembersAppearInTheirOrderOnlyWhenPresent) {
  const std::string impact_json =
      R"({"tag":"FT1","action":"delete","blocked":true,"reason":"被引用","references":[)"
      R"({"kind":"calc_tag","target_id":"C1","target_name":"C1","location":"计算公式：FT1 * 2"}]})";
  TagsApiError all{.error = "坏"};
  all.row_errors = std::vector<tags::table_io::RowError>{{"点表", 0, "变量名", "为空"}};
  all.impact = blocked_impact();
  all.details = std::vector<std::string>{};
  struct Case {
    TagsApiError body;
    std::string json;
  };
  const Case cases[] = {
      {TagsApiError{.error = "找不到变量：A"}, R"({"error":"找不到变量：A"})"},
      {TagsApiError{.error = "坏", .impact = blocked_impact()}, R"({"error":"坏","impact":)" + impact_json + "}"},
      {TagsApiError{
           .error = "坏", .details = std::vector<std::string>{}, .row_errors = std::vector<tags::table_io::RowError>{}},
       R"({"error":"坏","details":[],"row_errors":[]})"},
      {all, R"({"error":"坏","details":[],"impact":)" + impact_json +
                R"(,"row_errors":[{"sheet":"点表","row":0,"field":"变量名","message":"为空"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::json::to_compact(c.body, core::NumberForm::kApi), c.json);
}

TEST(TagsApiErrorTest, ARefusedDeletionCarriesItsImpact) {
  const net::Response blocked = tags_blocked(blocked_impact());
  EXPECT_EQ(blocked.status, 409);
  EXPECT_TRUE(blocked.body.starts_with(R"({"error":"被引用","impact":{"tag":"FT1",)")) << blocked.body;
}

}  // namespace
}  // namespace vexa::server::api
