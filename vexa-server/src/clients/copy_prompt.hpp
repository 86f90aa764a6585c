#pragma once

#include <string>
#include <string_view>

// The paste-in instruction: a Chinese request that a user copies into an AI
// client's chat when the server may not write the client's configuration
// itself, naming the server, the client, the MCP address and the file, with
// the exact entry to merge in.
namespace vexa::server::clients {

// The instruction for client `id` with display name `name` and the MCP
// address `url`, inserted unchanged. An id outside the catalogue gets the
// file "MCP 配置文件" and the {"type": "http", "url": ...} entry. Six lines:
// request, address, what to do, a fence, the entry (several lines), a
// fence; no final line feed. Never fails; pure.
std::string copy_prompt(std::string_view id, std::string_view name, std::string_view url);

}  // namespace vexa::server::clients
