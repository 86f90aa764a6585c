#include "vexa-server/src/api/screen_delete_api.hpp"

#include <future>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/backup/snapshots.hpp"
#include "vexa-server/tests/backup_test_support.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/tests/fake_folder_launcher.hpp"
#include "vexa-server/tests/http_test_client.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
using project::testing::screen;
using project::testing::StoreTest;
using project::testing::unit;
using project::testing::write_file;
using server::testing::ClientResponse;

TEST(ScreenDeleteRepliesTest, StatusesFollowTheKind) {
  struct Case {
    core::Error error;
    int status;
  };
  const Case cases[] = {
      {core::Error("找不到画面：a", core::ErrorKind::kNotFound), 404},
      {core::Error("读取失败：找不到画面文件", core::ErrorKind::kInternal), 400},  // the kind decides, not the wording
      {core::Error("screen a is missing", core::ErrorKind::kNotFound), 404},
      {core::Error("删除画面目录失败：Permission denied (os error 13)", core::ErrorKind::kInternal), 400},
      {core::Error("保存 /d/project/alarms.json 失败，已回滚本次修改", core::ErrorKind::kInternal), 400},
      {core::Error("读取画面失败：/d/project/screens/a/screen.json", core::ErrorKind::kInternal), 400},
  };
  for (const auto& c : cases) {
    const net::Response res = delete_failure_reply(c.error);
    EXPECT_EQ(res.status, c.status) << c.error.message();
    EXPECT_EQ(res.body, R"({"error":")" + c.error.message() + "\"}");
  }
  EXPECT_EQ(delete_check_reply("x", std::optional<plans::ScreenDeleteImpact>()).body, R"({"error":"找不到画面：x"})");
  const net::Response failed = delete_check_reply(
      "x", core::fail(core::Error("读取工程画面目录失败：/d", core::ErrorKind::kInternal).caused_by("EACCES")));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"读取工程画面目录失败：/d"})");
}

// Receives the frames of one screen and notes when the runtime closes it.
class NoteClose : public collect::FrameSender {
 public:
  void send(collect::ScreenSnapshot) override {}
  void close() override { closed = true; }
  std::atomic<bool> closed = false;
};

// The whole server on a free loopback port over a project of three
// screens: "line" is deleted; "area" is its child and drills down to it;
// the alarm rule r1 and the equipment e1 are bound to it.
class ScreenDeleteEndpointTest : public server::testing::ServedAppTest {
 protected:
  ScreenDeleteEndpointTest() : ServedAppTest(1) {}

  void SetUp() override {
    StoreTest::SetUp();
    model::Unit down = unit("d1", "去一号线");
    down.target_screen_id = "line";
    model::Screen area = screen("area", {down});
    area.parent_screen_id = "line";
    for (const model::Screen& s : {screen("line"), area, screen("other")}) put(s);
    model::AlarmRule r1;
    r1.id = "r1";
    r1.name = "高温";
    r1.tag = "TT_1";
    r1.device_screen_id = "line";
    ASSERT_TRUE(project::save_alarm_rules(store(), {r1}));
    model::OeeProjectConfig oee;
    model::EquipmentOeeConfig e1;
    e1.id = "e1";
    e1.screen_id = "line";
    e1.unit_id = "p1";
    e1.device_name = "泵";
    oee.equipments.push_back(e1);
    ASSERT_TRUE(project::save_oee_config(store(), oee));

    run_collect_loop_ = true;
    start_app(std::make_shared<server::testing::FakeFolderLauncher>());
  }

  void put(const model::Screen& s) {
    write_file(project() / "screens" / s.id / "screen.json", model::screen_file_text(s));
  }

  // Builds every screen's frame and registers a watcher's sender for "line".
  std::shared_ptr<NoteClose> collect_and_watch() {
    runtime_.block_on(collect::runtime::collect_now(app_.state.runtime));
    auto sender = std::make_shared<NoteClose>();
    collect::runtime::set_frame_sender(*app_.state.runtime, "line", sender);
    return sender;
  }

