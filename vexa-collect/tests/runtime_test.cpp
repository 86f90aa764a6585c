#include "vexa-collect/src/runtime.hpp"

#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-core/src/async_runtime.hpp"

namespace vexa::collect::runtime {
namespace {

using std::chrono::seconds;

// The tag listing keeps the loop's attention for 15 s; only a request after
// that window wakes the loop again.
TEST(TagListInterest, WakesTheLoopOnlyWhenTheWindowHadRunOut) {
  core::AsyncRuntime async{1, 1};
  testing::TempDataDir dir;
  SteadyTime now{};
  RuntimeClock clock;
  clock.steady = [&now] { return now; };
  Runtime rt(dir.path(), std::make_shared<testing::FakeProject>(), clock);
  rt.wake.subscribe(async.executor());
  const auto woken = [&] { return async.block_on(rt.wake.wait(std::chrono::milliseconds(20))); };

  struct Step {
    seconds at;
    bool wakes;
  };
  const Step steps[] = {{seconds(0), true}, {seconds(5), false}, {seconds(19), false}, {seconds(35), true}};
  for (const Step& s : steps) {
    now = SteadyTime{} + s.at;
    mark_tag_list_interest(rt);
    EXPECT_EQ(woken(), s.wakes) << s.at.count();
    EXPECT_TRUE(tag_list_watched(rt)) << s.at.count();
  }
  now += seconds(16);
  EXPECT_FALSE(tag_list_watched(rt));
  rt.wake.unsubscribe();
}

}  // namespace
}  // namespace vexa::collect::runtime
