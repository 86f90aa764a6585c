#include "plugins/modbus-tcp/src/values.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "vexa-core/src/json_document.hpp"

namespace vexa::plugin::modbus {
namespace {

struct ValueCase {
  const char* address;
  DataType tag;
  WordOrder order;
  std::vector<std::uint16_t> registers;
  const char* value;  // compact JSON, or the refusal's message
};

// 0x41480000 is 12.5f; 0x4004000000000000 is 2.5; 100000 is 0x000186A0.
TEST(ValuesTest, DecodesEveryTypeInEveryWordOrder) {
  const ValueCase cases[] = {
      {"HR:0:int16", DataType::kInt, WordOrder::kABCD, {0xFFFE}, "-2"},
      {"HR:0:uint16", DataType::kInt, WordOrder::kABCD, {0xFFFE}, "65534"},
      {"HR:0:int16", DataType::kInt, WordOrder::kDCBA, {0xFFFE}, "-2"},  // 16-bit values keep their bytes
      {"HR:0:float32", DataType::kFloat, WordOrder::kABCD, {0x4148, 0x0000}, "12.5"},
      {"HR:0:float32", DataType::kFloat, WordOrder::kCDAB, {0x0000, 0x4148}, "12.5"},
      {"HR:0:float32", DataType::kFloat, WordOrder::kBADC, {0x4841, 0x0000}, "12.5"},
      {"HR:0:float32", DataType::kFloat, WordOrder::kDCBA, {0x0000, 0x4841}, "12.5"},
      {"HR:0:float32:swap", DataType::kFloat, WordOrder::kCDAB, {0x4148, 0x0000}, "12.5"},
      {"HR:0:float32:swap", DataType::kFloat, WordOrder::kDCBA, {0x4841, 0x0000}, "12.5"},
      {"HR:0:int32", DataType::kInt, WordOrder::kABCD, {0x0001, 0x86A0}, "100000"},
      {"HR:0:int32", DataType::kInt, WordOrder::kABCD, {0xFFFF, 0xFFFF}, "-1"},
      {"HR:0:uint32", DataType::kInt, WordOrder::kABCD, {0xFFFF, 0xFFFF}, "4294967295"},
      {"HR:0:int32:swap", DataType::kInt, WordOrder::kABCD, {0x86A0, 0x0001}, "100000"},
      {"HR:0:int64", DataType::kInt, WordOrder::kABCD, {0, 1, 0, 2}, "4294967298"},
      {"HR:0:int64", DataType::kInt, WordOrder::kCDAB, {2, 0, 1, 0}, "4294967298"},
      {"HR:0:int64", DataType::kInt, WordOrder::kABCD, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}, "-2"},
      {"HR:0:uint64", DataType::kInt, WordOrder::kABCD, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "18446744073709551615"},
      {"HR:0:float64", DataType::kFloat, WordOrder::kABCD, {0x4004, 0, 0, 0}, "2.5"},
      {"HR:0:float64", DataType::kFloat, WordOrder::kCDAB, {0, 0, 0, 0x4004}, "2.5"},
      {"HR:0.15", DataType::kBool, WordOrder::kABCD, {0x8000}, "true"},
      {"HR:0.0", DataType::kBool, WordOrder::kABCD, {0xFFFE}, "false"},
      {"HR:0", DataType::kBool, WordOrder::kABCD, {0x0100}, "true"},
      {"HR:0", DataType::kBool, WordOrder::kABCD, {0}, "false"},
      {"HR:0:int16", DataType::kBool, WordOrder::kABCD, {3}, "true"},
      {"HR:0:float32", DataType::kString, WordOrder::kABCD, {0x4148, 0x0000}, "\"12.5\""},
      {"HR:0:string3", DataType::kString, WordOrder::kABCD, {0x4142, 0x4344, 0x2020}, "\"ABCD\""},
      {"HR:0:string3", DataType::kString, WordOrder::kABCD, {0x4100, 0x4344, 0x2020}, "\"A\""},
      {"HR:0:string2", DataType::kString, WordOrder::kABCD, {0xE4B8, 0xAD00}, "\"中\""},
      {"HR:0:string1",
       DataType::kString,
       WordOrder::kABCD,
       {0xFF41},
       "\"\xEF\xBF\xBD"
       "A\""},
      {"HR:0:int16:scale=1/10", DataType::kFloat, WordOrder::kABCD, {0xFFF6}, "-1.0"},
      {"HR:0:uint16:scale=2:offset=-40", DataType::kFloat, WordOrder::kABCD, {30}, "20.0"},
      {"HR:0:int16:scale=1/10", DataType::kInt, WordOrder::kABCD, {215}, "21.5"},
      {"HR:0:float32", DataType::kFloat, WordOrder::kABCD, {0x7FC0, 0x0000}, "寄存器里不是有效的数（NaN 或无穷大）"},
      {"HR:0:float32", DataType::kFloat, WordOrder::kABCD, {0x7F80, 0x0000}, "寄存器里不是有效的数（NaN 或无穷大）"},
  };
  for (const ValueCase& c : cases) {
    auto a = parse_address(c.address, c.tag);
    ASSERT_TRUE(a.has_value()) << c.address << ": " << a.error().message();
    ASSERT_EQ(c.registers.size(), a->width()) << c.address;
    auto v = register_value(*a, c.registers, c.order, c.tag);
    EXPECT_EQ(v ? json::to_compact(*v) : v.error().message(), c.value) << c.address;
  }
}

TEST(ValuesTest, BitsTakeTheTagsType) {
  EXPECT_EQ(json::to_compact(bit_value(true, DataType::kBool)), "true");
  EXPECT_EQ(json::to_compact(bit_value(true, DataType::kInt)), "1");
  EXPECT_EQ(json::to_compact(bit_value(false, DataType::kFloat)), "0");
  EXPECT_EQ(json::to_compact(bit_value(false, DataType::kString)), "\"false\"");
}

}  // namespace
}  // namespace vexa::plugin::modbus