  bool has_frame(std::string_view id) const { return app_.state.runtime->live.latest_frame(id).has_value(); }
};

TEST_F(ScreenDeleteEndpointTest, TheCheckAnswersTheImpactOrNotFound) {
  const ClientResponse res = call("GET", "/api/screens/line/delete-check");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("content-type"), "application/json");
  EXPECT_EQ(res.body, R"({"screen_id":"line","title":"画面 line","unit_count":1,"point_count":0,"used_tag_count":0,)"
                      R"("referenced_by_screens":[{"screen_id":"area","screen_title":"画面 area","unit_id":"d1",)"
                      R"("unit_name":"去一号线"}],"child_screens":[{"screen_id":"area","screen_title":"画面 area"}],)"
                      R"("alarm_rules":[{"id":"r1","name":"高温","tag":"TT_1"}],"oee_equipments":[{"id":"e1",)"
                      R"("device_name":"泵"}]})");
  for (const char* id : {"none-such", "Line"}) {
    const ClientResponse missing = call("GET", std::string("/api/screens/") + id + "/delete-check");
    EXPECT_EQ(missing.status, 404) << id;
    EXPECT_EQ(missing.body, fmt::format(R"({{"error":"找不到画面：{}"}})", id));
  }
}

TEST_F(ScreenDeleteEndpointTest, AFailedSnapshotIsLoggedAndTheScreenStillGoes) {
  const server::testing::BackupTestEnv env;
  write_file(dir_ / "blocker", "x");
  write_file(dir_ / "backup.json", R"({"dir": ")" + (dir_ / "blocker" / "sub").string() + R"("})");
  const ClientResponse res = call("DELETE", "/api/screens/line");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true,"deleted_id":"line","title":"画面 line","backup_snapshot":null,)"
                      R"("removed_alarm_rules":0,"removed_oee_equipments":0,"cleaned_screen_refs":0})");
  EXPECT_FALSE(exists(project() / "screens/line"));
  const std::vector<std::string> warnings = env.log().warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("删除画面「line」前自动备份失败（继续执行删除）：创建备份目录失败"))
      << warnings[0];
}

TEST_F(ScreenDeleteEndpointTest, DeletesWithCleanUpAndRefreshesTheRuntime) {
  const auto sender = collect_and_watch();
  ASSERT_TRUE(has_frame("line"));
  const ClientResponse res = call("DELETE", "/api/screens/line?cleanup_related=true&other=1");
  EXPECT_EQ(res.status, 200);
  // The manual snapshot taken before the deletion lies in the backup folder.
  const std::vector<backup::SnapshotInfo> snapshots = backup::list_snapshots(dir_ / "backups");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].kind, backup::BackupKind::kManual);
  EXPECT_EQ(res.body, R"({"ok":true,"deleted_id":"line","title":"画面 line","backup_snapshot":")" + snapshots[0].name +
                          R"(","removed_alarm_rules":1,"removed_oee_equipments":1,"cleaned_screen_refs":1})");
  EXPECT_FALSE(exists(project() / "screens/line"));
  EXPECT_EQ(project_file("screens/.seeded"), "1\n");
  EXPECT_FALSE(has_frame("line"));
  EXPECT_TRUE(sender->closed);
  EXPECT_TRUE(has_frame("area"));

  const auto area = project::load_screen(store(), "area");
  ASSERT_TRUE(area && *area);
  EXPECT_FALSE((*area)->parent_screen_id);
  EXPECT_FALSE((*area)->units[0].target_screen_id);
  EXPECT_EQ(project_file("alarms.json"), "[]\n");
  EXPECT_EQ(call("GET", "/api/screens/line").status, 404);
  EXPECT_EQ(call("DELETE", "/api/screens/line").status, 404);
}

