#include "plugins/modbus-tcp/src/link.hpp"

#include <modbus.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace vexa::plugin::modbus {
namespace {

// libmodbus's errors that are no exception of the device: whether the link
// is given up and the Chinese reason.
TEST(LinkTest, BrokenAnswersAndTransportErrorsReadInChinese) {
  struct Case {
    int err;
    Failure::Kind kind;
    const char* reason;
  } const cases[] = {
      {EMBBADCRC, Failure::Kind::kTransport, "应答校验错误（plc:502 的应答 CRC 不对）"},
      {EMBBADDATA, Failure::Kind::kTransport, "应答格式不对（plc:502 的应答与请求的长度或内容不符）"},
      {EMBMDATA, Failure::Kind::kTransport, "应答数据过多（plc:502 回了超过请求的数据）"},
      {EMBBADSLAVE, Failure::Kind::kTransport, "应答来自别的从站（plc:502 回复的单元标识与请求不同）"},
      {EMBUNKEXC, Failure::Kind::kTransport, "应答格式不对（plc:502 回了无法识别的应答）"},
      {EMBBADEXC, Failure::Kind::kException, "Modbus 异常：未知的异常码（大于 11），或异常应答的格式不对"},
      {MODBUS_ENOBASE, Failure::Kind::kException, "Modbus 异常 0：未知的异常码 0"},
      {MODBUS_ENOBASE + 9, Failure::Kind::kException, "Modbus 异常 9：未知的异常码 9"},
      {EMBXGTAR, Failure::Kind::kException, "Modbus 异常 11：网关目标设备响应失败"},
      {ECONNREFUSED, Failure::Kind::kTransport, "连接被拒绝（plc:502 没有在监听 Modbus TCP）"},
      {ECONNRESET, Failure::Kind::kTransport, "连接被设备断开（plc:502）"},
      {EHOSTUNREACH, Failure::Kind::kTransport, "主机不可达（plc:502）"},
  };
  for (const Case& c : cases) {
    const Failure f = failure_of(c.err, "plc:502");
    EXPECT_EQ(f.reason, c.reason) << c.err;
    EXPECT_EQ(f.kind, c.kind) << c.reason;
    EXPECT_EQ(f.reason.find("Invalid"), std::string::npos);
  }
}

}  // namespace
}  // namespace vexa::plugin::modbus
