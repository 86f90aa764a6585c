#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/kit/src/driver_records.hpp"
#include "vexa-core/src/error.hpp"

// Tag addresses of the Modbus TCP driver, in the two forms engineers write:
//  - numbered, one-based, the first digit naming the area: 0xxxx coils,
//    1xxxx discrete inputs, 3xxxx input registers, 4xxxx holding registers
//    (5 or 6 digits: 40001 and 400001 are both holding register 0); a
//    register may take a bit, 40011.3; the value type follows the tag's
//    data type (float: float32, int: int16, bool: the bit or non-zero);
//  - explicit, zero-based: AREA:OFFSET[.BIT][:TYPE][:swap][:scale=N][:offset=N]
//    with AREA one of CO, DI, IR, HR (HR:100:float32, IR:7:uint16,
//    HR:20:int32:swap, HR:10.3, HR:200:string8 for 8 registers of text).
// Pure; any thread.
namespace vexa::plugin::modbus {

using driver_kit::DataType;

// The four data areas, each read by its own function code (1, 2, 4, 3).
enum class Area : std::uint8_t { kCoils, kDiscreteInputs, kInputRegisters, kHoldingRegisters };

// The function code that reads an area; only 1, 2, 3 and 4 exist here.
int read_function(Area area);
// "CO", "DI", "IR", "HR".
std::string_view area_code(Area area);
// "线圈", "离散输入", "输入寄存器", "保持寄存器".
std::string_view area_label(Area area);
bool is_bit_area(Area area);

// How the registers of a value are read.
enum class ValueType : std::uint8_t {
  // a coil, a discrete input, one bit of a register, or a whole register
  // that is true when it is not zero
  kBit,
  kInt16,
  kUInt16,
  kInt32,
  kUInt32,
  kInt64,
  kUInt64,
  kFloat32,
  kFloat64,
  kString,  // `string_registers` registers, two characters each, high byte first
};

struct Address {
  Area area = Area::kHoldingRegisters;
  std::uint16_t offset = 0;         // zero-based
  std::optional<std::uint8_t> bit;  // 0..15, registers only
  ValueType type = ValueType::kInt16;
  std::uint16_t string_registers = 0;
  bool swap = false;  // the channel's word order reversed for this value
  double scale = 1.0;
  double shift = 0.0;  // added after the scale

  // Registers (or bits) the value occupies from `offset`.
  std::uint16_t width() const;
};

// The value type words of the explicit form ("int16", "float32", ...), and
// the data type of the tag table that a value of the type is.
std::string_view type_word(ValueType type);
DataType natural_data_type(ValueType type);

// Reads an address for a tag of data type `data_type`; the refusal is an
// invalid-input error whose Chinese message names the address and the fault.
core::Result<Address> parse_address(std::string_view text, DataType data_type);

// The explicit form of an address without scale and offset ("HR:100:float32").
std::string explicit_form(const Address& a);

}  // namespace vexa::plugin::modbus
