// A pass reads its channels all at once: what it stores is what reading them
// one after the other would store, a device that hangs holds up only its own
// tags, and each channel keeps its own back-off.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/tests/fake_plugin_host.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-core/src/async_runtime.hpp"

namespace vexa::collect::runtime {
namespace {

using model::Quality;

// How one device's plug-in answers a read.
struct Device {
  std::string channel;
  std::vector<std::string> tags;
  std::chrono::milliseconds delay{0};
  std::optional<std::string> answer;  // the read answer's JSON; none: the device hangs
};

// One plug-in per device, each answering after its delay; a hanging device
// answers nothing until its call's time-out (the host's failure then), or
// until every other call has been answered, so that a pass reading the
// channels at once does not wait for it.
class DeviceHost final : public collect::PluginHost {
 public:
  explicit DeviceHost(std::vector<Device> devices) : devices_(std::move(devices)) {}

  std::optional<collect::DriverHandle> driver_plugin(std::string_view plugin_id) const override {
    collect::DriverHandle h;
    h.plugin_id = plugin_id;
    h.plugin_name = std::string(plugin_id);
    h.driver.protocol = "modbus-tcp";
    h.driver.probe = "probe";
    h.driver.read = "read";
    return h;
  }
  std::vector<collect::DriverHandle> driver_protocols() const override { return {}; }

  asio::awaitable<core::Result<core::json::Value>> call_tool(std::string plugin_id, std::string, core::json::Value,
                                                             std::chrono::milliseconds timeout) override {
    const Device& device = device_of(plugin_id);
    called.push_back(device.channel);
    ++in_flight_;
    if (in_flight_ > most_in_flight) most_in_flight = in_flight_;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const bool hangs = !device.answer;
    timer.expires_after(hangs ? timeout : device.delay);
    if (hangs) hanging_ = &timer;
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    --in_flight_;
    if (hangs) {
      hanging_ = nullptr;
      co_return core::fail(fmt::format("插件「{}」调用 read 超时", plugin_id), core::ErrorKind::kPeer);
    }
    if (hanging_ != nullptr) answered_beside_hang.insert(device.channel);
    if (hanging_ != nullptr && in_flight_ == 1) hanging_->cancel();
    co_return testing::text_result(*device.answer);
  }

  std::vector<std::string> called;             // channel ids, in the order the calls came
  int most_in_flight = 0;                      // calls under way at once, at the most
  std::set<std::string> answered_beside_hang;  // channels answered while a hanging call waited

 private:
  const Device& device_of(const std::string& plugin_id) const {
    for (const Device& d : devices_) {
      if ("p-" + d.channel == plugin_id) return d;
    }
    return devices_.front();
  }

  std::vector<Device> devices_;
  int in_flight_ = 0;
  asio::steady_timer* hanging_ = nullptr;
};

struct Stored {
  Quality quality;
  std::optional<model::PointValue> value;
  std::string source;
};

class ConcurrentChannels : public ::testing::Test {
 protected:
  // Channels "a" to "d" in id order: "a" hangs, "b" answers late, "c" is
  // offline and "d" answers first.
  ConcurrentChannels()
      : devices_{{"a", {"A1", "A2"}, {}, std::nullopt},
                 {"b",
                  {"B1", "B2"},
                  std::chrono::milliseconds(40),
                  R"({"samples": {"B1": {"value": 1, "quality": "good"}}})"},
                 {"c",
                  {"C1"},
                  std::chrono::milliseconds(20),
                  R"({"online": false, "error": "设备掉线", "samples": {}})"},
                 {"d",
                  {"D1"},
                  std::chrono::milliseconds(0),
                  R"({"samples": {"D1": {"value": "运行", "quality": "good"}}})"}},
        project_(std::make_shared<testing::FakeProject>()),
        host_(std::make_shared<DeviceHost>(devices_)) {
    std::vector<model::ChannelConfig> channels;
    for (const Device& d : devices_) {
      model::ChannelConfig c;
      c.id = d.channel;
      c.name = "设备 " + d.channel;
      c.kind = model::ChannelKind::kPluginDriver;
      c.plugin_id = "p-" + d.channel;
      c.protocol = "modbus-tcp";
      c.timeout_ms = 500;
      channels.push_back(std::move(c));
      for (const std::string& name : d.tags) {
        model::TagDef t;
        t.name = name;
        t.channel_id = d.channel;
        t.address = "40001";
        t.collect_mode = model::CollectMode::kProactive;
        project_->tags.push_back(std::move(t));
      }
    }
    project_->collect.channels = channels;
    project_->fixed_generation = 1;
    RuntimeClock clock;
    clock.steady = [this] { return now_; };
    rt_ = std::make_shared<Runtime>(dir_.path(), project_, std::move(clock), core::BlockingPool{}, host_);
    rt_->config.update([&](model::CollectConfig& c) { c.channels = channels; });
  }

