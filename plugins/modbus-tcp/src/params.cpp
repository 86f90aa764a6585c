#include "plugins/modbus-tcp/src/params.hpp"

#include <charconv>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::plugin::modbus {
namespace {

core::Error bad(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

// An integer member within [min, max]; `fallback` when it is absent or null.
core::Result<std::int64_t> integer(const json::Value& params, std::string_view key, std::string_view label,
                                   std::int64_t min, std::int64_t max, std::int64_t fallback) {
  const json::Value* v = params.find(key);
  if (v == nullptr || v->is_null()) return fallback;
  std::optional<std::int64_t> n;
  if (v->kind() == json::Kind::kUnsigned && v->as_unsigned() <= static_cast<std::uint64_t>(max)) {
    n = static_cast<std::int64_t>(v->as_unsigned());
  } else if (v->kind() == json::Kind::kSigned) {
    n = v->as_signed();
  } else if (v->kind() == json::Kind::kString) {
    std::int64_t parsed = 0;
    const std::string& s = v->as_string();
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) n = parsed;
  }
  if (!n || *n < min || *n > max) {
    return core::fail(bad(fmt::format("连接参数「{}」（{}）须是 {} 到 {} 的整数", label, key, min, max)));
  }
  return *n;
}

core::Result<WordOrder> word_order(const json::Value& params) {
  const json::Value* v = params.find("word_order");
  if (v == nullptr || v->is_null()) return WordOrder::kABCD;
  constexpr std::string_view kWords[] = {"ABCD", "CDAB", "BADC", "DCBA"};
  if (v->kind() == json::Kind::kString) {
    for (std::size_t i = 0; i < std::size(kWords); ++i) {
      if (v->as_string() == kWords[i]) return static_cast<WordOrder>(i);
    }
  }
  return core::fail(bad("连接参数「字节序」（word_order）须是 ABCD、CDAB、BADC 或 DCBA"));
}

}  // namespace

std::string clipped(std::string_view text) {
  if (core::char_count(text) <= kQuotedChars) return std::string(text);
  return std::string(core::first_chars(text, kQuotedChars)) + "…";
}

std::string ChannelParams::address() const { return fmt::format("{}:{}", clipped(host), port); }
std::string ChannelParams::endpoint() const { return fmt::format("{}:{} 从站 {}", clipped(host), port, unit_id); }

core::Result<ChannelParams> read_params(const json::Value& params) {
  if (params.kind() != json::Kind::kObject) return core::fail(bad("连接参数须是一个对象（至少要有 host）"));
  ChannelParams p;
  const json::Value* host = params.find("host");
  if (host == nullptr || host->kind() != json::Kind::kString || host->as_string().empty()) {
    return core::fail(bad("连接参数缺少「设备地址」（host），如 192.168.1.10"));
  }
  p.host = host->as_string();
  struct IntParam {
    std::string_view key;
    std::string_view label;
    std::int64_t min, max, fallback;
  };
  const IntParam ints[] = {
      {"port", "端口", 1, 65535, 502},
      {"unit_id", "从站号", 0, 255, 1},
      {"timeout_ms", "应答超时（毫秒）", 50, 30000, 1000},
      {"max_gap", "合并间隙", 0, 125, 10},
      {"max_registers", "每次最多寄存器数", 1, 125, 125},
      {"max_bits", "每次最多位数", 1, 2000, 2000},
  };
  std::int64_t got[std::size(ints)];
  for (std::size_t i = 0; i < std::size(ints); ++i) {
    auto n = integer(params, ints[i].key, ints[i].label, ints[i].min, ints[i].max, ints[i].fallback);
    if (!n) return std::unexpected(std::move(n.error()));
    got[i] = *n;
  }
  p.port = static_cast<std::uint16_t>(got[0]);
  p.unit_id = static_cast<int>(got[1]);
  if (p.unit_id > 247 && p.unit_id != 255) return core::fail(bad("连接参数「从站号」（unit_id）须是 0 到 247，或 255"));
  p.timeout_ms = static_cast<std::uint32_t>(got[2]);
  p.limits.gap = static_cast<std::uint16_t>(got[3]);
  p.limits.max_registers = static_cast<std::uint16_t>(got[4]);
  p.limits.max_bits = static_cast<std::uint16_t>(got[5]);
  auto order = word_order(params);
  if (!order) return std::unexpected(std::move(order.error()));
  p.word_order = *order;
  if (const json::Value* scan = params.find("browse_scan"); scan != nullptr && scan->kind() == json::Kind::kString) {
    p.browse_scan = scan->as_string();
  }
  return p;
}

}  // namespace vexa::plugin::modbus
