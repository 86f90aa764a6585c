#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/modbus-tcp/src/plan.hpp"
#include "plugins/modbus-tcp/src/values.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"

// The connection parameters of a Modbus TCP channel, as plugin.json
// describes them to the server (which checks them before it stores a
// channel) and as a tool call passes them in "params". Pure; any thread.
namespace vexa::plugin::modbus {

struct ChannelParams {
  std::string host;
  std::uint16_t port = 502;
  int unit_id = 1;  // 0..247, or 255
  std::uint32_t timeout_ms = 1000;
  Limits limits;  // max_registers, max_bits, max_gap
  WordOrder word_order = WordOrder::kABCD;
  std::string browse_scan;  // what browse scans when its call names no range

  // "host:port", and "host:port 从站 n", for messages and browse results.
  std::string address() const;
  std::string endpoint() const;
};

// The most characters of an outside value that a message quotes.
inline constexpr std::size_t kQuotedChars = 200;
// `text` as a message quotes it (clipped): its first kQuotedChars characters, and
// "…" after them when it is longer.
std::string clipped(std::string_view text);

// Reads `params` (an object; a number may also be given as its decimal
// text, as a person types it into a tool call). A missing host, a value of
// the wrong type or out of its range is an invalid-input error naming the
// parameter by its Chinese label.
core::Result<ChannelParams> read_params(const json::Value& params);

}  // namespace vexa::plugin::modbus
