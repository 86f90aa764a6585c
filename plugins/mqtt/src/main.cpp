// The MQTT driver plug-in program: its tools over standard input and output.
#include <iostream>

#include "plugins/mqtt/src/driver.hpp"

int main() {
  vexa::plugin::mqtt::Driver driver;
  vexa::driver_kit::Session session = vexa::plugin::mqtt::make_tool_session(driver);
  return session.serve(std::cin, std::cout);
}
