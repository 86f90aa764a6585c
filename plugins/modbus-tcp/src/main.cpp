// The Modbus TCP driver plug-in program: an MCP server on standard input and
// output whose tools read field devices over Modbus TCP, never writing to them.
#include <iostream>

#include "plugins/kit/src/serve.hpp"
#include "plugins/kit/src/session.hpp"
#include "plugins/modbus-tcp/src/driver.hpp"

int main() {
  using namespace vexa;
  std::ios::sync_with_stdio(false);
  const driver_kit::ServeLimits limits;
  driver_kit::Session session(
      driver_kit::ServerInfo{"modbus-tcp", "1.0.0",
                             "Modbus TCP 采集驱动：只读（功能码 1-4）。地址写 40001/30001/10001/00001（从 1 数起）或 "
                             "HR:100:float32、IR:7:uint16、CO:0、DI:3、HR:10.3（从 0 数起）。",
                             limits.workers});
  plugin::modbus::Driver driver;
  driver.add_tools(session);
  return driver_kit::serve_concurrently(session, std::cin, std::cout, limits);
}
