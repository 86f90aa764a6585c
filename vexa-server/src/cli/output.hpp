#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "vexa-core/src/json_value.hpp"

namespace vexa::server::cli {

// Where a run writes: one JSON line (or help text) on `out`, usage errors on
// `err`.
struct Streams {
  std::ostream& out;
  std::ostream& err;
};

// A failure of talking to the server, ready for the user.
struct CliError {
  std::string message;
  bool unreachable = false;  // no connection at all (never set for a time-out)
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Writes `value` compactly, object keys in ascending byte order, numbers as
// they were received, and a line feed. Returns 1 when `value` is an object
// whose "ok" is the boolean false, else 0.
int print_json_line(std::ostream& out, const core::json::Value& value);

// Prints {"error", "ok": false, "running": false only when unreachable,
// "server"}; returns 1.
int print_failure(std::ostream& out, std::string_view server, const CliError& error);

// Writes `message` and a line feed (none when it already ends with one) on
// `err`; returns 2.
int usage_error(std::ostream& err, std::string_view message);

}  // namespace vexa::server::cli
