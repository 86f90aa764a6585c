#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-http/src/http_client.hpp"

namespace vexa::server::cli {

// The settings of one client run, fixed once the command line is read.
struct CliOptions {
  std::string server;                // the normalised base address, no trailing "/"
  std::optional<std::string> out;    // --out exactly as typed
  std::uint64_t timeout_secs = 300;  // of a tool call; at least 1
  bool raw = false;
  // The API token sent with every request (VEXA_TOKEN), for a server whose
  // access control is on; empty: none.
  std::string token;
};

// The switches read off a command line, and the words left in their order.
struct ScannedLine {
  CliOptions options;
  std::vector<std::string> words;
};

inline constexpr std::string_view kDefaultServer = "http://127.0.0.1:8620";

using http::EnvLookup;

// Reads the switches --server, --timeout, --out and --raw wherever they
// stand; the server address comes from --server, else VEXA_SERVER (through
// `env`), else the default; the token from VEXA_TOKEN (never from the
// command line, where other users could read it). Error (kInvalid): the
// usage message.
core::Result<ScannedLine> scan_line(const std::vector<std::string>& args, const EnvLookup& env);

// The base address of `address`: trimmed, trailing "/" and "/mcp" removed,
// "http://" put in front when no scheme is given, and the default port (443
// for https, else 8620) put after the host when none is named. Pure text
// rules: case and the rest of the address stay as typed.
std::string base_address(std::string_view address);

}  // namespace vexa::server::cli
