#include "plugins/modbus-tcp/src/address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexa::plugin::modbus {
namespace {

struct Accepted {
  const char* text;
  DataType tag;
  const char* explicit_text;  // what it reads as, in the explicit form
  double scale = 1.0;
  double shift = 0.0;
};

TEST(AddressTest, ReadsBothForms) {
  const Accepted cases[] = {
      {"40001", DataType::kInt, "HR:0:int16"},
      {"400001", DataType::kInt, "HR:0:int16"},
      {"465536", DataType::kInt, "HR:65535:int16"},
      {"41000", DataType::kFloat, "HR:999:float32"},
      {"30008", DataType::kInt, "IR:7:int16"},
      {"00001", DataType::kBool, "CO:0"},
      {"10004", DataType::kBool, "DI:3"},
      {"40011.3", DataType::kBool, "HR:10.3"},
      {"40001", DataType::kBool, "HR:0:bool"},
      {"HR:100:float32", DataType::kFloat, "HR:100:float32"},
      {"IR:7:uint16", DataType::kInt, "IR:7:uint16"},
      {"HR:20:int32:swap", DataType::kInt, "HR:20:int32:swap"},
      {"HR:10.3", DataType::kBool, "HR:10.3"},
      {"HR:10.15:bool", DataType::kBool, "HR:10.15"},
      {"HR:7", DataType::kFloat, "HR:7:float32"},
      {"HR:200:string8", DataType::kString, "HR:200:string8"},
      {"HR:1:float64:swap", DataType::kFloat, "HR:1:float64:swap"},
      {"HR:1:uint64", DataType::kInt, "HR:1:uint64"},
      {"HR:1:int64", DataType::kString, "HR:1:int64"},
      {"CO:0", DataType::kBool, "CO:0"},
      {"DI:9:bool", DataType::kInt, "DI:9"},
      {"HR:65534:int32", DataType::kInt, "HR:65534:int32"},
      {"HR:5:int16:scale=1/10", DataType::kFloat, "HR:5:int16", 0.1},
      {"HR:5:uint16:offset=-40:scale=0.5", DataType::kFloat, "HR:5:uint16", 0.5, -40},
      {"HR:5:int32:scale=1e-2:swap", DataType::kFloat, "HR:5:int32:swap", 0.01},
  };
  for (const Accepted& c : cases) {
    auto a = parse_address(c.text, c.tag);
    ASSERT_TRUE(a.has_value()) << c.text << ": " << a.error().message();
    EXPECT_EQ(explicit_form(*a), c.explicit_text) << c.text;
    EXPECT_DOUBLE_EQ(a->scale, c.scale) << c.text;
    EXPECT_DOUBLE_EQ(a->shift, c.shift) << c.text;
  }
}

struct Refused {
  const char* text;
  DataType tag;
  const char* message;
};

TEST(AddressTest, RefusesWithTheReason) {
  const Refused cases[] = {
      {"", DataType::kInt, "点位没有填写 Modbus 地址（如 40001 或 HR:100:float32）"},
      {"40000", DataType::kInt, "地址「40000」的编号从 1 数起，最大 65536（如 40001 是第一个保持寄存器）"},
      {"465537", DataType::kInt, "地址「465537」的编号从 1 数起，最大 65536（如 40001 是第一个保持寄存器）"},
      {"4001", DataType::kInt, "地址「4001」的编号要有 5 或 6 位（如 40001、400001）"},
      {"50001", DataType::kInt, "地址「50001」的首位须是 0、1、3 或 4（线圈、离散输入、输入寄存器、保持寄存器）"},
      {"00001.2", DataType::kBool, "地址「00001.2」：线圈没有位号，去掉「.2」"},
      {"40001.16", DataType::kBool, "地址「40001.16」的位号只能是 0 到 15"},
      {"40001.3", DataType::kInt, "地址「40001.3」带位号，只能用于 bool 型点位"},
      {"hr:1", DataType::kInt, "地址「hr:1」的数据区须是 CO、DI、IR 或 HR（如 HR:100:float32），或写 40001 这样的编号"},
      {"HR", DataType::kInt, "地址「HR」缺少偏移量（如 HR:100）"},
      {"HR:65536", DataType::kInt, "地址「HR:65536」的偏移量须是 0 到 65535 的数字（从 0 数起）"},
      {"HR:-1", DataType::kInt, "地址「HR:-1」的偏移量须是 0 到 65535 的数字（从 0 数起）"},
      {"HR:65535:int32", DataType::kInt, "地址「HR:65535:int32」超出了 65536 个地址的范围"},
      {"HR:1:int24", DataType::kInt,
       "地址「HR:1:int24」的「int24」不认识；类型可写 bool、int16、uint16、int32、uint32、int64、uint64、float32、"
       "float64、stringN，另可加 swap、scale=、offset="},
      {"HR:1:int16:uint16", DataType::kInt, "地址「HR:1:int16:uint16」写了两种类型"},
      {"HR:1:int16:swap", DataType::kInt, "地址「HR:1:int16:swap」：swap 只用于 32/64 位数值"},
      {"HR:1:int32:swap:swap", DataType::kInt, "地址「HR:1:int32:swap:swap」写了两次 swap"},
      {"HR:1:string", DataType::kString,
       "地址「HR:1:string」的字符串要写寄存器个数 1 到 125（如 string8，两个字符一个寄存器）"},
      {"HR:1:string126", DataType::kString,
       "地址「HR:1:string126」的字符串要写寄存器个数 1 到 125（如 string8，两个字符一个寄存器）"},
      {"HR:1:string4", DataType::kInt, "地址「HR:1:string4」是字符串，只能用于 string 型点位"},
      {"HR:1", DataType::kString, "地址「HR:1」是字符串点位，要写明寄存器个数，例如 HR:1:string8"},
      {"CO:1:int16", DataType::kInt, "地址「CO:1:int16」：线圈只有 bool 一种类型"},
      {"HR:1.2:int16", DataType::kBool, "地址「HR:1.2:int16」带位号时只能读 bool"},
      {"HR:1:int16:scale=x", DataType::kFloat,
       "地址「HR:1:int16:scale=x」的「scale=x」不是数（小数可写成分数，如 scale=1/10）"},
      {"HR:1:int16:scale=1/0", DataType::kFloat,
       "地址「HR:1:int16:scale=1/0」的「scale=1/0」不是数（小数可写成分数，如 scale=1/10）"},
      {"HR:1:int16:scale=2:scale=3", DataType::kFloat, "地址「HR:1:int16:scale=2:scale=3」写了两次 scale"},
      {"HR:1.1:scale=2", DataType::kBool, "地址「HR:1.1:scale=2」：scale 和 offset 只用于数值"},
  };
  for (const Refused& c : cases) {
    auto a = parse_address(c.text, c.tag);
    ASSERT_FALSE(a.has_value()) << c.text << " read as " << explicit_form(*a);
    EXPECT_EQ(a.error().message(), c.message) << c.text;
    EXPECT_EQ(a.error().kind(), core::ErrorKind::kInvalid) << c.text;
  }
}

}  // namespace
}  // namespace vexa::plugin::modbus
