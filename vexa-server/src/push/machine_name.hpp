#pragma once

#include <optional>
#include <string>
#include <string_view>

// The name under which this machine shows itself to the peers of project
// push (the receiving side's answers, the sending side's own name).
namespace vexa::server::push {

// At most this many characters (Unicode scalar values).
inline constexpr std::size_t kMachineNameChars = 60;

// This machine's display name, never empty: computed once per process (any
// thread may be first) from COMPUTERNAME and the system's host name by
// machine_name_from().
const std::string& machine_name();

// The rule of machine_name(): `computer_name` as it is when it is valid
// UTF-8 and not only white space; else `host_name` decoded as UTF-8 (bad
// sequences replaced) and trimmed, when that leaves text; else "未命名机器";
// cut to kMachineNameChars characters.
std::string machine_name_from(std::optional<std::string_view> computer_name, std::optional<std::string_view> host_name);

}  // namespace vexa::server::push
