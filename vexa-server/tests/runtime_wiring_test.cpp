
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/reload.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::process {
namespace {

class RecordingSender final : public collect::FrameSender {
 public:
  void send(collect::ScreenSnapshot frame) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
  }
  std::vector<collect::ScreenSnapshot> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<collect::ScreenSnapshot> frames_;
};

class RuntimeWiring : public vexa::testing::TempDirTest {};

TEST_F(RuntimeWiring, FreshDataDirectoryGetsFramesForEveryScreenEachInterval) {
  const project::ProjectStore store{dir_};
  for (const char* id : {"line-a", "line-b"}) {
    auto screen = project::testing::screen(id, {project::testing::unit("p1", "泵", {project::testing::point("t1")})});
    ASSERT_TRUE(project::save_screen(store, screen));
  }
  project::testing::write_file(dir_ / "project" / "collect.json",
                               R"({"mode": "sim", "poll_interval_ms": 500, "channels": []})");

  core::AsyncRuntime async(2, 1);
  App app = build_app(dir_, std::nullopt, "console", AppContext{async.executor(), async.blocking()}).value();
  ASSERT_NE(app.state.runtime, nullptr);
  EXPECT_EQ(collect::runtime::collect_config(*app.state.runtime).poll_interval_ms, 500u);
  std::map<std::string, std::shared_ptr<RecordingSender>> senders;
  for (const char* id : {"line-a", "line-b"}) {
    senders[id] = std::make_shared<RecordingSender>();
    collect::runtime::set_frame_sender(*app.state.runtime, id, senders[id]);
  }

  auto loop = collect::runtime::spawn_collect_loop(app.state.runtime, async.executor());
  const auto enough = [&] {
    for (const auto& [id, sender] : senders) {
      if (sender->frames().size() < 3) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!enough() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  loop.abort();
  ASSERT_TRUE(enough());
  for (const auto& [id, sender] : senders) {
    const auto frames = sender->frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].tick, i + 1) << id;
      EXPECT_EQ(frames[i].points.count("t1"), 1u) << id;
    }
  }
  // The first pass filled the last good copies from the generated defaults.
  EXPECT_EQ(collect::runtime::oee_config_error(*app.state.runtime), std::nullopt);
}

}  // namespace
}  // namespace vexa::server::process
