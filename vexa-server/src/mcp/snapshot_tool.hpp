#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/socket_addr.hpp"

// The screen snapshot tool: the server's own page of a screen, photographed
// by a headless Chrome, Chromium or Edge of this machine, answered as an MCP
// image block beside a short summary. Only reads.
namespace vexa::server::mcp {

inline constexpr std::chrono::seconds kSnapshotDeadline{25};
// A file of this size or smaller counts as no picture.
inline constexpr std::uintmax_t kSnapshotSmallestPng = 257;
inline constexpr std::size_t kSnapshotErrorExcerpt = 300;  // characters of standard error shown

struct SnapshotSettings {
  std::chrono::milliseconds deadline = kSnapshotDeadline;
};

// The browser to run: VEXA_CHROME_BIN (read now, trimmed) when it names a
// regular file, else the first existing one of the fixed list, else the
// first of chromium, chromium-browser, google-chrome on PATH.
std::optional<std::filesystem::path> find_snapshot_browser();

// The host part of the page address: 127.0.0.1 for an unspecified address,
// an IPv6 address in brackets.
std::string snapshot_host(const net::SocketAddr& addr);

// The browser's arguments for one snapshot. "--no-sandbox" is passed only
// when the server runs as root, where Chromium refuses to start without it.
std::vector<std::string> snapshot_browser_args(std::uint32_t width, std::uint32_t height,
                                               const std::filesystem::path& png, const std::string& url, bool as_root);

// vexa_snapshot: arguments `id` (required), `view` ("3d", "visual", "2d";
// default "3d"), `width` (800..2560, default 1600), `height` (600..1440,
// default 900). Waits for one of the state's two snapshot permits without a
// limit; the browser runs on the blocking pool, its process group killed at
// the deadline. The picture is written in a private folder made for the
// call, removed on every outcome. Always answers a tool result.
asio::awaitable<core::json::Value> snapshot_tool(net::AppState state, core::json::Value arguments);
asio::awaitable<core::json::Value> snapshot_tool(net::AppState state, core::json::Value arguments,
                                                 SnapshotSettings settings);

}  // namespace vexa::server::mcp
