#pragma once

#include <exception>
#include <string_view>

// Completion tokens for coroutines started detached.
namespace vexa::core {

// Logs the exception that ended a detached coroutine (a programming fault:
// routine failures are values) under the log target `target`; without it
// co_spawn would drop it silently.
void log_detached_failure(std::string_view what, std::exception_ptr failure, std::string_view target = "orvanta::http");

// The completion token for co_spawn of a detached coroutine named `what`;
// `what` and `target` are static text.
inline auto logged_detached(std::string_view what, std::string_view target = "orvanta::http") {
  return [what, target](std::exception_ptr failure) {
    if (failure) log_detached_failure(what, failure, target);
  };
}

}  // namespace vexa::core
