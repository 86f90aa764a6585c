#pragma once

#include <cstdint>
#include <vector>

#include "plugins/modbus-tcp/src/address.hpp"

// The read requests of one pass: the registers and bits a read needs, merged
// into as few requests as the protocol and the channel allow. Pure; any thread.
namespace vexa::plugin::modbus {

// A run of addresses of one area: what a value occupies, or one request.
struct Span {
  Area area = Area::kHoldingRegisters;
  std::uint16_t start = 0;
  std::uint16_t count = 1;

  std::uint32_t end() const { return static_cast<std::uint32_t>(start) + count; }  // one past the last
  bool covers(const Span& s) const { return s.area == area && s.start >= start && s.end() <= end(); }
  friend bool operator==(const Span&, const Span&) = default;
};

// The largest request (the protocol allows 125 registers and 2,000 bits)
// and the largest hole between two runs that one request still reads
// through, in registers; in the bit areas the hole is 16 times as long.
struct Limits {
  std::uint16_t max_registers = 125;
  std::uint16_t max_bits = 2000;
  std::uint16_t gap = 10;
};

// What address `a` occupies.
Span footprint(const Address& a);

// The requests that cover every span of `wanted` (in any order, overlaps and
// repeats allowed): per area in the order CO, DI, IR, HR, by start; a span
// joins the request before it while the hole between them is at most the
// gap and the request stays within its limit. A span longer than the limit
// is a request of its own.
std::vector<Span> plan_requests(std::vector<Span> wanted, const Limits& limits);

}  // namespace vexa::plugin::modbus
