#pragma once

#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The MCP addresses that the AI client endpoints write into the clients'
// configuration: this server's own as a caller sees it, and one that a user
// typed. Pure; any thread.
namespace vexa::server::clients {

// "http://<Host>/mcp" with the request's `Host` (trimmed, port as sent) when
// it holds only printable ASCII and tabs, is not blank and has no "/";
// otherwise from the listener's bound address (read from `bound`): an
// unspecified address (0.0.0.0, ::) as 127.0.0.1, IPv6 in brackets;
// "http://127.0.0.1:8620/mcp" while nothing is bound.
std::string server_mcp_url(const net::Headers& headers, const net::ServerAddrCell& bound);

// A typed MCP address checked and completed: trimmed; "/mcp" appended when
// it names no path; trailing "/" removed. Nothing is lower-cased or added
// otherwise. Fails (kInvalid) with "MCP 地址不能为空",
// "MCP 地址包含非法空白或控制字符", "MCP 地址必须以 http:// 或 https:// 开头"
// or "MCP 地址缺少主机名".
core::Result<std::string> normalize_mcp_url(std::string_view text);

}  // namespace vexa::server::clients