  std::map<std::string, Stored> stored() const {
    return rt_->live.read([](const CollectState& state) {
      std::map<std::string, Stored> out;
      for (const auto& [name, sample] : state.live) {
        const auto source = state.sources.find(name);
        out.emplace(name, Stored{sample.quality, sample.value, source == state.sources.end() ? "" : source->second});
      }
      return out;
    });
  }
  std::uint64_t failures_of(const std::string& channel) const {
    return rt_->stats.read([&](const ChannelRunStatsMap& table) { return table.at(channel).consecutive_failures; });
  }
  std::set<std::string> called_in(bool scheduled) {
    host_->called.clear();
    async_.block_on(scheduled ? bucket_pass(rt_) : collect_now(rt_));
    return {host_->called.begin(), host_->called.end()};
  }

  std::vector<Device> devices_;
  SteadyTime now_ = std::chrono::steady_clock::now();
  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_;
  std::shared_ptr<DeviceHost> host_;
  std::shared_ptr<Runtime> rt_;
  core::AsyncRuntime async_{1, 1};
};

TEST_F(ConcurrentChannels, APassStoresWhatReadingTheChannelsInTurnWould) {
  async_.block_on(collect_now(rt_));
  struct Case {
    const char* tag;
    Quality quality;
    std::optional<model::PointValue> value;
  };
  const Case cases[] = {
      {"A1", Quality::kDeviceDisconnect, std::nullopt},  // hung past its time-out
      {"A2", Quality::kDeviceDisconnect, std::nullopt},
      {"B1", Quality::kGood, model::PointValue(1.0)},                  // answered last
      {"B2", Quality::kNotExist, std::nullopt},                        // not in the answer
      {"C1", Quality::kDeviceDisconnect, std::nullopt},                // offline
      {"D1", Quality::kGood, model::PointValue(std::string("运行"))},  // answered first
  };
  const auto live = stored();
  for (const Case& c : cases) {
    ASSERT_TRUE(live.contains(c.tag)) << c.tag;
    const Stored& s = live.at(c.tag);
    EXPECT_EQ(s.quality, c.quality) << c.tag;
    EXPECT_EQ(s.value, c.value) << c.tag;
    EXPECT_EQ(s.source, std::string(1, static_cast<char>(c.tag[0] - 'A' + 'a'))) << c.tag;
  }
  EXPECT_EQ(failures_of("a"), 1u);
  EXPECT_EQ(failures_of("b"), 0u);
  EXPECT_EQ(failures_of("c"), 1u);
  EXPECT_EQ(failures_of("d"), 0u);
}

TEST_F(ConcurrentChannels, AHangingDeviceHoldsUpOnlyItsOwnTags) {
  async_.block_on(collect_now(rt_));
  EXPECT_EQ(host_->most_in_flight, 4) << "every channel is asked before any answers";
  EXPECT_EQ(host_->answered_beside_hang, (std::set<std::string>{"b", "c", "d"}))
      << "the other devices answer while the hanging one waits for its time-out";
}

TEST_F(ConcurrentChannels, EachChannelKeepsItsOwnBackOff) {
  ASSERT_EQ(called_in(false), (std::set<std::string>{"a", "b", "c", "d"}));
  now_ += std::chrono::seconds(1);  // past every tag's poll interval, inside the first back-off (2 s)
  EXPECT_EQ(called_in(true), (std::set<std::string>{"b", "d"})) << "the failed channels wait out their back-off";
  EXPECT_EQ(stored().at("A1").quality, Quality::kDeviceDisconnect);
  EXPECT_EQ(stored().at("B1").quality, Quality::kGood);
  now_ += std::chrono::seconds(2);
  EXPECT_EQ(called_in(true), (std::set<std::string>{"a", "b", "c", "d"})) << "their back-off is over";
  EXPECT_EQ(failures_of("a"), 2u);
  EXPECT_EQ(failures_of("b"), 0u);
}

}  // namespace
}  // namespace vexa::collect::runtime
