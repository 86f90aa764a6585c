#include "vexa-project/src/project_batch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

namespace fs = std::filesystem;
using testing::RenameFails;
using testing::screen;
using testing::StoreTest;
using testing::tree_of;
using testing::write_file;

class BatchTest : public StoreTest {
 protected:
  // Screen a exists, b is new; tags.json and history.json exist.
  void SetUp() override {
    StoreTest::SetUp();
    write_file(project() / "screens/a/screen.json", model::screen_file_text(old_a_));
    write_file(project() / "tags.json", "[]\n");
    write_file(project() / "history.json", "[]\n");
    new_a_.title = "新标题";
    model::TagDef t;
    t.name = "T1";
    batch_.screens = {std::cref(new_a_), std::cref(new_b_)};
    batch_.tags = std::vector<model::TagDef>{t};
    batch_.alarm_rules = std::vector<model::AlarmRule>{};
    batch_.oee = model::OeeProjectConfig{};
  }
  model::Screen old_a_ = screen("a");
  model::Screen new_a_ = screen("a");
  model::Screen new_b_ = screen("b");
  ProjectBatch batch_;
};

TEST_F(BatchTest, WritesEveryPartInOrder) {
  ASSERT_TRUE(save_batch(store(), batch_));
  EXPECT_EQ(project_file("screens/a/screen.json"), model::screen_file_text(new_a_));
  EXPECT_EQ(project_file("screens/b/screen.json"), model::screen_file_text(new_b_));
  EXPECT_EQ(project_file("tags.json"), tags_file_text(*batch_.tags));
  EXPECT_EQ(project_file("alarms.json"), "[]\n");
  EXPECT_EQ(project_file("history.json"), "[]\n");
  EXPECT_EQ(project_file("oee.json"), oee_file_text({}));
  EXPECT_FALSE(exists(project() / "screens/a/backups")) << "batch saves make no backup copies";
  EXPECT_TRUE(save_batch(store(), ProjectBatch{}));
}

TEST_F(BatchTest, AFailedWriteRestoresEarlierTargets) {
  const auto before = tree_of(project());
  RenameFails ops("alarms.json");
  core::log::ScopedCapture logs;
  auto r = save_batch(store(), batch_, ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "保存 " + core::display_path(project() / "alarms.json") + " 失败，已回滚本次修改");
  EXPECT_EQ(r.error().causes().at(0), "替换文件失败：" + core::display_path(project() / "alarms.json"));
  EXPECT_EQ(tree_of(project()), before) << "screen a and tags.json restored, new b removed, oee.json untouched";
  EXPECT_TRUE(fs::is_directory(project() / "screens/b")) << "created folders stay";
  EXPECT_TRUE(logs.events().empty());
}

TEST_F(BatchTest, AFolderInPlaceOfATargetStopsTheBatchBeforeAnyWrite) {
  fs::create_directories(project() / "alarms.json");
  const auto before = tree_of(project());
  auto r = save_batch(store(), batch_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "保存 " + core::display_path(project() / "alarms.json") + " 失败，已回滚本次修改");
  EXPECT_EQ(tree_of(project()), before);
  EXPECT_FALSE(exists(project() / "screens/b/screen.json"));
  EXPECT_TRUE(fs::is_directory(project() / "alarms.json")) << "an unreadable target is never deleted";
}

TEST_F(BatchTest, PreparationErrorsTouchNothing) {
  model::Screen bad = screen("c");
  bad.units.clear();
  model::Screen bad_id = screen("Bad");
  struct Case {
    const model::Screen* second;
    const char* message_start;
  };
  for (const Case& c : {Case{&bad, "画面 c 校验未通过：\n- "}, Case{&bad_id, "画面 Bad 校验未通过"}}) {
    const auto before = tree_of(project());
    batch_.screens = {std::cref(new_a_), std::cref(*c.second)};
    auto r = save_batch(store(), batch_);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.message_start));
    EXPECT_EQ(tree_of(project()), before);
  }
}

}  // namespace
}  // namespace vexa::project
