#include "vexa-collect/src/device_list.hpp"

#include <gtest/gtest.h>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-collect/tests/screen_fixture.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_writer.hpp"

namespace vexa::collect::runtime {
namespace {

// Screen s1 with units u2 (bound to ST with a map) and u1 in that document
// order, screen s2 with the one unit m1 configured "maint".
struct DeviceListTest : ::testing::Test {
  testing::TempDataDir dir;
  std::shared_ptr<testing::FakeProject> project = std::make_shared<testing::FakeProject>();
  std::shared_ptr<Runtime> rt = std::make_shared<Runtime>(dir.path(), project);
  std::vector<model::Screen> screens;

  DeviceListTest() {
    model::Screen s1 = vexa::testing::make_screen(
        "s1", {vexa::testing::make_unit("u2", "run", {}), vexa::testing::make_unit("u1", "run", {})});
    s1.units[0].status_tag = "ST";
    s1.units[0].status_map = {{"1", "run"}, {"0", "stop"}};
    model::Screen s2 = vexa::testing::make_screen("s2", {vexa::testing::make_unit("m1", "maint", {})});
    s2.title = "二号线";
    screens = {s1, s2};
  }

  void put_frame(const std::string& screen_id, std::vector<FrameUnit> units) {
    ScreenSnapshot frame;
    frame.tick = 1;
    for (FrameUnit& u : units) frame.units[u.id] = std::move(u);
    rt->live.update([&](CollectState& s) { s.frames[screen_id] = std::move(frame); });
  }
};

TEST_F(DeviceListTest, OneEntryPerUnitInScreenAndDocumentOrder) {
  const auto list = device_status_list(*rt, screens);
  std::vector<std::string> keys;
  for (const DeviceStatusEntry& e : list) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"s1/u2", "s1/u1", "s2/m1"}));
  EXPECT_EQ(list[2].screen_title, "二号线");
  EXPECT_EQ(list[2].name, "设备m1");
  EXPECT_EQ(list[2].current_status, "maint") << "a screen without a frame shows the configured status";
  EXPECT_TRUE(device_status_list(*rt, std::span<const model::Screen>{}).empty());
}

TEST_F(DeviceListTest, TheCurrentStatusComesFromTheLatestFrame) {
  // s1's frame has a state for u2 only; s2 has no frame.
  put_frame("s1", {FrameUnit{.id = "u2", .status = "offline"}});
  const auto list = device_status_list(*rt, screens);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].configured_status, "run");
  EXPECT_EQ(list[0].current_status, "offline");
  EXPECT_EQ(list[1].current_status, "run") << "a unit missing from the frame shows its configured status";
  EXPECT_EQ(list[2].current_status, "maint");

  // The shared-screen form gives the same list.
  std::vector<std::shared_ptr<const model::Screen>> shared;
  for (const model::Screen& s : screens) shared.push_back(std::make_shared<const model::Screen>(s));
  EXPECT_EQ(device_status_list(*rt, shared), list);
}

TEST_F(DeviceListTest, DirectAndValueForms) {
  const auto list = device_status_list(*rt, screens);
  EXPECT_EQ(
      core::json::to_compact(list[0]),
      R"({"key":"s1/u2","unit_id":"u2","name":"设备u2","screen_id":"s1","screen_title":"测试画面",)"
      R"("configured_status":"run","current_status":"run","status_tag":"ST","status_map":{"0":"stop","1":"run"}})");
  EXPECT_EQ(core::json::to_compact(list[1]),
            R"({"key":"s1/u1","unit_id":"u1","name":"设备u1","screen_id":"s1","screen_title":"测试画面",)"
            R"("configured_status":"run","current_status":"run","status_tag":null,"status_map":{}})");
  EXPECT_EQ(core::json::to_compact(device_status_value(list[1])),
            R"({"configured_status":"run","current_status":"run","key":"s1/u1","name":"设备u1","screen_id":"s1",)"
            R"("screen_title":"测试画面","status_map":{},"status_tag":null,"unit_id":"u1"})");
}

}  // namespace
}  // namespace vexa::collect::runtime
