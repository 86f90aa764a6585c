/*
 * Checks that calculated tags may use system tags in their formulas, and that the types of those
 * tags still count. A runtime over a project folder with no files supplies the system tags.
 */
#include "vexa-project/src/project_source.hpp"
#include "vexa-server/src/api/tag_calc_check.hpp"

#include <gtest/gtest.h>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-tags/src/calc_check.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::server::api {
namespace {

class CalcWithSystemTags : public vexa::testing::TempDirTest {};

model::TagDef calc(std::string expression) {
  model::TagDef t;
  t.name = "calc1";
  t.kind = model::TagKind::kCalc;
  t.expression = std::move(expression);
  return t;
}

TEST_F(CalcWithSystemTags, FormulasMayReadSystemTagsUnderTheirTypes) {
  auto store = std::make_shared<const project::ProjectStore>(project::ProjectStore{dir_});
  const collect::Runtime runtime(dir_, project::store_source(*store));

  const std::vector<model::TagDef> online = {calc("System_Ch_default_sim_Online * 1")};
  EXPECT_TRUE(check_calc_with_system_tags(runtime, online).empty());
  // The plain validator, which is not given the runtime, must object to the same formula; this
  // proves that the acceptance above comes from the system tags.
  EXPECT_FALSE(tags::expr::validate_calc_tags(online).empty());

  const std::vector<model::TagDef> date = {calc("System_Date + 1")};
  const auto messages = check_calc_with_system_tags(runtime, date);
  // Exactly one message, and it names the tag: System_Date cannot be used in an addition.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("System_Date"), std::string::npos) << messages[0];
}

}  // namespace
}  // namespace vexa::server::api
