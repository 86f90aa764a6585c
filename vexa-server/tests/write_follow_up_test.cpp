#include "vexa-server/src/follow_up/write_follow_up.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/tests/live_server_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::api {
namespace {

using namespace std::chrono_literals;
using testing::ClientResponse;
namespace paths = collect::zentra_paths;

// In gateway mode the collection pass that a tag create waits for reads a
// slow gateway; the project write lock is already released by then, so
// another write completes while the pass still waits.
class WriteFollowUpTest : public testing::LiveServerTest {
 protected:
  void SetUp() override {
    LiveServerTest::SetUp();
    model::TagDef t1;
    t1.name = "T1";
    model::TagDef spare = t1;
    spare.name = "SPARE";
    ASSERT_TRUE(project::save_tags(store(), {t1, spare}));
    ASSERT_TRUE(project::save_history_groups(store(), {}));
    using project::testing::point;
    using project::testing::unit;
    ASSERT_TRUE(
        project::save_screen(store(), project::testing::screen("line", {unit("p1", "泵", {point("pv", "T1")})})));
    gateway_.answer(paths::kRead, vexa::testing::FakeAnswer{.status = 200,
                                                            .headers = {{"Content-Type", "application/json"}},
                                                            .body = R"({"tagDatas":{"T1":1}})",
                                                            .head_delay = 2s});
    start({{"project/collect.json", fmt::format(R"({{"mode":"zentra","zentra_url":"{}"}})", gateway_.url())}});
  }
};

TEST_F(WriteFollowUpTest, TheCollectionPassAfterATagCreateRunsWithoutTheWriteLock) {
  // The collection loop's first pass has asked the gateway already.
  const std::size_t asked = gateway_.count(paths::kRead);
  std::atomic<bool> created = false;
  ClientResponse create;
  std::thread first([&] {
    create = call("POST", "/api/tags", R"({"name":"T2"})");
    created = true;
  });
  for (int i = 0; i < 500 && gateway_.count(paths::kRead) == asked; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(gateway_.count(paths::kRead), asked) << "the pass never asked the gateway";

  const ClientResponse removed = call("DELETE", "/api/tags/SPARE");
  const bool create_pending = !created.load();
  first.join();
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_TRUE(create_pending) << "the second write waited for the first one's collection pass";
  EXPECT_EQ(create.status, 201) << create.body;
  auto tags = project::load_tags(store());
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].name, "T1");
  EXPECT_EQ((*tags)[1].name, "T2");
}

// A collect configuration saved after the server was assembled but before
// the collection loop's first pass is put in force by that pass: the
// runtime's baseline is the project as it was at assembly.
class RuntimeBaselineTest : public vexa::testing::TempDirTest {};

TEST_F(RuntimeBaselineTest, AConfigurationSavedBeforeTheFirstPassIsPutInForce) {
  core::AsyncRuntime runtime{2, 2};
  process::App app = process::build_app(dir_ / "data", net::SocketAddr::v4("127.0.0.1", 8620), "console",
                                        process::AppContext{runtime.executor(), runtime.blocking()})
                         .value();
  const std::filesystem::path path = project::collect_file_path(app.state.data_dir);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << R"({"mode":"sim","poll_interval_ms":7000})";
  runtime.block_on(collect::runtime::collect_now(app.state.runtime));
  EXPECT_EQ(collect::runtime::collect_config(*app.state.runtime).poll_interval_ms, 7000u);
}

}  // namespace
}  // namespace vexa::server::api
