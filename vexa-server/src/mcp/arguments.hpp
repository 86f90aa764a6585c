#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/json_document.hpp"

// The lenient readers of MCP tool arguments. A tool declares its arguments
// as a record (json::RecordOf) whose members use these codecs, and reads it
// with read_arguments(): a member of another JSON type counts as not given,
// so the read never fails. Pure; any thread.
namespace vexa::server::mcp {

// A text member: a JSON string trimmed of Unicode white space, else "".
struct TextArg {
  static core::json::Status read(core::json::Source& s, std::string& out);
  static void write(core::json::Sink& k, const std::string& v) { k.string(v); }
};

// A text member used as given: a JSON string unchanged, else "".
struct RawTextArg {
  static core::json::Status read(core::json::Source& s, std::string& out);
  static void write(core::json::Sink& k, const std::string& v) { k.string(v); }
};

// A list of texts: the strings of a JSON array unchanged and in order, its
// other items skipped; anything but an array is the empty list.
struct TextItemsArg {
  static core::json::Status read(core::json::Source& s, std::vector<std::string>& out);
  static void write(core::json::Sink& k, const std::vector<std::string>& v);
};

// A boolean member: a JSON boolean, else none (the tool's default applies).
struct FlagArg {
  static core::json::Status read(core::json::Source& s, std::optional<bool>& out);
  static void write(core::json::Sink& k, const std::optional<bool>& v);
};

// A count member: a JSON number holding a non-negative integer (written
// without fraction or exponent), clamped into [Min, Max]; anything else is
// none (the tool's default applies).
template <std::uint64_t Min, std::uint64_t Max>
struct CountArg {
  static_assert(Min <= Max);
  static core::json::Status read(core::json::Source& s, std::optional<std::uint64_t>& out);
  static void write(core::json::Sink& k, const std::optional<std::uint64_t>& v) {
    if (v) k.unsigned_integer(*v);
    else k.null();
  }
};

// The non-negative integer of `v`, or none.
std::optional<std::uint64_t> count_of(const core::json::Value& v);

// The arguments as an object: a value that is not an object reads as {}.
const core::json::Value& arguments_object(const core::json::Value& arguments);

// The arguments read as record T (see above).
template <typename T>
T read_arguments(const core::json::Value& arguments) {
  auto read = core::json::read_value<T>(arguments_object(arguments));
  // Lenient members cannot fail; a record with a strict member is a
  // programming fault of the tool, answered with its defaults.
  return read ? std::move(*read) : T{};
}

// "缺少必填参数 {name}": the error of a required text that is empty.
std::string missing_argument(std::string_view name);

// The trimmed, non-empty strings of an array argument, in order; none when
// the argument is absent or not an array.
std::optional<std::vector<std::string>> string_items(const core::json::Value* argument);

template <std::uint64_t Min, std::uint64_t Max>
core::json::Status CountArg<Min, Max>::read(core::json::Source& s, std::optional<std::uint64_t>& out) {
  auto v = s.value();
  if (!v) return std::unexpected(std::move(v.error()));
  out = count_of(*v);
  if (out) out = std::clamp(*out, Min, Max);
  return {};
}

}  // namespace vexa::server::mcp