TEST_F(ScreenDeleteEndpointTest, TheRemovedRulesAlarmIsRecoveredBeforeTheAnswer) {
  collect::Runtime& rt = *app_.state.runtime;
  {
    rt.live.update([&](collect::CollectState& cs) {
      cs.live["TT_1"] = collect::LiveSample{"TT_1", model::PointValue(5.0), model::Quality::kGood, "", {}};
    });
  }
  collect_and_watch();
  ASSERT_EQ(collect::runtime::active_alarms(rt).size(), 1u);
  EXPECT_EQ(call("DELETE", "/api/screens/line?cleanup_related=true").status, 200);
  EXPECT_TRUE(collect::runtime::active_alarms(rt).empty());
  const auto page = runtime_.block_on(rt.alarms.run(
      [](alarm::engine::AlarmEngine& e) { return e.store().query_history(std::nullopt, std::nullopt, 10, 0); }));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0].recover_reason, "disabled");
}

TEST_F(ScreenDeleteEndpointTest, WithoutCleanUpTheReferencesStay) {
  const std::string alarms = project_file("alarms.json");
  const std::string oee = project_file("oee.json");
  const std::string area = project_file("screens/area/screen.json");
  for (const char* query : {"", "?cleanup_related=false"}) {
    put(screen("line"));
    const ClientResponse res = call("DELETE", std::string("/api/screens/line") + query);
    EXPECT_EQ(res.status, 200) << query;
    EXPECT_THAT(res.body,
                ::testing::EndsWith(R"("removed_alarm_rules":0,"removed_oee_equipments":0,"cleaned_screen_refs":0})"));
    EXPECT_FALSE(exists(project() / "screens/line"));
  }
  EXPECT_EQ(project_file("alarms.json"), alarms);
  EXPECT_EQ(project_file("oee.json"), oee);
  EXPECT_EQ(project_file("screens/area/screen.json"), area);
}

TEST_F(ScreenDeleteEndpointTest, AnUnreadableQueryIsRefusedAndDeletesNothing) {
  for (const char* query :
       {"cleanup_related=yes", "cleanup_related=TRUE", "cleanup_related=true&cleanup_related=true"}) {
    const ClientResponse res = call("DELETE", std::string("/api/screens/line?") + query);
    EXPECT_EQ(res.status, 400) << query;
    EXPECT_THAT(res.body, ::testing::StartsWith("Failed to deserialize query string")) << query;
  }
  EXPECT_TRUE(exists(project() / "screens/line/screen.json"));
  EXPECT_FALSE(exists(project() / "screens/.seeded"));
}

TEST_F(ScreenDeleteEndpointTest, AFailedCleanUpSaveIsReportedAfterTheRuntimeForgotTheScreen) {
  // "bad" reads but would not pass the checks of a save: the clean-up batch
  // that clears its drill-down fails as a whole.
  model::Unit odd = unit("d9", "怪设备", {}, "teapot");
  odd.target_screen_id = "line";
  put(screen("bad", {odd}));
  const std::string alarms = project_file("alarms.json");
  const auto sender = collect_and_watch();

  const ClientResponse res = call("DELETE", "/api/screens/line?cleanup_related=true");
  EXPECT_EQ(res.status, 400);
  EXPECT_THAT(res.body, ::testing::StartsWith(R"({"error":"画面 bad 校验未通过：)"));
  EXPECT_FALSE(exists(project() / "screens/line"));
  EXPECT_EQ(project_file("alarms.json"), alarms);
  EXPECT_FALSE(has_frame("line"));
  EXPECT_TRUE(sender->closed);
}

TEST_F(ScreenDeleteEndpointTest, TheDeletionWaitsForTheWriteLockAndTheCheckDoesNot) {
  auto guard = app_.state.write_lock->try_lock();
  ASSERT_TRUE(guard);
  auto deletion = std::async(std::launch::async, [this] { return call("DELETE", "/api/screens/other"); });
  EXPECT_EQ(call("GET", "/api/screens/other/delete-check").status, 200);
  EXPECT_EQ(deletion.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(exists(project() / "screens/other/screen.json"));
  guard->release();
  EXPECT_EQ(deletion.get().status, 200);
  EXPECT_FALSE(exists(project() / "screens/other"));
}

}  // namespace
}  // namespace vexa::server::api
