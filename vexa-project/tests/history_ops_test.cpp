#include "vexa-project/src/history_ops.hpp"

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

using testing::history_group;

// A project with the tags T1 and T2 and the groups g1 (T1) and g2 (T2).
class HistoryOpsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    std::vector<model::TagDef> tags(2);
    tags[0].name = "T1";
    tags[1].name = "T2";
    ASSERT_TRUE(save_tags(store(), tags));
    ASSERT_TRUE(save_history_groups(store(), {history_group("g2", "B", {"T2"}), history_group("g1", "A", {"T1"})}));
    guard_ = std::move(*lock_.try_lock());
  }

  std::vector<std::string> ids() {
    std::vector<std::string> out;
    const auto groups = load_history_groups(store()).value();
    for (const auto& g : groups) out.push_back(g.id);
    return out;
  }

  core::AsyncRuntime runtime_{1, 1};
  core::AsyncMutex lock_{runtime_.executor()};
  core::AsyncMutex::Guard guard_;
};

TEST_F(HistoryOpsTest, ACreatedGroupIsCleanedGivenAnIdAndSavedInIdOrder) {
  auto created = create_history_group(store(), guard_, history_group(" ", " Line 1 Temps ", {" T2", "T1", "T2", ""}));
  ASSERT_TRUE(created) << created.error().error.message();
  EXPECT_EQ(created->id, "grp_line1temps");
  EXPECT_EQ(created->name, "Line 1 Temps");
  EXPECT_EQ(created->tags, (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"g1", "g2", "grp_line1temps"}));
  EXPECT_EQ(create_history_group(store(), guard_, history_group("", "Line 1 Temps", {}))->id, "grp_line1temps_2");
}

TEST_F(HistoryOpsTest, RefusalsComeInTheOrderOfTheChecksAndWriteNothing) {
  model::HistoryGroup invalid = history_group("g1", " ", {"T9"});
  invalid.interval_sec = 0;
  struct Case {
    const char* what;
    HistoryOpResult<model::HistoryGroup> result;
    core::ErrorKind kind;
    std::string message;
    std::vector<std::string> problems;
  };
  const std::vector<std::string> all = {"归档组名称不能为空", "定时记录间隔需在 1 秒至 86400 秒之间",
                                        "归档变量「T9」不在点表中"};
  const std::string before = project_file("history.json");
  Case cases[] = {
      {"invalid on a taken id", create_history_group(store(), guard_, invalid), core::ErrorKind::kInvalid, all[0], all},
      {"taken id",
       create_history_group(store(), guard_, history_group(" g1", "A", {})),
       core::ErrorKind::kConflict,
       "归档组 ID「g1」已存在",
       {}},
      {"invalid on an unknown id", update_history_group(store(), guard_, "nope", invalid), core::ErrorKind::kInvalid,
       all[0], all},
      {"unknown id",
       update_history_group(store(), guard_, "nope", history_group("g1", "A", {})),
       core::ErrorKind::kNotFound,
       "找不到归档组：nope",
       {}},
      {"untrimmed path id",
       update_history_group(store(), guard_, " g1", history_group("g1", "A", {})),
       core::ErrorKind::kNotFound,
       "找不到归档组： g1",
       {}},
      {"delete unknown",
       delete_history_group(store(), guard_, "G1"),
       core::ErrorKind::kNotFound,
       "找不到归档组：G1",
       {}},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().error.kind(), c.kind) << c.what;
    EXPECT_EQ(c.result.error().error.message(), c.message) << c.what;
    EXPECT_EQ(c.result.error().details.value_or(std::vector<std::string>{}), c.problems) << c.what;
  }
  EXPECT_EQ(project_file("history.json"), before);
}

TEST_F(HistoryOpsTest, AnUpdateTakesThePathIdInPlaceOfTheBodys) {
  auto updated = update_history_group(store(), guard_, "g2", history_group("other", "Renamed", {"T1"}));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->id, "g2");
  const auto groups = load_history_groups(store()).value();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1].name, "Renamed");
  EXPECT_EQ(groups[1].tags, (std::vector<std::string>{"T1"}));
}

TEST_F(HistoryOpsTest, AnUnreadableTagTableChecksNoTag) {
  testing::write_file(project() / "tags.json", "{broken");
  EXPECT_TRUE(create_history_group(store(), guard_, history_group("g3", "C", {"T9"})));
}

TEST_F(HistoryOpsTest, DeletingTheLastGroupLeavesAnEmptyList) {
  EXPECT_EQ(delete_history_group(store(), guard_, "g1")->id, "g1");
  EXPECT_EQ(delete_history_group(store(), guard_, "g2")->tags, (std::vector<std::string>{"T2"}));
  EXPECT_EQ(project_file("history.json"), "[]\n");
}

TEST_F(HistoryOpsTest, AnUnreadableGroupFileIsAnInternalFailure) {
  testing::write_file(project() / "history.json", "{}");
  auto created = create_history_group(store(), guard_, history_group("g3", "C", {}));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().error.kind(), core::ErrorKind::kInternal);
  EXPECT_TRUE(created.error().error.message().starts_with("解析历史归档 JSON 失败："))
      << created.error().error.message();
  EXPECT_EQ(delete_history_group(store(), guard_, "g1").error().error.kind(), core::ErrorKind::kInternal);
}

}  // namespace
}  // namespace vexa::project
