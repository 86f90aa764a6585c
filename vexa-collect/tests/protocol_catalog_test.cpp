/*
 * Checks how built-in protocols and plug-in drivers are combined into one catalog, and how a tag's
 * address is judged against the rules of its channel's protocol. A fake plug-in host supplies the
 * drivers, one of which carries a strict rule set. The address test runs a table of tags, each
 * paired with the full list of messages expected for it.
 */
#include "vexa-collect/src/protocol_catalog.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_plugin_host.hpp"

namespace vexa::collect {
namespace {

// Strict enough to fail in two ways: the address x1 lies outside the single area, and bool is not
// among the two data types.
model::ProtocolMeta strict_meta() {
  model::ProtocolMeta m;
  m.protocol = "modbus-tcp";
  m.display_name = "Modbus";
  m.data_types = {model::TagDataType::kFloat, model::TagDataType::kInt};
  model::AddressRuleSpec rule;
  rule.required = true;
  rule.hint = "4xxxx";
  rule.areas.push_back({"4", "保持寄存器", {}, 0, 65535, false, std::nullopt});
  m.address_rule = rule;
  return m;
}

TEST(ProtocolCatalogTest, BuiltInRowsThenEnabledDrivers) {
  testing::FakePluginHost host;
  // The built-in rows are there without any driver. After the two additions there are three rows
  // and not four, because the disabled driver is left out.
  EXPECT_EQ(protocol_catalog(host).size(), 2u);
  host.add_driver("modbus", "modbus-tcp", true, true, strict_meta());
  host.add_driver("off", "off-proto", false);
  const auto rows = protocol_catalog(host);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, model::ChannelKind::kSim);
  EXPECT_EQ(rows[1].meta.protocol, "zentra");
  EXPECT_EQ(rows[2].kind, model::ChannelKind::kPluginDriver);
  EXPECT_EQ(rows[2].plugin_id, "modbus");
  EXPECT_EQ(rows[2].plugin_name, "插件 modbus");

  std::string out;
  core::json::TextWriter w(out);
  write_protocol_catalog(w, rows);
  // The built-in row goes straight from kind to protocol. The plug-in id and name are written for
  // driver rows.
  EXPECT_TRUE(out.starts_with(R"([{"kind":"sim","protocol":"sim",)")) << out;
  EXPECT_NE(
      out.find(R"({"kind":"plugin_driver","plugin_id":"modbus","plugin_name":"插件 modbus","protocol":"modbus-tcp",)"),
      std::string::npos);
}

TEST(ProtocolCatalogTest, TagAddressChecks) {
  testing::FakePluginHost host;
  host.add_driver("modbus", "modbus-tcp", true, true, strict_meta());
  model::CollectConfig config;
  model::ChannelConfig plc;
  plc.id = "plc1";
  plc.name = "一号 PLC";
  plc.kind = model::ChannelKind::kPluginDriver;
  plc.plugin_id = "modbus";
  // A copy of the PLC channel whose plug-in the host does not know, so no rules can be found for
  // it.
  model::ChannelConfig gone = plc;
  gone.id = "plc2";
  gone.plugin_id = "missing";
  model::ChannelConfig sim;
  sim.id = "sim1";
  config.channels = {plc, gone, sim};  // the default channel is plc1

  auto tag = [](std::string name, std::string channel, std::string address,
                model::TagDataType type = model::TagDataType::kFloat, model::TagKind kind = model::TagKind::kIo) {
    model::TagDef t;
    t.name = std::move(name);
    t.channel_id = std::move(channel);
    t.address = std::move(address);
    t.data_type = type;
    t.kind = kind;
    return t;
  };
  using V = std::vector<std::string>;
  // Names and channel ids are trimmed before lookup and in messages. T3 also lacks the required
  // address, yet only the type message is expected. The simulation channel has no name, hence the
  // blank in T6's message. The computed tag passes in spite of its unknown channel.
  const std::vector<std::pair<model::TagDef, V>> cases = {
      {tag(" T1 ", " plc1 ", "40001"), {}},
      {tag("T2", "", "x1"),
       {"变量 'T2'（通道 一号 PLC）：地址「x1」不属于协议「Modbus」的合法数据区（允许：保持寄存器；4xxxx）"}},
      {tag("T3", "plc1", "", model::TagDataType::kBool),
       {"变量 'T3'（通道 一号 PLC）：协议「Modbus」不支持数据类型「bool」"}},
      {tag(" T4", " nope ", "40001"), {"变量 'T4' 指定的通道「nope」不存在"}},
      {tag("T5", "plc2", "garbage"), {}},  // its plug-in is not installed
      {tag("T6", "sim1", "any thing"), {"变量 'T6'（通道 ）：协议地址「any thing」不能包含空格或换行"}},
      {tag("C", "nope", "x", model::TagDataType::kFloat, model::TagKind::kCalc), {}},
  };
  // Whole lists are compared, so an extra message fails the row as much as a missing one.
  for (const auto& [t, expected] : cases) EXPECT_EQ(check_tag_address(t, config, host), expected) << t.name;

  // No metadata is found for an unknown plug-in or for a channel without a plug-in id. T5 sits on
  // such a channel and gets no messages.
  EXPECT_FALSE(protocol_meta_for(gone, host).has_value());
  model::ChannelConfig no_plugin = plc;
  no_plugin.plugin_id.reset();
  EXPECT_FALSE(protocol_meta_for(no_plugin, host).has_value());
  EXPECT_EQ(protocol_meta_for(sim, host)->protocol, "sim");
}

}  // namespace
}  // namespace vexa::collect
