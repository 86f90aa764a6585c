// The MQTT driver plug-in program: its tools over standard input and output,
// the calls of different channels served at once.
#include <iostream>

#include "plugins/kit/src/serve.hpp"
#include "plugins/mqtt/src/driver.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  const vexa::driver_kit::ServeLimits limits;
  vexa::plugin::mqtt::Driver driver;
  vexa::driver_kit::Session session = vexa::plugin::mqtt::make_tool_session(driver, limits.workers);
  return vexa::driver_kit::serve_concurrently(session, std::cin, std::cout, limits);
}
