#pragma once

#include <string_view>

// Named places where a crash test may end the process as a power cut or a
// kill -9 would: abruptly, without destructors, buffers or exit handlers.
// The environment variable VEXA_FAULT_POINT names the one place armed in a
// process; a process started without it never stops at any.
namespace vexa::core {

inline constexpr std::string_view kFaultPointEnv = "VEXA_FAULT_POINT";

// Kills the process with SIGKILL (on Windows: ends it at once with 137) when
// VEXA_FAULT_POINT equals `name`; otherwise returns at once. The variable is
// read on the first call. Any thread.
void fault_point(std::string_view name);

}  // namespace vexa::core
