#include "vexa-collect/src/frame_access.hpp"

#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-collect/tests/screen_fixture.hpp"
#include "vexa-core/src/async_runtime.hpp"

namespace vexa::collect::runtime {
namespace {

struct Fixture {
  testing::TempDataDir dir;
  std::shared_ptr<testing::FakeProject> project = std::make_shared<testing::FakeProject>();
  std::shared_ptr<Runtime> rt;
  core::AsyncRuntime async{1, 1};

  explicit Fixture(std::vector<model::Screen> screens) {
    project->screens = std::move(screens);
    rt = std::make_shared<Runtime>(dir.path(), project);
  }
  std::size_t frame_count() const {
    return rt->live.update([&](CollectState& cs) { return cs.frames.size(); });
  }
};

model::Screen screen(std::string id) {
  return testing::make_screen(
      std::move(id),
      {testing::make_unit("u1", "run", {testing::PointSetup{.id = "p1", .value = model::PointValue(1.0)}})});
}

TEST(ScreenSnapshot, BuildsAMissingFrameOnceAndThenReturnsTheStoredOne) {
  Fixture f({screen("a"), screen("b")});
  const auto first = f.async.block_on(screen_snapshot(f.rt, screen("a")));
  const auto second = f.async.block_on(screen_snapshot(f.rt, screen("a")));
  EXPECT_EQ(first.tick, 1u);
  EXPECT_EQ(second.tick, 1u);
  EXPECT_EQ(f.frame_count(), 1u) << "only the asked screen is collected";
}

TEST(CurrentTagValues, RunsAPassOnlyWhenAListedScreenHasNoFrame) {
  Fixture f({screen("a"), screen("b")});
  model::TagDef tag;
  tag.name = "T1";
  f.async.block_on(screen_snapshot(f.rt, screen("a")));
  const auto values = f.async.block_on(current_tag_values(f.rt, {tag}));
  EXPECT_TRUE(values.contains("T1"));
  EXPECT_EQ(f.frame_count(), 2u) << "screen b lacked a frame, so a full pass ran";
  std::uint64_t tick_a = 0;
  {
    f.rt->live.update([&](CollectState& cs) { tick_a = cs.frames.at("a").tick; });
  }
  f.async.block_on(current_tag_values(f.rt, {tag}));
  f.rt->live.update(
      [&](CollectState& cs) { EXPECT_EQ(cs.frames.at("a").tick, tick_a) << "every screen had a frame: no pass"; });
}

TEST(CurrentTagValues, UnreadableScreenListRunsNoPass) {
  Fixture f({screen("a")});
  f.project->listing_error = "磁盘故障";
  f.async.block_on(current_tag_values(f.rt, {}));
  EXPECT_EQ(f.frame_count(), 0u);
}

class ClosingSender final : public FrameSender {
 public:
  void send(ScreenSnapshot) override {}
  void close() override { ++closes; }
  int closes = 0;
};

TEST(ForgetScreen, DropsFrameAndClosesTheSenderAndRestartsNumbering) {
  Fixture f({screen("a")});
  auto sender = std::make_shared<ClosingSender>();
  set_frame_sender(*f.rt, "a", sender);
  f.async.block_on(screen_snapshot(f.rt, screen("a")));
  forget_screen(*f.rt, "a");
  forget_screen(*f.rt, "unknown");
  EXPECT_EQ(sender->closes, 1);
  EXPECT_EQ(f.frame_count(), 0u);
  EXPECT_EQ(f.rt->frames.sender("a"), nullptr);
  EXPECT_EQ(f.async.block_on(screen_snapshot(f.rt, screen("a"))).tick, 1u);
}

}  // namespace
}  // namespace vexa::collect::runtime
