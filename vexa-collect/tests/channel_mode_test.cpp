#include "vexa-collect/src/channel_mode.hpp"

#include <gtest/gtest.h>

namespace vexa::collect::runtime {
namespace {

ChannelHealth health(std::string name, model::ChannelKind kind, bool online, std::uint64_t rtt = 0,
                     bool enabled = true) {
  ChannelHealth h;
  h.id = name;
  h.name = std::move(name);
  h.kind = kind;
  h.online = online;
  h.last_rtt_ms = rtt;
  h.enabled = enabled;
  h.protocol = "modbus-tcp";
  return h;
}

TEST(CommunicationSummary, LabelsByOnlineShare) {
  using K = model::ChannelKind;
  struct Case {
    const char* name;
    std::vector<ChannelHealth> healths;
    std::string mode, label, detail;
    bool online;
  };
  const std::vector<Case> cases = {
      {"simulation only", {health("仿真", K::kSim, true)}, "sim", "多通道在线（0/0）", "", false},
      {"one gateway online",
       {health("网关", K::kZentra, true, 7)},
       "zentra",
       "ZENTRA 实时",
       "通道「网关」在线（7ms）",
       true},
      {"one gateway before its first read",
       {health("网关", K::kZentra, false)},
       "zentra",
       "ZENTRA 离线",
       "ZENTRA 通道离线",
       false},
      {"one driver",
       {health("一号线", K::kPluginDriver, true, 3)},
       "modbus-tcp",
       "多通道在线（1/1）",
       "一号线 在线(3ms)",
       true},
      {"two drivers, one offline",
       {health("甲", K::kPluginDriver, true, 12), health("乙", K::kPluginDriver, false)},
       "multi",
       "部分通道离线（1/2）",
       "甲 在线(12ms) · 乙 离线",
       true},
      {"disabled channels do not count",
       {health("甲", K::kPluginDriver, false), health("乙", K::kPluginDriver, false, 0, false)},
       "modbus-tcp",
       "通道离线（0/1）",
       "甲 离线",
       false},
  };
  for (const auto& c : cases) {
    const FrameComm comm = communication_summary(c.healths);
    EXPECT_EQ(comm.mode, c.mode) << c.name;
    EXPECT_EQ(comm.label, c.label) << c.name;
    EXPECT_EQ(comm.detail, c.detail) << c.name;
    EXPECT_EQ(comm.online, c.online) << c.name;
  }
}

}  // namespace
}  // namespace vexa::collect::runtime
