#include "plugins/modbus-tcp/src/params.hpp"

#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"

namespace vexa::plugin::modbus {
namespace {

TEST(ParamsTest, DefaultsAndGivenValues) {
  auto bare = read_params(*json::parse_value(R"({"host":"plc1"})"));
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_EQ(bare->port, 502);
  EXPECT_EQ(bare->unit_id, 1);
  EXPECT_EQ(bare->timeout_ms, 1000u);
  EXPECT_EQ(bare->limits.gap, 10);
  EXPECT_EQ(bare->limits.max_registers, 125);
  EXPECT_EQ(bare->limits.max_bits, 2000);
  EXPECT_EQ(bare->word_order, WordOrder::kABCD);

  auto given = read_params(*json::parse_value(
      R"({"host":"10.0.0.9","port":"1502","unit_id":255,"timeout_ms":300,"max_gap":0,"max_registers":60,)"
      R"("max_bits":800,"word_order":"CDAB","browse_scan":"HR:0-9","note":"skipped"})"));
  ASSERT_TRUE(given.has_value()) << given.error().message();
  EXPECT_EQ(given->port, 1502);
  EXPECT_EQ(given->unit_id, 255);
  EXPECT_EQ(given->timeout_ms, 300u);
  EXPECT_EQ(given->limits.gap, 0);
  EXPECT_EQ(given->limits.max_registers, 60);
  EXPECT_EQ(given->limits.max_bits, 800);
  EXPECT_EQ(given->word_order, WordOrder::kCDAB);
  EXPECT_EQ(given->browse_scan, "HR:0-9");
  EXPECT_EQ(given->endpoint(), "10.0.0.9:1502 从站 255");
}

TEST(ParamsTest, RefusesWithTheParametersLabel) {
  struct Case {
    const char* params;
    const char* message;
  };
  const Case cases[] = {
      {"[]", "连接参数须是一个对象（至少要有 host）"},
      {"{}", "连接参数缺少「设备地址」（host），如 192.168.1.10"},
      {R"({"host":""})", "连接参数缺少「设备地址」（host），如 192.168.1.10"},
      {R"({"host":"h","port":0})", "连接参数「端口」（port）须是 1 到 65535 的整数"},
      {R"({"host":"h","port":70000})", "连接参数「端口」（port）须是 1 到 65535 的整数"},
      {R"({"host":"h","port":502.5})", "连接参数「端口」（port）须是 1 到 65535 的整数"},
      {R"({"host":"h","port":"5o2"})", "连接参数「端口」（port）须是 1 到 65535 的整数"},
      {R"({"host":"h","unit_id":-1})", "连接参数「从站号」（unit_id）须是 0 到 255 的整数"},
      {R"({"host":"h","unit_id":250})", "连接参数「从站号」（unit_id）须是 0 到 247，或 255"},
      {R"({"host":"h","timeout_ms":10})", "连接参数「应答超时（毫秒）」（timeout_ms）须是 50 到 30000 的整数"},
      {R"({"host":"h","max_registers":126})", "连接参数「每次最多寄存器数」（max_registers）须是 1 到 125 的整数"},
      {R"({"host":"h","max_bits":2001})", "连接参数「每次最多位数」（max_bits）须是 1 到 2000 的整数"},
      {R"({"host":"h","word_order":"abcd"})", "连接参数「字节序」（word_order）须是 ABCD、CDAB、BADC 或 DCBA"},
  };
  for (const Case& c : cases) {
    auto p = read_params(*json::parse_value(c.params));
    ASSERT_FALSE(p.has_value()) << c.params;
    EXPECT_EQ(p.error().message(), c.message) << c.params;
  }
}

}  // namespace
}  // namespace vexa::plugin::modbus
