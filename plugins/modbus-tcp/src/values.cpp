#include "plugins/modbus-tcp/src/values.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::plugin::modbus {
namespace {

// The registers of a multi-register value in the protocol's order (high
// word first, high byte first).
std::vector<std::uint16_t> ordered(std::span<const std::uint16_t> regs, WordOrder order, bool swap) {
  std::vector<std::uint16_t> w(regs.begin(), regs.end());
  const bool reverse_words = (order == WordOrder::kCDAB || order == WordOrder::kDCBA) != swap;
  const bool swap_bytes = order == WordOrder::kBADC || order == WordOrder::kDCBA;
  if (reverse_words) std::reverse(w.begin(), w.end());
  if (swap_bytes) {
    for (std::uint16_t& x : w) x = static_cast<std::uint16_t>((x << 8) | (x >> 8));
  }
  return w;
}

std::uint64_t joined(const std::vector<std::uint16_t>& w) {
  std::uint64_t v = 0;
  for (std::uint16_t x : w) v = (v << 16) | x;
  return v;
}

std::string text_of(std::span<const std::uint16_t> regs) {
  std::string s;
  for (std::uint16_t r : regs) {
    s += static_cast<char>(r >> 8);
    s += static_cast<char>(r & 0xFF);
  }
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return core::to_utf8_lossy(s);
}

json::Value typed(json::Value natural, DataType tag_type) {
  switch (tag_type) {
    case DataType::kBool:
      if (natural.kind() == json::Kind::kBool) return natural;
      return natural.as_double() != 0.0;
    case DataType::kString:
      if (natural.kind() == json::Kind::kString) return natural;
      if (natural.kind() == json::Kind::kBool) return natural.as_bool() ? "true" : "false";
      if (natural.kind() == json::Kind::kFloat) return fmt::format("{}", natural.as_float());
      return json::to_compact(natural);
    case DataType::kInt:
    case DataType::kFloat:
      if (natural.kind() == json::Kind::kBool) return natural.as_bool() ? 1 : 0;
      return natural;
  }
  return natural;
}

json::Value scaled(json::Value number, const Address& a) {
  if (a.scale == 1.0 && a.shift == 0.0) return number;
  return number.as_double() * a.scale + a.shift;
}

}  // namespace

core::Result<json::Value> register_value(const Address& a, std::span<const std::uint16_t> registers, WordOrder order,
                                         DataType tag_type) {
  const std::vector<std::uint16_t> w = ordered(registers, order, a.swap);
  json::Value natural;
  switch (a.type) {
    case ValueType::kBit: natural = a.bit ? ((registers[0] >> *a.bit) & 1u) != 0 : registers[0] != 0; break;
    case ValueType::kInt16: natural = static_cast<std::int16_t>(registers[0]); break;
    case ValueType::kUInt16: natural = registers[0]; break;
    case ValueType::kInt32: natural = static_cast<std::int32_t>(static_cast<std::uint32_t>(joined(w))); break;
    case ValueType::kUInt32: natural = static_cast<std::uint32_t>(joined(w)); break;
    case ValueType::kInt64: natural = static_cast<std::int64_t>(joined(w)); break;
    case ValueType::kUInt64: natural = joined(w); break;
    case ValueType::kFloat32:
      natural = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(joined(w))));
      break;
    case ValueType::kFloat64: natural = std::bit_cast<double>(joined(w)); break;
    case ValueType::kString: return typed(text_of(registers), tag_type);
  }
  if (a.type != ValueType::kBit) natural = scaled(std::move(natural), a);
  if (natural.kind() == json::Kind::kFloat && !std::isfinite(natural.as_float())) {
    return core::fail("寄存器里不是有效的数（NaN 或无穷大）", core::ErrorKind::kInvalid);
  }
  return typed(std::move(natural), tag_type);
}

json::Value bit_value(bool on, DataType tag_type) { return typed(json::Value(on), tag_type); }

}  // namespace vexa::plugin::modbus
