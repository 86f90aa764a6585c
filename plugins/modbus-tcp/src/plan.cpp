#include "plugins/modbus-tcp/src/plan.hpp"

#include <algorithm>
#include <tuple>

namespace vexa::plugin::modbus {

Span footprint(const Address& a) { return Span{a.area, a.offset, a.width()}; }

std::vector<Span> plan_requests(std::vector<Span> wanted, const Limits& limits) {
  std::sort(wanted.begin(), wanted.end(), [](const Span& x, const Span& y) {
    return std::tie(x.area, x.start, x.count) < std::tie(y.area, y.start, y.count);
  });
  std::vector<Span> out;
  for (const Span& s : wanted) {
    const bool bits = is_bit_area(s.area);
    const std::uint32_t limit = bits ? limits.max_bits : limits.max_registers;
    const std::uint32_t gap = bits ? 16u * limits.gap : limits.gap;
    if (!out.empty() && out.back().area == s.area) {
      Span& last = out.back();
      const std::uint32_t end = std::max(last.end(), s.end());
      if (s.start <= last.end() + gap && end - last.start <= limit) {
        last.count = static_cast<std::uint16_t>(end - last.start);
        continue;
      }
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace vexa::plugin::modbus
