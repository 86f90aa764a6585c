#include "vexa-model/src/collect_error.hpp"

#include <gtest/gtest.h>

namespace vexa::model {
namespace {

TEST(CollectErrorTest, DisplayTexts) {
  struct Case {
    CollectError error;
    const char* text;
  };
  const Case cases[] = {
      {CollectError::read_only(), "现阶段为只读模式，禁止向设备写入点位值（D02）"},
      {CollectError::config("通道 ID「ab」重复"), "驱动配置无效：通道 ID「ab」重复"},
      {CollectError::config(""), "驱动配置无效："},
      {CollectError::comm("连接超时"), "通讯断开或超时：连接超时"},
      {CollectError::protocol("应答不是 JSON"), "协议解析失败：应答不是 JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
  EXPECT_EQ(static_cast<int>(CollectErrorKind::kProtocol), 3);
}

}  // namespace
}  // namespace vexa::model
