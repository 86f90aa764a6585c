#include "vexa-history/src/history_groups.hpp"

#include <gtest/gtest.h>

namespace vexa::history {
namespace {

model::TagDef tag(std::string name, model::TagDataType type) {
  model::TagDef t;
  t.name = std::move(name);
  t.data_type = type;
  return t;
}

TEST(DefaultGroup, ArchivesEveryTagThatIsNotText) {
  using model::TagDataType;
  const auto groups = default_group(std::vector{tag("A", TagDataType::kFloat), tag("B", TagDataType::kString),
                                                tag("C", TagDataType::kBool), tag("A", TagDataType::kInt)});
  ASSERT_EQ(groups.size(), 1u);
  const model::HistoryGroup& g = groups[0];
  EXPECT_EQ(g.id, "grp_core_process");
  EXPECT_EQ(g.name, "核心工艺变量归档");
  EXPECT_EQ(g.deadband, 0.05);
  EXPECT_EQ(g.mode, model::HistoryMode::kOnChange);
  EXPECT_EQ(g.retention_days, 90u);
  EXPECT_EQ(g.tags, (std::vector<std::string>{"A", "C", "A"}));
  EXPECT_TRUE(default_group(std::vector{tag("B", TagDataType::kString)}).empty());
  EXPECT_TRUE(default_group({}).empty());
}

}  // namespace
}  // namespace vexa::history
