#include "plugins/modbus-tcp/src/address.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "plugins/modbus-tcp/src/params.hpp"

namespace vexa::plugin::modbus {
namespace {

struct AreaInfo {
  Area area;
  std::string_view code;
  std::string_view label;
  char digit;  // first digit of the numbered form
  int function;
};

constexpr std::array<AreaInfo, 4> kAreas = {{
    {Area::kCoils, "CO", "线圈", '0', 1},
    {Area::kDiscreteInputs, "DI", "离散输入", '1', 2},
    {Area::kInputRegisters, "IR", "输入寄存器", '3', 4},
    {Area::kHoldingRegisters, "HR", "保持寄存器", '4', 3},
}};

const AreaInfo& info(Area a) { return kAreas[static_cast<std::size_t>(a)]; }

struct TypeInfo {
  ValueType type;
  std::string_view word;
  std::uint16_t width;
};

constexpr std::array<TypeInfo, 10> kTypes = {{
    {ValueType::kBit, "bool", 1},
    {ValueType::kInt16, "int16", 1},
    {ValueType::kUInt16, "uint16", 1},
    {ValueType::kInt32, "int32", 2},
    {ValueType::kUInt32, "uint32", 2},
    {ValueType::kInt64, "int64", 4},
    {ValueType::kUInt64, "uint64", 4},
    {ValueType::kFloat32, "float32", 2},
    {ValueType::kFloat64, "float64", 4},
    {ValueType::kString, "string", 0},
}};

constexpr std::uint16_t kMaxStringRegisters = 125;

core::Result<Address> refuse(std::string_view text, std::string_view why) {
  return core::fail(fmt::format("地址「{}」{}", clipped(text), why), core::ErrorKind::kInvalid);
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint32_t> small_number(std::string_view digits) {
  if (!all_digits(digits) || digits.size() > 6) return std::nullopt;
  std::uint32_t n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n;
}

// A number of a scale or offset: a decimal ("0.1", "-40", "1e-1") or a
// fraction of two decimals ("1/10"), which the server's address rule lets
// through where it reads any dot as the start of a bit number.
std::optional<double> factor(std::string_view s) {
  const auto decimal = [](std::string_view t) -> std::optional<double> {
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  };
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return decimal(s);
  const auto num = decimal(s.substr(0, slash));
  const auto den = decimal(s.substr(slash + 1));
  if (!num || !den || *den == 0) return std::nullopt;
  return *num / *den;
}

// The value type a tag gets when its address names none.
core::Result<ValueType> default_type(std::string_view text, const Address& a, DataType data_type) {
  if (is_bit_area(a.area) || a.bit) return ValueType::kBit;
  switch (data_type) {
    case DataType::kFloat: return ValueType::kFloat32;
    case DataType::kInt: return ValueType::kInt16;
    case DataType::kBool: return ValueType::kBit;  // a whole register: true when not zero
    case DataType::kString: break;
  }
  return core::fail(fmt::format("地址「{}」是字符串点位，要写明寄存器个数，例如 {}:{}:string8", clipped(text),
                                area_code(a.area), a.offset),
                    core::ErrorKind::kInvalid);
}

// The checks both forms share, once the parts are read.
core::Result<Address> judge(std::string_view text, Address a, bool typed, DataType data_type) {
  if (a.bit) {
    if (is_bit_area(a.area)) return refuse(text, fmt::format("：{}没有位号，去掉「.{}」", area_label(a.area), *a.bit));
    if (*a.bit > 15) return refuse(text, "的位号只能是 0 到 15");
    if (typed && a.type != ValueType::kBit) return refuse(text, "带位号时只能读 bool");
    if (data_type != DataType::kBool) return refuse(text, "带位号，只能用于 bool 型点位");
    a.type = ValueType::kBit;
  }
  if (is_bit_area(a.area) && typed && a.type != ValueType::kBit) {
    return refuse(text, fmt::format("：{}只有 bool 一种类型", area_label(a.area)));
  }
  if (!typed) {
    auto t = default_type(text, a, data_type);
    if (!t) return std::unexpected(std::move(t.error()));
    a.type = *t;
  }
  if (a.type == ValueType::kString && data_type != DataType::kString) {
    return refuse(text, "是字符串，只能用于 string 型点位");
  }
  if (a.swap && a.width() < 2) return refuse(text, "：swap 只用于 32/64 位数值");
  if ((a.scale != 1.0 || a.shift != 0.0) && (a.type == ValueType::kBit || a.type == ValueType::kString)) {
    return refuse(text, "：scale 和 offset 只用于数值");
  }
  if (static_cast<std::uint32_t>(a.offset) + a.width() > 65536u) return refuse(text, "超出了 65536 个地址的范围");
  return a;
}

// 40001, 400001, 30010.3 ...
core::Result<Address> numbered(std::string_view text, DataType data_type) {
  const std::size_t dot = text.find('.');
  const std::string_view digits = text.substr(0, dot);
  if (digits.size() != 5 && digits.size() != 6) {
    return refuse(text, "的编号要有 5 或 6 位（如 40001、400001）");
  }
  Address a;
  bool found = false;
  for (const AreaInfo& i : kAreas) {
    if (digits.front() == i.digit) {
      a.area = i.area;
      found = true;
    }
  }
  if (!found) return refuse(text, "的首位须是 0、1、3 或 4（线圈、离散输入、输入寄存器、保持寄存器）");
  const auto n = small_number(digits.substr(1));
  if (!n || *n < 1 || *n > 65536) return refuse(text, "的编号从 1 数起，最大 65536（如 40001 是第一个保持寄存器）");
  a.offset = static_cast<std::uint16_t>(*n - 1);
  if (dot != std::string_view::npos) {
    const auto bit = small_number(text.substr(dot + 1));
    if (!bit) return refuse(text, "的位号须是数字");
    a.bit = static_cast<std::uint8_t>(std::min<std::uint32_t>(*bit, 255));
  }
  return judge(text, a, false, data_type);
}

core::Result<Address> explicit_address(std::string_view text, DataType data_type) {
  std::vector<std::string_view> parts;
  for (std::string_view rest = text;;) {
    const std::size_t colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  Address a;
  bool found = false;
  for (const AreaInfo& i : kAreas) {
    if (parts[0] == i.code) {
      a.area = i.area;
      found = true;
    }
  }
  if (!found) return refuse(text, "的数据区须是 CO、DI、IR 或 HR（如 HR:100:float32），或写 40001 这样的编号");
  if (parts.size() < 2) return refuse(text, "缺少偏移量（如 HR:100）");
  const std::size_t dot = parts[1].find('.');
  const auto offset = small_number(parts[1].substr(0, dot));
  if (!offset || *offset > 65535) return refuse(text, "的偏移量须是 0 到 65535 的数字（从 0 数起）");
  a.offset = static_cast<std::uint16_t>(*offset);
  if (dot != std::string_view::npos) {
    const auto bit = small_number(parts[1].substr(dot + 1));
    if (!bit) return refuse(text, "的位号须是数字");
    a.bit = static_cast<std::uint8_t>(std::min<std::uint32_t>(*bit, 255));
  }
  bool typed = false;
  bool scaled = false;
  bool shifted = false;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    const std::string_view p = parts[i];
    if (p == "swap") {
      if (a.swap) return refuse(text, "写了两次 swap");
      a.swap = true;
    } else if (p.starts_with("scale=") || p.starts_with("offset=")) {
      const bool is_scale = p.starts_with("scale=");
      bool& seen = is_scale ? scaled : shifted;
      if (seen) return refuse(text, fmt::format("写了两次 {}", is_scale ? "scale" : "offset"));
      seen = true;
      const auto v = factor(p.substr(p.find('=') + 1));
      if (!v) return refuse(text, fmt::format("的「{}」不是数（小数可写成分数，如 scale=1/10）", clipped(p)));
      (is_scale ? a.scale : a.shift) = *v;
    } else {
      if (typed) return refuse(text, "写了两种类型");
      const TypeInfo* t = nullptr;
      for (const TypeInfo& k : kTypes) {
        if (k.type != ValueType::kString && p == k.word) t = &k;
      }
      if (t != nullptr) {
        a.type = t->type;
      } else if (p.starts_with("string")) {
        const auto n = small_number(p.substr(6));
        if (!n || *n < 1 || *n > kMaxStringRegisters) {
          return refuse(text, "的字符串要写寄存器个数 1 到 125（如 string8，两个字符一个寄存器）");
        }
        a.type = ValueType::kString;
        a.string_registers = static_cast<std::uint16_t>(*n);
      } else {
        return refuse(text, fmt::format("的「{}」不认识；类型可写 bool、int16、uint16、int32、uint32、int64、uint64、"
                                        "float32、float64、stringN，另可加 swap、scale=、offset=",
                                        clipped(p)));
      }
      typed = true;
    }
  }
  return judge(text, a, typed, data_type);
}

}  // namespace

int read_function(Area area) { return info(area).function; }
std::string_view area_code(Area area) { return info(area).code; }
std::string_view area_label(Area area) { return info(area).label; }
bool is_bit_area(Area area) { return area == Area::kCoils || area == Area::kDiscreteInputs; }

std::uint16_t Address::width() const {
  if (type == ValueType::kString) return string_registers;
  return kTypes[static_cast<std::size_t>(type)].width;
}

std::string_view type_word(ValueType type) { return kTypes[static_cast<std::size_t>(type)].word; }

DataType natural_data_type(ValueType type) {
  switch (type) {
    case ValueType::kBit: return DataType::kBool;
    case ValueType::kFloat32:
    case ValueType::kFloat64: return DataType::kFloat;
    case ValueType::kString: return DataType::kString;
    default: return DataType::kInt;
  }
}

core::Result<Address> parse_address(std::string_view text, DataType data_type) {
  if (text.empty())
    return core::fail("点位没有填写 Modbus 地址（如 40001 或 HR:100:float32）", core::ErrorKind::kInvalid);
  if (text.front() >= '0' && text.front() <= '9') return numbered(text, data_type);
  return explicit_address(text, data_type);
}

std::string explicit_form(const Address& a) {
  std::string out = fmt::format("{}:{}", area_code(a.area), a.offset);
  if (a.bit) return fmt::format("{}.{}", out, *a.bit);
  if (is_bit_area(a.area)) return out;
  if (a.type == ValueType::kString) return fmt::format("{}:string{}", out, a.string_registers);
  out += ':';
  out += type_word(a.type);
  if (a.swap) out += ":swap";
  return out;
}

}  // namespace vexa::plugin::modbus
