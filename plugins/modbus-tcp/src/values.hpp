#pragma once

#include <cstdint>
#include <span>

#include "plugins/modbus-tcp/src/address.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"

// Values from the registers and bits a device answered. Pure; any thread.
namespace vexa::plugin::modbus {

namespace json = core::json;

// The order of the bytes of a 32- or 64-bit value over its registers, named
// by the bytes of a 32-bit value: ABCD high word first, each word high byte
// first (the protocol's own order); CDAB the words reversed; BADC the bytes
// of each word swapped; DCBA both. A 64-bit value's four words are reversed
// as a whole.
enum class WordOrder : std::uint8_t { kABCD, kCDAB, kBADC, kDCBA };

// The value of `a` from its own registers (a.width() of them, in the order
// read) for a tag of data type `tag_type`: scaled and shifted, then given the
// tag's type (a number for an int or float tag, true when not zero for a
// bool tag, the number's text for a string tag). A value that is no finite
// number (a float register holding NaN) is refused with a Chinese reason.
core::Result<json::Value> register_value(const Address& a, std::span<const std::uint16_t> registers, WordOrder order,
                                         DataType tag_type);

// The value of a coil or discrete input for a tag of data type `tag_type`.
json::Value bit_value(bool on, DataType tag_type);

}  // namespace vexa::plugin::modbus
